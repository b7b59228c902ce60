/*
 * Sends the known administrator password, if there is one. The quiet function returns the result
 * id. The other shows any refusal with the device's code and returns true or false.
 */
#include "link/adminpassword.h"

#include "link/textprotocol.h"

std::atomic<int> AdminPassword{-1};

int SendAdminPasswordQuietly(int addr, uint32_t id, int* deviceCode)
{
    if (deviceCode)
        *deviceCode = 0;
    const int password = AdminPassword.load();
    // -1 means no password is known, so nothing is sent and the exchange counts as accepted.
    if (password == -1)
        return kResultOk;
    return WritePasswordParam(addr, password, id, deviceCode);
}

bool SendAdminPassword(int addr, uint32_t id)
{
    int deviceCode = 0;
    const int r = SendAdminPasswordQuietly(addr, id, &deviceCode);
    if (r != kResultOk) {
        ShowTextResult(r, deviceCode);
        return false;
    }
    return true;
}
