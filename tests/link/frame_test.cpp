/*
 * Tests the encoding of request frames and the reading of replies for a serial protocol.
 * EncodePostAddress maps posts 1 to 255 to a group byte and an address byte, and gives one fixed
 * address for every post out of range. FrameBuilder lays a frame into a caller's buffer: 0x7F, the
 * group, the address and its complement, then command and data bytes each followed by a
 * complement, then ETX ETX and a checksum. finish returns 0 and overflowed reports true whenever a
 * step was refused. Frames are compared as Hex strings, and refused builds get guard bytes after
 * the capacity to catch any write past it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/frame.h"
#include "support/device_emulator.h"

namespace {

TEST(Frame, PostAddresses)
{
    struct Case {
        int post;
        uint8_t group;
        uint8_t address;
    };
    // Posts come in blocks of 15: post 17 is the second post of the second block, giving group
    // 0x07 and address 0x20 + 2 = 0x22, while posts 1 to 15 use group 0x02.
    const Case cases[] = {
        {1, 0x02, 0x21},   {5, 0x02, 0x25},   {15, 0x02, 0x2F},  {16, 0x07, 0x21},  {17, 0x07, 0x22},
        {30, 0x07, 0x2F},  {31, 0x08, 0x21},  {211, 0x14, 0x21}, {225, 0x14, 0x2F}, {226, 0x15, 0x21},
        {241, 0x16, 0x21}, {255, 0x16, 0x2F},
        // No post: a fixed harmless address instead of bytes from an overflowing formula.
        {0, 0x02, 0x20},   {-1, 0x02, 0x20},  {INT32_MIN, 0x02, 0x20}, {256, 0x02, 0x20},
        {INT32_MAX, 0x02, 0x20},
    };
    for (const auto& c : cases) {
        const PostAddress a = EncodePostAddress(c.post);
        EXPECT_EQ(a.group, c.group) << "post " << c.post;
        EXPECT_EQ(a.address, c.address) << "post " << c.post;
    }
}

// No two posts share an address, and none takes the no-post address.
TEST(Frame, PostAddressesAreDistinct)
{
    // Indexed by group * 256 + address, which covers every byte pair, so a repeated pair finds its
    // counter already at 1.
    std::vector<int> seen(0x10000, 0);
    for (int post = 1; post <= 255; ++post) {
        const PostAddress a = EncodePostAddress(post);
        EXPECT_EQ(seen[a.group * 256 + a.address]++, 0) << "post " << post;
        EXPECT_NE(a.address, 0x20) << "post " << post;
    }
}

struct FrameCase {
    const char* name;
    std::function<void(FrameBuilder&)> build;
    Bytes expected;
};

TEST(Frame, BuiltFrames)
{
    // The first frame traced: 7F, group 02, address 21 with 7-bit complement 5E (0x21 + 0x5E =
    // 0x7F), command '1' 31 with 4E, ETX ETX, then checksum (0x21 ^ 0x31 ^ 0x03) | 0x40 = 0x53.
    // The group byte is left out of the checksum.
    const FrameCase cases[] = {
        {"status request '1' to post 1", [](FrameBuilder& f) { f.start(1, '1'); },
         {0x7F, 0x02, 0x21, 0x5E, 0x31, 0x4E, 0x03, 0x03, 0x53}},
        {"read of parameter 0x31 from post 17", [](FrameBuilder& f) { f.start(17, 'N').paramCode(0x31); },
         {0x7F, 0x07, 0x22, 0x5D, 0x4E, 0x31, 0x31, 0x4E, 0x03, 0x03, 0x5E}},
        {"write of parameter 0x32 = 1 to post 5",
         [](FrameBuilder& f) { f.start(5, 'O').paramCode(0x32).digits(1, 1); },
         {0x7F, 0x02, 0x25, 0x5A, 0x4F, 0x30, 0x32, 0x4D, 0x31, 0x4E, 0x03, 0x03, 0x6A}},
        // Without data the checksum is A ^ C ^ ETX | 0x40.
        {"no data, post 255", [](FrameBuilder& f) { f.start(255, 'T'); },
         {0x7F, 0x16, 0x2F, 0x50, 0x54, 0x2B, 0x03, 0x03, (0x2F ^ 0x54 ^ 0x03) | 0x40}},
        {"code 0x5D travels as itself", [](FrameBuilder& f) { f.start(1, 'N').paramCode(0x5D); },
         {0x7F, 0x02, 0x21, 0x5E, 0x4E, 0x31, 0x5D, 0x22, 0x03, 0x03, (0x21 ^ 0x4E ^ 0x5D ^ 0x03) | 0x40}},
        {"code 0x5E escaped", [](FrameBuilder& f) { f.start(1, 'N').paramCode(0x5E); },
         {0x7F, 0x02, 0x21, 0x5E, 0x4E, 0x31, 0x5E, 0x21, 0x30, 0x4F, 0x03, 0x03,
          (0x21 ^ 0x4E ^ 0x5E ^ 0x30 ^ 0x03) | 0x40}},
        {"code 0x8B escaped", [](FrameBuilder& f) { f.start(1, 'N').paramCode(0x8B); },
         {0x7F, 0x02, 0x21, 0x5E, 0x4E, 0x31, 0x5E, 0x21, 0x5D, 0x22, 0x03, 0x03,
          (0x21 ^ 0x4E ^ 0x5E ^ 0x5D ^ 0x03) | 0x40}},
        // Digits by ID number: 8-bit complements after 7-bit address and command complements.
        {"fixed address, 8-bit digit complements",
         [](FrameBuilder& f) { f.startFixed(kIdAddress, 'N').digits(907, 3, true); },
         {0x7F, 0x02, 0x5D, 0x22, 0x4E, 0x31, 0x39, 0xC6, 0x30, 0xCF, 0x37, 0xC8, 0x03, 0x03,
          (0x5D ^ 0x4E ^ 0x39 ^ 0x30 ^ 0x37 ^ 0x03) | 0x40}},
        {"leading zeros, 7-bit complements", [](FrameBuilder& f) { f.startFixed('W', 'S').digits(7, 3); },
         {0x7F, 0x02, 0x57, 0x28, 0x53, 0x2C, 0x30, 0x4F, 0x30, 0x4F, 0x37, 0x48, 0x03, 0x03,
          (0x57 ^ 0x53 ^ 0x30 ^ 0x30 ^ 0x37 ^ 0x03) | 0x40}},
        {"zero digits lay nothing", [](FrameBuilder& f) { f.start(1, '1').digits(0, 0); },
         {0x7F, 0x02, 0x21, 0x5E, 0x31, 0x4E, 0x03, 0x03, 0x53}},
        {"a high byte keeps 8 bits in payload8", [](FrameBuilder& f) { f.startFixed(kIdTextAddress, 'T').payload8(0xE0); },
         {0x7F, 0x02, 0x5E, 0x21, 0x54, 0x2B, 0xE0, 0x1F, 0x03, 0x03, (0x5E ^ 0x54 ^ 0xE0 ^ 0x03) | 0x40}},
    };
    for (const auto& c : cases) {
        // 64 bytes is more than any frame here needs, so overflowed must stay false.
        uint8_t buf[64];
        FrameBuilder f(buf, sizeof buf);
        c.build(f);
        const size_t n = f.finish();
        EXPECT_FALSE(f.overflowed()) << c.name;
        ASSERT_EQ(n, c.expected.size()) << c.name;
        EXPECT_EQ(Hex(Bytes(buf, buf + n)), Hex(c.expected)) << c.name;
        // n - 3 leaves out ETX ETX and the checksum, so this checks RequestChecksum against the
        // byte finish laid.
        EXPECT_EQ(RequestChecksum(buf, n - 3), buf[n - 1]) << c.name;
    }
}

TEST(Frame, NineteenDigitsOfTheLargestValue)
{
    uint8_t buf[64];
    FrameBuilder f(buf, sizeof buf);
    f.start(1, 'O').digits(INT64_MAX, 19);
    const size_t n = f.finish();
    // The 9 bytes of a frame with no data plus 19 digit pairs make 47 bytes.
    ASSERT_EQ(n, 9u + 2 * 19);
    std::string digits;
    // Digits start at byte 6, after the address and command pairs; every second byte is a
    // complement.
    for (size_t i = 6; i < 6 + 2 * 19; i += 2)
        digits += static_cast<char>(buf[i]);
    EXPECT_EQ(digits, "9223372036854775807");
}

TEST(Frame, RefusedFrames)
{
    struct Case {
        const char* name;
        size_t capacity;
        std::function<void(FrameBuilder&)> build;
    };
    // Capacity 10 is one short of the 11-byte frame in FrameFillsItsBufferExactly, and capacity 8
    // is one short of a 9-byte frame with no data.
    const Case cases[] = {
        {"negative value", 64, [](FrameBuilder& f) { f.start(1, 'O').digits(-1, 3); }},
        {"value with more digits", 64, [](FrameBuilder& f) { f.start(1, 'O').digits(1000, 3); }},
        {"any value in zero digits", 64, [](FrameBuilder& f) { f.start(1, 'O').digits(1, 0); }},
        {"negative digit count", 64, [](FrameBuilder& f) { f.start(1, 'O').digits(0, -1); }},
        {"twenty digits", 64, [](FrameBuilder& f) { f.start(1, 'O').digits(0, 20); }},
        {"trailer does not fit", 10, [](FrameBuilder& f) { f.start(1, 'O').payload('1'); }},
        {"checksum does not fit", 8, [](FrameBuilder& f) { f.start(1, '1'); }},
        {"header does not fit", 4, [](FrameBuilder& f) { f.start(1, '1'); }},
        {"payload past the end", 12, [](FrameBuilder& f) { f.start(1, 'O').digits(12345, 5); }},
        {"no header at all", 64, [](FrameBuilder&) {}},
        {"post 0", 64, [](FrameBuilder& f) { f.start(0, '1'); }},
        {"post 256", 64, [](FrameBuilder& f) { f.start(256, '1'); }},
    };
    for (const auto& c : cases) {
        // A guard zone after the capacity shows any write past it.
        std::vector<uint8_t> buf(c.capacity + 16, 0xAA);
        FrameBuilder f(buf.data(), c.capacity);
        c.build(f);
        EXPECT_EQ(f.finish(), 0u) << c.name;
        EXPECT_TRUE(f.overflowed()) << c.name;
        // A refused build never counts itself past the capacity.
        EXPECT_LE(f.size(), c.capacity) << c.name;
        for (size_t i = c.capacity; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0xAA) << c.name << ": byte " << i << " written";
    }
}

TEST(Frame, RefusedDigitsKeepTheLaidBytes)
{
    uint8_t buf[64] = {};
    FrameBuilder f(buf, sizeof buf);
    f.start(5, 'O').paramCode(0x32);
    f.digits(100, 2);
    EXPECT_TRUE(f.overflowed());
    // The 8 bytes laid before the refused digits remain: the header, the command pair and the code
    // pair, with the code at index 6.
    EXPECT_EQ(f.size(), 8u);
    EXPECT_EQ(buf[6], 0x32);
    // A new start makes the builder usable again.
    f.start(5, 'O').paramCode(0x32).digits(1, 1);
    // 13 bytes, the same frame as the post 5 write in BuiltFrames.
    EXPECT_EQ(f.finish(), 13u);
    EXPECT_FALSE(f.overflowed());
}

TEST(Frame, FrameFillsItsBufferExactly)
{
    uint8_t buf[11];
    FrameBuilder f(buf, sizeof buf);
    f.start(1, 'O').payload('1');
    EXPECT_EQ(f.finish(), 11u);
    EXPECT_FALSE(f.overflowed());
}

// The one rule of a value in n digits, with the frame's bound or a caller's own.
TEST(Frame, ValuesFitTheirDigits)
{
    // FitsDigits takes a bound as its third argument; the frame's own limit is kMaxFieldDigits.
    const struct {
        int64_t value;
        int64_t ndigits;
        int maxDigits;
        bool fits;
    } cases[] = {
        {0, 0, kMaxFieldDigits, true},    {1, 0, kMaxFieldDigits, false},  {9, 1, kMaxFieldDigits, true},
        {10, 1, kMaxFieldDigits, false},  {-1, 3, kMaxFieldDigits, false}, {999, 3, kMaxFieldDigits, true},
        {0, -1, kMaxFieldDigits, false},  {INT64_MAX, 19, kMaxFieldDigits, true},
        {0, 20, kMaxFieldDigits, false},  {0, 20, 25, false},  // no bound above the frame's
        {999999999999, 12, kMaxCommandDigits, true},  {0, 13, kMaxCommandDigits, false},
        {0, int64_t(1) << 40, kMaxCommandDigits, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitsDigits(c.value, c.ndigits, c.maxDigits), c.fits)
            << c.value << " in " << c.ndigits << " of " << c.maxDigits;
}

// Frames whose bytes after the address are all the caller's.
TEST(Frame, AddressPartAlone)
{
    uint8_t buf[16];
    FrameBuilder f(buf, sizeof buf);
    // With no command, payload(0x20) lays 20 5F right after the address, and the checksum is (0x22
    // ^ 0x20 ^ 0x03) | 0x40 = 0x41.
    f.start(17).payload(0x20);
    ASSERT_EQ(f.finish(), 9u);
    EXPECT_EQ(Hex(Bytes(buf, buf + 9)), Hex({0x7F, 0x07, 0x22, 0x5D, 0x20, 0x5F, 0x03, 0x03, 0x41}));
    // A fixed address uses group 0x02, and with no pairs the checksum is (0x17 ^ 0x03) | 0x40 =
    // 0x54.
    f.startFixed(0x17);
    ASSERT_EQ(f.finish(), 7u);
    EXPECT_EQ(Hex(Bytes(buf, buf + 7)), Hex({0x7F, 0x02, 0x17, 0x68, 0x03, 0x03, 0x54}));
    // Post 0 is refused here too, and finish gives 0.
    f.start(0);
    EXPECT_EQ(f.finish(), 0u);
}

TEST(Frame, ReplyChecksum)
{
    // STX, '1' pair, '2' pair, ETX, ETX, CS
    const uint8_t reply[] = {0x02, 0x31, 0x4E, 0x32, 0x4D, 0x03, 0x03, 0x00};
    // Length 5 covers the STX and the two pairs; only the first byte of each pair, together with
    // ETX, enters the checksum.
    EXPECT_EQ(ReplyChecksum(reply, 5), static_cast<uint8_t>((0x31 ^ 0x32 ^ 0x03) | 0x40));
    const uint8_t empty[] = {0x02, 0x03, 0x03, 0x00};
    // A length of 1 is just the STX, so only ETX remains: 0x03 | 0x40 = 0x43.
    EXPECT_EQ(ReplyChecksum(empty, 1), 0x43);
    // The same body read without its STX.
    EXPECT_EQ(ReplyPairsChecksum(reply + 1, 4), ReplyChecksum(reply, 5));
    EXPECT_EQ(ReplyPairsChecksum(empty + 1, 0), 0x43);
}

// Digit characters one a pair: their complements are skipped, any other first byte spoils the number.
TEST(Frame, ReplyDigits)
{
    struct Case {
        const char* what;
        std::string firsts;  // each followed by a complement byte
        int count;
        std::optional<uint64_t> value;
    };
    const Case cases[] = {
        {"four digits", "0042", 4, 42},
        {"leading part only", "12345", 3, 123},
        {"nineteen nines", std::string(19, '9'), 19, 9999999999999999999ULL},
        {"a colon is no digit", "12:4", 4, std::nullopt},
        {"a slash is no digit", "/", 1, std::nullopt},
        {"a digit with its top bit set", "1\xB2", 2, std::nullopt},
        {"an ETX", "1\x03", 2, std::nullopt},
        {"no digit asked", "1", 0, std::nullopt},
        {"more than a field holds", std::string(20, '1'), 20, std::nullopt},
    };
    for (const Case& c : cases) {
        Bytes pairs;
        // Each first byte gets the complement '!', which is no digit, so only the first bytes can
        // decide the result.
        for (char d : c.firsts) {
            pairs.push_back(static_cast<uint8_t>(d));
            pairs.push_back('!');  // a complement is never a digit's concern
        }
        // count counts digits, that is pairs, not bytes.
        EXPECT_EQ(ReplyDigits(pairs.data(), c.count), c.value) << c.what;
    }
}

// Reads "XX " groups three characters apart; the test i + 1 < size also takes the last group,
// which has no trailing space.
Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The classic write a caller frames itself, by post, code (escaped from 0x5E on), digits.
TEST(Frame, ParamWriteFrames)
{
    struct Case {
        int post;
        int code;
        int ndigits;
        int64_t value;
        const char* expected;
    };
    // The command is 'O' (4F 30) throughout. Codes 0x5E and 0x8B go as a 5E 21 pair followed by
    // the pair for code - 0x2E, giving 0x30 and 0x5D.
    const Case cases[] = {
        {5, 0x32, 1, 1, "7F 02 25 5A 4F 30 32 4D 31 4E 03 03 6A"},
        {17, 0x31, 8, 12345678, "7F 07 22 5D 4F 30 31 4E 31 4E 32 4D 33 4C 34 4B 35 4A 36 49 37 48 38 47 03 03 57"},
        {1, 0x5D, 2, 7, "7F 02 21 5E 4F 30 5D 22 30 4F 37 48 03 03 77"},        // the last code sent as itself
        {1, 0x5E, 2, 7, "7F 02 21 5E 4F 30 5E 21 30 4F 30 4F 37 48 03 03 44"},  // the first one escaped
        {30, 0x8B, 3, 905, "7F 07 2F 50 4F 30 5E 21 5D 22 39 46 30 4F 35 4A 03 03 5C"},
        {3, 0x4A, 4, 42, "7F 02 23 5C 4F 30 4A 35 30 4F 30 4F 34 4B 32 4D 03 03 63"},  // a password as 0042
        {225, 0x30, 0, 0, "7F 14 2F 50 4F 30 30 4F 03 03 53"},                    // the code alone
        {1, 0x30, 12, 999999999999,
         "7F 02 21 5E 4F 30 30 4F 39 46 39 46 39 46 39 46 39 46 39 46 39 46 39 46 39 46 39 46 39 46 39 46 03 03 5D"},
    };
    for (const auto& c : cases) {
        uint8_t buf[64];
        const size_t n = BuildParamWriteFrame(buf, sizeof buf, c.post, c.code, c.ndigits, c.value);
        EXPECT_EQ(Hex(Bytes(buf, buf + n)), Hex(FromHex(c.expected)))
            << "post " << c.post << ", code " << c.code << ", " << c.ndigits << " digits of " << c.value;
    }
}

TEST(Frame, ParamWriteFramesThatCannotBeMade)
{
    struct Case {
        const char* name;
        int post;
        int code;
        int ndigits;
        int64_t value;
        size_t capacity;
    };
    // Across these cases, codes from 0x30 to 0x8B are accepted and 0x2F, 0x8C and 0x130 are
    // refused.
    const Case cases[] = {
        {"post 0", 0, 0x30, 1, 1, 64},
        {"post 256", 256, 0x30, 1, 1, 64},
        {"code below the classic ones", 1, 0x2F, 1, 1, 64},
        {"code above them", 1, 0x8C, 1, 1, 64},
        {"code beyond a byte", 1, 0x130, 1, 1, 64},
        {"negative value", 1, 0x30, 3, -1, 64},
        {"value with one digit too many", 1, 0x30, 3, 1000, 64},
        {"a value in no digits", 1, 0x30, 0, 1, 64},
        {"negative digit count", 1, 0x30, -1, 0, 64},
        {"twenty digits", 1, 0x30, 20, 0, 64},
        {"escaped frame one byte too long", 1, 0x5E, 1, 1, 14},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buf(c.capacity + 16, 0xAA);
        EXPECT_EQ(BuildParamWriteFrame(buf.data(), c.capacity, c.post, c.code, c.ndigits, c.value), 0u) << c.name;
        for (size_t i = c.capacity; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0xAA) << c.name << ": byte " << i << " written";
    }
    // The same frame fits one byte more.
    uint8_t buf[15];
    // The escaped 0x5E frame with one digit is 15 bytes: a 4-byte header, then the command,
    // escape, escaped code and digit pairs, then ETX ETX and the checksum.
    EXPECT_EQ(BuildParamWriteFrame(buf, sizeof buf, 1, 0x5E, 1, 1), 15u);
}

}  // namespace
