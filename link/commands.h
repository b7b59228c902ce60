#pragma once
// The classic command functions every window talks to the device through. Each builds its
// frame in TxBuffer, sends it, reads the reply and returns a result id that is also a message
// id; unless said otherwise a function shows its own failures in the main status bar. A failure
// on a line that a transfer of the exchange found gone is 23 whatever else it would have been
// (LineFailureOr). None takes PortBusy (every caller holds it for its whole exchange) and none
// retries.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <QString>

// Whether the device speaks the extended-parameter text protocol: learned once per port
// opening by EnsureDevice, reset to unknown when the port closes.
enum : uint8_t {
    kProtocolUnknown = 0,
    kProtocolText = 1,         // the device answers the text protocol
    kProtocolClassicOnly = 2,  // the device reports it unsupported
};
extern std::atomic<uint8_t> DeviceProtocolState;

// One bit per parameter number 0 to 65535: bit n is bit n % 8 of byte n / 8.
constexpr size_t kSupportedBitmapSize = 8192;
inline bool BitmapHas(const uint8_t* bitmap, int n)
{
    return n >= 0 && n < 65536 && (bitmap[n / 8] >> (n % 8)) & 1;
}

// Command `cmd` to post `addr`, with `code` and `ndigits` (0 to 12) decimal digits of `value`
// where the command carries them. 141, 16, 17, 18, 23, or 38 for a frame that cannot be made (a
// value that does not fit its digits, a post outside 1 to 255): nothing is then sent or logged,
// here and in every function below.
int SendCmd(int addr, uint8_t cmd, uint8_t code, int ndigits, int64_t value);
// As SendCmd with the characters of `text` (code page 1251) as the data; 'T' has no code byte.
int SendTextCmd(int addr, uint8_t cmd, uint8_t code, const QString& text);
// A bare query whose reply is read as replyLen - 2 bytes after STX; true with the reply body
// in RxBuffer from index 0 (STX not included).
bool SendQueryCmd(int addr, uint8_t cmd, int replyLen);
// Reads classic parameter `code`: 48 with `value` and the number of digits received, or 16,
// 17, 19, 20, 23, 38, 43. Failures are shown only when `show` is set.
int ReadParamBin(int addr, uint8_t code, uint64_t& value, uint8_t& digits, bool show);
// Reads any parameter as decimal text: classic codes 0x30 to 0x8B by ReadParamBin (48 when
// read), others by the text protocol (kResultOk when read). `text` is left as it was on failure.
int ReadParamValue(int addr, int code, QString& text);
// Learns DeviceProtocolState once per port opening; false (after showing why) when the device
// could not tell. `calib`: show on the calibration window's status bar.
bool EnsureDevice(int addr, bool calib);
// Reads the classic and extended supported-parameter lists into `bitmap`
// (kSupportedBitmapSize bytes, owned by the caller).
bool ReadSupportedParams(int addr, uint8_t* bitmap);
