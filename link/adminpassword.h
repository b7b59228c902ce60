#pragma once
// The device administrator password the program knows, and its sending before a write that
// may need it. The window's side (the questions, the device's password change) is in
// workbench/identification/passwordchange.h.

#include <atomic>
#include <cstdint>

// -1 when none, else 1 to 999999. Never stored on disk.
extern std::atomic<int> AdminPassword;

// Sends the known administrator password to post `addr` (by ID number when `id` is not 0).
// True when none is known or the device took it; otherwise the device's refusal is shown.
bool SendAdminPassword(int addr, uint32_t id);

// The same exchange showing nothing: 0 when nothing had to be sent or the device took it,
// else the result id (with the device's code of an 'S' or 'T' refusal in `deviceCode`).
// For callers that hold PortBusy and show the refusal once they have let it go.
int SendAdminPasswordQuietly(int addr, uint32_t id, int* deviceCode = nullptr);
