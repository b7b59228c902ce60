#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/deviceport.h"
#include "link/resultids.h"
#include "link/stagethreereply.h"
#include "support/held_line.h"
#include "support/memory_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

// STX, the code 'J' pair, the four result characters each with its 7-bit complement, ETX, ETX
// and the checksum of the first bytes (or `checksum` when given).
Bytes Reply(const std::string& result, int checksum = -1)
{
    Bytes b{0x02, 'J', static_cast<uint8_t>(~'J' & 0x7F)};
    uint8_t cs = 'J';
    for (char c : result) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(~c & 0x7F));
        cs ^= static_cast<uint8_t>(c);
    }
    cs ^= 0x03;
    b.push_back(0x03);
    b.push_back(0x03);
    b.push_back(checksum < 0 ? static_cast<uint8_t>(cs | 0x40) : static_cast<uint8_t>(checksum));
    return b;
}

Bytes Then(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Bytes WithoutLast(Bytes b)
{
    b.pop_back();
    return b;
}

TEST(StageThreeReply, ResultsAndRefusals)
{
    struct Case {
        const char* what;
        Bytes input;
        int result;
        uint64_t code;  // when read
    };
    const Case cases[] = {
        {"result 0", Reply("0000"), kResultOk, 0},
        {"result 42", Reply("0042"), kResultOk, 42},
        {"result 9999", Reply("9999"), kResultOk, 9999},
        {"two DEL bytes first", Then({0x7F, 0x7F}, Reply("0012")), kResultOk, 12},
        {"three DEL bytes first", Then({0x7F, 0x7F, 0x7F}, Reply("0012")), kResultBadData, 0},
        {"nothing", {}, kResultNoAnswer, 0},
        {"only DEL bytes", {0x7F, 0x7F}, kResultNoAnswer, 0},
        {"an ACK instead", {0x06}, kResultBadData, 0},
        {"short", WithoutLast(Reply("0000")), kResultBadData, 0},
        {"checksum", Reply("0000", 0x41), kResultChecksumMismatch, 0},
        // A character that is no digit (its low bits would read as 10) spoils the reply.
        {"a colon among the digits", Reply("00:2"), kResultBadData, 0},
        {"a blank among the digits", Reply(" 001"), kResultBadData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HeldLine line;
        ScopedMemoryIo io;
        io.feed(c.input);
        uint64_t code = 777;
        EXPECT_EQ(ReadStageThreeReply(code), c.result);
        EXPECT_EQ(code, c.result == kResultOk ? c.code : 777u);
    }
}

// The reply is read to its checksum and no further: what follows stays for the next reader.
TEST(StageThreeReply, ReadsNoFurtherThanTheChecksum)
{
    const HeldLine line;
    ScopedMemoryIo io;
    io.feed(Then(Reply("0001"), {0x06}));
    uint64_t code = 0;
    ASSERT_EQ(ReadStageThreeReply(code), kResultOk);
    EXPECT_EQ(code, 1u);
    uint8_t rest[4] = {};
    EXPECT_EQ(io.read(rest, sizeof rest), 1u);
    EXPECT_EQ(rest[0], 0x06);
}

}  // namespace
