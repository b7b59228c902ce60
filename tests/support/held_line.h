#pragma once
// The device line held by a test that calls the command functions directly, as their callers
// in the program do under their own hold: the line-ownership check of the test programs asks it
// of every transfer, purge and command heading.

#include "link/deviceport.h"

struct HeldLine {
    PortBusyGuard guard{PortBusyGuard::Mode::Wait};
};
