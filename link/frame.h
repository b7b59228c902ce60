#pragma once
// The byte layout shared by every request and reply on the device line.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ctl {
constexpr uint8_t DEL = 0x7F;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;
}  // namespace ctl

// Fixed address bytes (group 0x02).
constexpr uint8_t kServiceAddress = 'W';
constexpr uint8_t kIdAddress = ']';
constexpr uint8_t kIdTextAddress = '^';
constexpr uint8_t kCodeEscape = 0x5E;  // '^': codes from 0x5E travel as '^' and code - 0x2E

inline uint8_t Complement7(uint8_t b) { return static_cast<uint8_t>(~b & 0x7F); }
inline uint8_t Complement8(uint8_t b) { return static_cast<uint8_t>(~b); }

struct PostAddress {
    uint8_t group;
    uint8_t address;
};
// Posts 1 to 255; callers check their own ranges first.
PostAddress EncodePostAddress(int post);

// The most decimal digits a number field of a frame holds: 10^19 still fits in 64 bits unsigned.
constexpr int kMaxFieldDigits = 19;
// The most digits a classic command carries after its code ('O' writes): the device's numbers
// are 32-bit, so 11 and 12 digits lead with zeros.
constexpr int kMaxCommandDigits = 12;

// Whether `value` goes whole into `ndigits` decimal digits: `ndigits` from 0 to `maxDigits` (at
// most kMaxFieldDigits) and `value` from 0 to below 10^ndigits. Any other value would go out
// as other digits.
bool FitsDigits(int64_t value, int64_t ndigits, int maxDigits = kMaxFieldDigits);
// 10^n, for n from 0 to kMaxFieldDigits.
uint64_t Pow10(int n);

// Builds a request in a caller's buffer: DEL, G, A, ~A, C, ~C, payload pairs, ETX, ETX, CS.
// A frame that would not fit the buffer is refused: overflowed() turns true, the bytes
// already laid stay, and finish() returns 0.
class FrameBuilder {
public:
    FrameBuilder(uint8_t* buffer, size_t capacity);

    FrameBuilder& start(int post, uint8_t command);                     // post-addressed
    FrameBuilder& startFixed(uint8_t address, uint8_t command);         // group 0x02 and a fixed address
    // The address part alone (DEL, G, A, ~A); what follows is the caller's: the ID digits of
    // the frames by ID number, the typed bytes of the terminal.
    FrameBuilder& start(int post);
    FrameBuilder& startFixed(uint8_t address);
    FrameBuilder& payload(uint8_t b);    // b and its 7-bit complement
    FrameBuilder& payload8(uint8_t b);   // b and its 8-bit complement
    FrameBuilder& paramCode(uint8_t code);  // escaped from 0x5E on
    // `ndigits` decimal digits of `value`, most significant first; overflowed when they do
    // not hold it (FitsDigits).
    FrameBuilder& digits(int64_t value, int ndigits, bool complement8 = false);
    // ETX, ETX and the checksum; returns the frame length (0 when overflowed or without an
    // address part).
    size_t finish();

    bool overflowed() const { return overflow_; }
    size_t size() const { return len_; }

private:
    void put(uint8_t b);
    uint8_t* buf_;
    size_t cap_;
    size_t len_ = 0;
    bool overflow_ = false;
};

// Classic parameter codes are one byte, 0x30 to 0x8B, in binary frames; every other parameter
// goes by number in text frames.
inline constexpr bool IsClassicCode(int code) { return code >= 0x30 && code <= 0x8B; }

// The classic 'O' write of parameter `code` (0x30 to 0x8B, sent escaped from 0x5E on) with
// `ndigits` decimal digits of `value`, most significant first: DEL, G, A, ~A, 'O', ~'O', the
// code pair (or '^' and code - 0x2E, each with its complement), one pair per digit, ETX, ETX,
// CS. Written from buffer[0]; returns the frame length, or 0 when no such frame can be made,
// with nothing to send: a post outside 1 to 255, a code outside 0x30 to 0x8B, `ndigits`
// outside 0 to 19, a value below 0 or not below 10^ndigits (it would go out as other digits),
// a frame longer than `capacity`. The overload without a buffer builds in TxBuffer.
size_t BuildParamWriteFrame(uint8_t* buffer, size_t capacity, int post, int code, int ndigits, int64_t value);
size_t BuildParamWriteFrame(int post, int code, int ndigits, int64_t value);

// The one reader of a reply's digit characters: `count` of them, one a pair from `pairs[0]` on
// (character i at pairs[2i]; the complements between are not looked at), as one decimal number,
// most significant first. Nothing when one of them is no digit '0' to '9', or for a `count`
// outside 1 to kMaxFieldDigits.
std::optional<uint64_t> ReplyDigits(const uint8_t* pairs, int count);

// Request checksum: A, then every byte at the even indexes 4, 6, ... up to and including the
// first ETX at `firstEtx`, XORed, then OR 0x40.
uint8_t RequestChecksum(const uint8_t* frame, size_t firstEtx);
// Reply checksum over a body that starts with STX at `body[0]`: the first byte of each pair and
// the first ETX (at `firstEtx`), XORed, then OR 0x40.
uint8_t ReplyChecksum(const uint8_t* body, size_t firstEtx);
// The same over a body read without its STX, its first pair at `pairs[0]`: the bytes at the
// even indexes up to and including `last`, XORed, then OR 0x40.
uint8_t ReplyPairsChecksum(const uint8_t* pairs, size_t last);

// Sends the first `length` bytes of TxBuffer, a frame built there, with TransmitBytes: 0 when
// all of it went out (with echo suppression: came back), 23 when fewer did. A frame refused
// while it was built (length 0) is neither sent nor logged: 38. Nothing is shown here.
int SendFrame(size_t length);

// Reads the first reply byte into RxBuffer[0] with ReceiveBytes(1, 0), skipping up to
// `delAllowance` DEL bytes. Returns the byte, or -1 when none came.
int ReadFirstReplyByte(int delAllowance);
