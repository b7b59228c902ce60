#pragma once
#include <atomic>
// The device administrator password known to the program: -1 when none, else 1 to 999999.
extern std::atomic<int> AdminPassword;
