#pragma once
// The set-up of a test program whose tests make windows.

#include <gtest/gtest.h>

// Points the settings and the runtime folder (the single-instance lock) at private temporary
// folders, makes the application object and keeps it past its last window closing; call before
// anything reads settings. Does it once per program; false when a folder could not be made.
bool PrepareWorkbenchTests();

// The same before a program's first test, with the message texts the program loads at its
// start: const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);
class WindowTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
};
