#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "link/totalsreply.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A body of pairs from the first bytes `firsts`, each followed by its 7-bit complement, then
// the ETX pair (the checksum is not looked at here).
Bytes Pairs(const std::string& firsts)
{
    Bytes b;
    for (char c : firsts) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(~c & 0x7F));
    }
    b.push_back(0x03);
    b.push_back(0x03);
    return b;
}

TEST(TotalsReply, OnlyTheTwoLayoutsGiveATotal)
{
    struct Case {
        const char* what;
        Bytes body;
        std::optional<uint64_t> litres;
    };
    const Case cases[] = {
        {"short layout", Pairs("1234567800000000"), 12345678},
        {"long layout, high digits 01", Pairs("000000000000000001"), 100000000},
        {"long layout, above 32 bits", Pairs("999999990000000099"), 9999999999ULL},
        {"long layout, 4312345678", Pairs("123456780000000043"), 4312345678ULL},
        {"a digit is the low four bits", Pairs(":0000000" "00000000"), 100000000},
        {"15 pairs", Pairs("123456780000000"), std::nullopt},
        {"17 pairs", Pairs("12345678000000001"), std::nullopt},
        {"19 pairs", Pairs("1234567800000000123"), std::nullopt},
        {"4 pairs", Pairs("1234"), std::nullopt},
        {"no ETX at all", Text(std::string(40, '1')), std::nullopt},
    };
    for (const Case& c : cases) {
        uint8_t buffer[64];
        std::memset(buffer, '5', sizeof buffer);
        std::memcpy(buffer, c.body.data(), std::min(c.body.size(), sizeof buffer));
        EXPECT_EQ(TotalsReplyLitres(buffer, sizeof buffer), c.litres) << c.what;
    }
}

TEST(TotalsReply, AShortReplyOverAnOlderOneIsNotTakenForIt)
{
    // The buffer still holds a whole reply of the longer layout when a four-pair reply comes.
    const Bytes older = Pairs("123456780000000043");
    const Bytes shorter = Pairs("9999");
    uint8_t buffer[64] = {};
    std::memcpy(buffer, older.data(), older.size());
    ASSERT_TRUE(TotalsReplyLitres(buffer, sizeof buffer).has_value());
    std::memcpy(buffer, shorter.data(), shorter.size());
    EXPECT_FALSE(TotalsReplyLitres(buffer, sizeof buffer).has_value());

    // Nor a pair at 32 that is ETX only in its first byte, nor a buffer too short for the layout.
    Bytes broken = Pairs("1234567800000000");
    broken[33] = 0x7C;
    std::memcpy(buffer, broken.data(), broken.size());
    EXPECT_FALSE(TotalsReplyLitres(buffer, sizeof buffer).has_value());
    const Bytes good = Pairs("1234567800000000");
    EXPECT_FALSE(TotalsReplyLitres(good.data(), 33).has_value());
    EXPECT_TRUE(TotalsReplyLitres(good.data(), 34).has_value());
}

}  // namespace
