#pragma once
// The reply to the totals request '6': its body (STX left out) holds pairs, the litre total's
// 8 low digits in pairs 0 to 7; the longer layout adds the 10^9 and 10^8 digits in pairs 16
// and 17.

#include <cstddef>
#include <cstdint>
#include <optional>

// The reply length SendQueryCmd is asked to read for '6': 35 bytes after the STX, the shorter
// layout's pairs, ETX pair and checksum (it reads the longer layout's four more itself).
constexpr int kTotalsReplyLength = 37;

// The litre total of a body in `body`, `size` bytes of buffer. A digit is its byte's low four
// bits. Only the two layouts are taken: the first pair holding an ETX must be the ETX pair at
// byte 32 or at byte 36; anything else (a shorter or other reply, whose buffer may still hold
// an older one's bytes) gives nullopt.
std::optional<uint64_t> TotalsReplyLitres(const uint8_t* body, size_t size);
