#pragma once
// The reply to the third stage of a password-guarded write, the read 'N' of the result code
// (parameter 0x4A): STX, then 13 bytes: the code and its complement, the four digits of the
// result each with its complement, ETX, one byte not looked at, and the checksum over the
// first bytes of the pairs up to the ETX.

#include <cstdint>

// The bytes after the STX.
constexpr uint32_t kStageThreeReplySize = 13;

// Reads the reply after the request went out: the first byte after up to two DEL bytes (three
// reads at most), then the 13 bytes behind the STX, which stays at RxBuffer[0]. kResultOk with
// the result `code` (0 to 9999); else 16 (no byte), 19 (no STX, fewer bytes, or a result
// character that is no digit) or 20 (checksum); 23 where a read found the line gone. Nothing is
// shown.
int ReadStageThreeReply(uint64_t& code);
