#pragma once
// The host protocol of the selected post's device: the submenu "Изменить протокол
// устройства" writes parameter 47 (the protocol) and, for the two variants of protocol 0,
// parameter 559 (the variant).

#include <cstdint>

#include <QString>

// The protocol numbers the actions ask for.
enum HostProtocol : int {
    kProtocol20 = 0,
    kProtocolPde = 1,
    kProtocolZoren = 2,
    kProtocolIskra = 3,
    kProtocol2N = 4,
};

// "2.0", "PDE", "Зорен", "Искра", "2-Н", else "Протокол #" and the number.
QString ProtocolName(int n);

// Writes the protocol parameters of post `addr` (by ID number when `id` is not 0). True when
// the device took the protocol; else `err` holds the result id (227 when the device knows
// neither parameter), with the device's code of an 'S' or 'T' refusal in `deviceCode`.
bool WriteProtocolParams(int addr, int proto, int& err, uint32_t id = 0, int* deviceCode = nullptr);

// The whole change for the selected post: `postSelected` and its network-address text come
// from the post list. Message 39 without a post, the confirmation 228 or 229, the known
// password, then 230 or the refusal in the status bar. PortBusy is held around the exchanges
// only.
void ChangeDeviceProtocol(int proto, bool postSelected, const QString& addressText);
