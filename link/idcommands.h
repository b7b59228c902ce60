#pragma once
// Frames addressed by the device's ID number (a post's network address and working mode),
// the density frame 'Z' and the service frames 'W', with the command functions built on them.
// Failures are shown in the main status bar by the function that meets them; on a line found
// gone, as 23 (LineFailureOr).

#include <cstdint>

#include <QString>

// The address parsing and the administrator password that callers of these commands use.
#include "link/adminpassword.h"
#include "link/netaddress.h"

// The frame by ID number in TxBuffer: 23 bytes for IDs up to 65535, 33 above. `addr` 0 asks
// for the post's address; its three digits are sent as they stand otherwise. Returns the length.
int BuildIdAddressFrame(int addr, uint32_t id);
// Reads the device's answer to the ID-number request (the service request 'W' 1, 15, which
// reads no reply of its own): the first byte after up to two DEL bytes, or the one after it
// when that is neither STX nor CAN, then 13 or 23 bytes (5 or 10 digit pairs, ETX, ETX and the
// checksum). True with `id`; false after showing why (16, 17, 18, 19, 20, or 22 for a number
// above 4294967295).
bool ReadIdNumberReply(uint32_t& id);
// Reads the network address and working mode of the post with ID number `id`.
bool ReadNetAddress(uint32_t id, uint32_t& addr, uint32_t& mode);
// Gives the post with ID number `id` the network address `addr` (1 to 225) and working mode
// `mode`.
bool SetNetAddress(uint32_t id, uint32_t addr, uint32_t mode);

// The density frame in TxBuffer: `value` is the density x 100 (0 to 999999); `seconds` of 0
// or more adds the elapsed seconds. Returns the length (21 or 31), 0 for a value that has no
// six-digit form.
int BuildSetDensityFrame(int addr, int value, int seconds);
// The six digits the density frame carries for `density` in kg/m3: the density x 100 rounded
// once (a density with no number form travels as 60000). False when the rounded value lies
// below 0 or beyond 999999: the frame cannot carry it.
bool DensityFrameValue(float density, int* value = nullptr);
// What the status bar says of a density the frame cannot carry: the density and the range the
// device takes.
QString DensityNotCarriedText(float density);
// Tells post `addr` the fuel density in kg/m3 (and the seconds since the pump started, or -1).
// Takes PortBusy for the exchange; true only when the device acknowledged. A density the frame
// cannot carry is refused unsent, with DensityNotCarriedText in the status bar.
bool SendDensity(int addr, float density, int seconds);

// The unframed frame that switches the device into interface (pairing) mode, sent at 9600 8N1.
constexpr int kPairingFrameSize = 23;
inline constexpr uint8_t kPairingFrame[kPairingFrameSize] = {
    0x01, '0', '0', '3', 0x02, 'E', 'E', 'E', 'E', 'E', 'E', 'E', 'E',
    'E',  'E', 'E', 'E', 'E',  'E', 'E', 'E', 0x03, '2'};

// The service frame 'W' with the values `a` and `b`; true when all of it was written.
bool SendServiceCommand(int a, int b);
// The service frame 'W' with `a` and `n` raw data bytes; true when all of it was written. Data
// that makes no frame (more than a frame holds) is refused with 38 and nothing is sent.
bool SendServiceCommandData(int a, const uint8_t* data, int n);
