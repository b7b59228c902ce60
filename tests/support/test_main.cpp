// The main of every test program: gtest's, with the line-ownership check switched on, so that
// a transfer, purge or command heading made without the device line, and a box or question
// opened while holding it, end the test program with a message naming what did it.

#include <gtest/gtest.h>

#include "link/deviceport.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    SetLineOwnershipCheck(true);
    return RUN_ALL_TESTS();
}
