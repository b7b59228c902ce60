/*
 * Reads the litre total from a totals reply body. It finds the closing ETX pair to tell the two
 * layouts apart, then reads the eight low digits and, in the longer layout, two high digits.
 */
#include "link/totalsreply.h"

#include "link/frame.h"

namespace {
constexpr size_t kShortEtxAt = 32;  // 16 pairs, then the ETX pair
constexpr size_t kLongEtxAt = 36;   // 18 pairs: the two high digits in pairs 16 and 17
constexpr uint64_t kLowPart = 100000000;

uint64_t Digit(uint8_t b) { return b & 0x0F; }
}  // namespace

std::optional<uint64_t> TotalsReplyLitres(const uint8_t* body, size_t size)
{
    if (!body)
        return std::nullopt;
    size_t etxAt = 0;
    bool found = false;
    // Pairs are scanned at even offsets up to 36, and never past `size`.
    for (size_t i = 0; i + 1 < size && i <= kLongEtxAt; i += 2) {
        if (body[i] == ctl::ETX || body[i + 1] == ctl::ETX) {
            etxAt = i;
            found = true;
            break;
        }
    }
    if (!found || (etxAt != kShortEtxAt && etxAt != kLongEtxAt) || body[etxAt] != ctl::ETX ||
        body[etxAt + 1] != ctl::ETX)
        return std::nullopt;
    uint64_t low = 0;
    for (size_t i = 0; i < 8; ++i)
        low = low * 10 + Digit(body[2 * i]);
    if (etxAt == kShortEtxAt)
        return low;
    const uint64_t high = Digit(body[32]) * 10 + Digit(body[34]);
    // High digits 1 and 2 with low 34567890 give 12 * 10^8 + 34567890 = 1234567890.
    return high * kLowPart + low;
}
