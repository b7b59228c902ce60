/*
 * Tests the text parameter protocol, in which numbers travel as letter-marked digit strings.
 * Operator values are encoded with A/B signs and C/D exponents, and reply values are decoded back
 * to text with padding or E form. Replies are mapped to message ids by their Q/R/S/T lead letter.
 * Read and write frames are built into the global TxBuffer by post address or by ID number, and
 * reply checksums are checked in RxBuffer. The last group runs ReadParamText, WriteParamText and
 * WritePasswordParam against an emulated device with injected faults. Each test constructs a
 * HeldLine before using these shared buffers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/deviceport.h"
#include "link/messages.h"
#include "link/textprotocol.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/link_outcomes.h"
#include "support/recording_ui.h"
#include "support/held_line.h"

namespace {

using namespace std::chrono_literals;

// Reads two hex digits every three characters, as in "7F 02". A lone trailing character is
// ignored: for "7F 02" the loop reads at 0 and 3, then stops because 6 + 1 is not below 5.
Bytes HexBytes(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Frame builders return 0 on refusal, and a length of 0 or less gives an empty frame.
Bytes TxFrame(int length) { return Bytes(TxBuffer, TxBuffer + (length > 0 ? length : 0)); }

// ---- TextNumber: encoding of operator values -------------------------------------------

struct EncodeCase {
    const char* values;
    const char* encoded;  // nullptr: refused
};

// The cases show the encoding: A or B for the mantissa's sign, with trailing zeros moved into a C
// exponent ("1500" to A15C2). Digits after the point become a D exponent ("12.5" to A125D1).
// "120e-1" first moves the zero and ends as A12. Comma and point both serve as the decimal mark.
// Values separated by blanks are concatenated, and an empty entry encodes to nothing.
TEST(TextNumber, Encoding)
{
    const HeldLine line;
    const EncodeCase cases[] = {
        {"12.5", "A125D1"},  {"-0.05", "B5D2"},  {"1500", "A15C2"},     {"0", "A0"},
        {"3e4", "A3C4"},     {"3E4", "A3C4"},    {"0,5", "A5D1"},       {"0.5", "A5D1"},
        {"-0", "B0"},        {"100 -2.5", "A1C2B25D1"},                  {"", ""},
        {"  7  ", "A7"},     {"0,00", "A0"},     {"1e-3", "A1D3"},      {"2e+3", "A2C3"},
        {"12.50", "A125D1"}, {"007", "A7"},      {"1.5e2", "A15C1"},    {".5", "A5D1"},
        {"5.", "A5"},        {"120e-1", "A12"},  {"2147483647", "A2147483647"},
        {"123456789012345678901234", "A123456789012345678901234"},
        // No decimal number: refused before anything is sent.
        {"abc", nullptr},    {"1x", nullptr},    {"-", nullptr},        {"1e", nullptr},
        {"1eX", nullptr},    {"1e99999999999", nullptr},                 {"1,2,3", nullptr},
        {"+5", nullptr},     {".", nullptr},     {"7 x", nullptr},      {"--1", nullptr},
    };
    for (const auto& c : cases) {
        QByteArray payload;
        const bool ok = EncodeTextValues(QString::fromLatin1(c.values), &payload);
        EXPECT_EQ(ok, c.encoded != nullptr) << '"' << c.values << '"';
        // TextValuesEncodable must agree with EncodeTextValues on every case, refusals included.
        EXPECT_EQ(TextValuesEncodable(QString::fromLatin1(c.values)), ok) << c.values;
        if (ok && c.encoded) {
            EXPECT_EQ(payload.toStdString(), std::string(c.encoded)) << '"' << c.values << '"';
        }
    }
}

// ---- TextNumber: decoding of reply values ------------------------------------------------

struct DecodeCase {
    const char* work;
    const char* value;  // nullptr: no value (or malformed when `malformed`)
    bool malformed;
};

// D pads with leading zeros ("A5D3" to 0.005). A0012C2 gives "1200", but A007 keeps its zeros as
// "007". For a positive value E form starts when digits plus exponent reach 15. A negative value
// switches one step earlier, as B1C13 shows.
TEST(TextNumber, Decoding)
{
    const HeldLine line;
    const DecodeCase cases[] = {
        {"A15C2", "1500", false},        {"B5D2", "-0.05", false},     {"A1234D2", "12.34", false},
        {"A125D1", "12.5", false},       {"A123D3", "0.123", false},   {"A5D3", "0.005", false},
        {"A12", "12", false},            {"B3", "-3", false},          {"A007", "007", false},
        {"A5C20", "5E20", false},        {"A5D20", "5E-20", false},    {"A5C0", "5E0", false},
        {"A5D0", "5E0", false},          {"A0012C2", "1200", false},   {"B0C1", "00", false},
        // L + e below 15 lays out zeros, 15 and more gives the E form.
        {"A1C13", "10000000000000", false},   {"A1C14", "1E14", false},
        {"B1C12", "-1000000000000", false},   {"B1C13", "-1E13", false},
        {"A12345678901234C1", "12345678901234E1", false},
        // L - e of 15 and more gives the E form, below it a padded fraction.
        {"A1D13", "0.0000000000001", false},  {"A1D14", "1E-14", false},
        {"B1D12", "-0.000000000001", false},  {"B1D13", "-1E-13", false},
        // Mantissas beyond 32 bits read as they would within them.
        {"A2147483647C3", "2147483647000", false},
        {"A123456789012345678901C2", "123456789012345678901E2", false},
        {"B123456789012345678901D2", "-123456789012345678901E-2", false},
        {"B12345678901D2", "-123456789.01", false},
        {"A1C2147483647", "1E2147483647", false},
        {"A1C0000000000002", "100", false},
        // Malformed numbers never throw.
        {"AC2", nullptr, true},  {"A1C", nullptr, true},  {"A1CX", nullptr, true},
        {"A1x2C3", nullptr, true},  {"A1C99999999999", nullptr, true},  {"A1D2147483648", nullptr, true},
        {"", nullptr, false},    {"QRST", nullptr, false},
    };
    for (const auto& c : cases) {
        QString work = QString::fromLatin1(c.work);
        QString out = QStringLiteral("unchanged");
        bool malformed = false;
        const bool ok = TakeTextValue(work, out, &malformed);
        EXPECT_EQ(ok, c.value != nullptr) << c.work;
        EXPECT_EQ(malformed, c.malformed) << c.work;
        if (c.value) {
            EXPECT_EQ(out.toStdString(), std::string(c.value)) << c.work;
        }
    }
}

// The leading reply letter Q is skipped. Each call removes one value from work until it is empty.
TEST(TextNumber, TakesValuesOneByOne)
{
    const HeldLine line;
    QString work = QStringLiteral("QA12B3D1A5C2");
    QString out;
    ASSERT_TRUE(TakeTextValue(work, out));
    EXPECT_EQ(out, QStringLiteral("12"));
    EXPECT_EQ(work, QStringLiteral("B3D1A5C2"));
    ASSERT_TRUE(TakeTextValue(work, out));
    EXPECT_EQ(out, QStringLiteral("-0.3"));
    ASSERT_TRUE(TakeTextValue(work, out));
    EXPECT_EQ(out, QStringLiteral("500"));
    EXPECT_TRUE(work.isEmpty());
    EXPECT_FALSE(TakeTextValue(work, out));

    // FindValueSign searches from pos and leaves pos on the sign letter, here index 3.
    int pos = 1;
    EXPECT_TRUE(FindValueSign(QStringLiteral("QxB1"), pos));
    EXPECT_EQ(pos, 3);
    pos = 2;
    // From index 2 the next mark is B, which begins a new value, so there is no exponent.
    EXPECT_FALSE(FindValueExponent(QStringLiteral("A1B2C3"), pos));  // the next value's mark
    pos = 2;
    EXPECT_TRUE(FindValueExponent(QStringLiteral("A12D3B4"), pos));
    EXPECT_EQ(pos, 4);
}

TEST(TextNumber, StripLeadingZeros)
{
    const HeldLine line;
    // A string of only zeros keeps a single "0", and an empty string stays empty.
    EXPECT_EQ(StripLeadingZeros(QStringLiteral("000")), QStringLiteral("0"));
    EXPECT_EQ(StripLeadingZeros(QStringLiteral("0012")), QStringLiteral("12"));
    EXPECT_EQ(StripLeadingZeros(QStringLiteral("100")), QStringLiteral("100"));
    EXPECT_EQ(StripLeadingZeros(QString()), QString());
}

// ---- Replies and their error tables -------------------------------------------------------

struct ReplyCase {
    const char* text;
    bool values;
    const char* decoded;  // for values
    int err;
    int deviceCode;
};

// Q and R replies carry values ("Q" alone decodes to "0"). S carries a parameter error whose code
// follows the A, and T carries a command error code. Anything else, or a malformed value, gives
// 125. Codes outside the tables fall back to 111 for S and 124 for T.
TEST(TextReply, DecodingAndErrorTables)
{
    const HeldLine line;
    const ReplyCase cases[] = {
        {"QA12B3D1", true, "12 -0.3", 0, 0}, {"Q", true, "0", 0, 0}, {"RA5", true, "5", 0, 0},
        {"QA1C", false, nullptr, 125, 0},    {"", false, nullptr, 125, 0}, {"X", false, nullptr, 125, 0},
        {"S50A1", false, nullptr, 103, 1},   {"S50A2", false, nullptr, 104, 2}, {"S50A3", false, nullptr, 105, 3},
        {"S50A4", false, nullptr, 106, 4},   {"S50A5", false, nullptr, 107, 5}, {"S50A6", false, nullptr, 108, 6},
        {"S50A7", false, nullptr, 109, 7},   {"S50A8", false, nullptr, 110, 8}, {"S50A9", false, nullptr, 224, 9},
        {"S50A14", false, nullptr, 225, 14}, {"S50A21", false, nullptr, 226, 21},
        {"S50A30", false, nullptr, 111, 30}, {"S50A0", false, nullptr, 111, 0}, {"S50A10", false, nullptr, 111, 10},
        {"T1", false, nullptr, 112, 1},      {"T2", false, nullptr, 113, 2},   {"T3", false, nullptr, 114, 3},
        {"T4", false, nullptr, 115, 4},      {"T5", false, nullptr, 124, 5},   {"T7", false, nullptr, 124, 7},
        {"T8", false, nullptr, 116, 8},      {"T9", false, nullptr, 117, 9},   {"T10", false, nullptr, 118, 10},
        {"T11", false, nullptr, 119, 11},    {"T12", false, nullptr, 120, 12}, {"T13", false, nullptr, 121, 13},
        {"T14", false, nullptr, 122, 14},    {"T15", false, nullptr, 123, 15}, {"T16", false, nullptr, 124, 16},
        {"T30", false, nullptr, 124, 30},
        // Codes far beyond an int saturate instead of overflowing.
        {"T99999999999999999999999", false, nullptr, 124, 2147483647},
        {"T:", false, nullptr, 118, 10},  // each character counts as its value minus '0'
    };
    for (const auto& c : cases) {
        QString text = QString::fromLatin1(c.text);
        int err = -1;
        int code = -1;
        EXPECT_EQ(DecodeTextReply(text, err, &code), c.values) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
        if (c.values) {
            EXPECT_EQ(text.toStdString(), std::string(c.decoded)) << c.text;
        } else if (c.err != 125) {
            EXPECT_EQ(code, c.deviceCode) << c.text;
        }
    }
    int code = -1;
    // A value reply offered as an error reply maps to 124.
    EXPECT_EQ(ErrorReplyMessageId(QStringLiteral("QA1"), &code), 124);
    for (int c : {0, 10, 13, 15, 20, 22, -1})
        EXPECT_EQ(ParamErrorMessageId(c), 111) << c;
    for (int c : {0, 5, 6, 7, 16, -1})
        EXPECT_EQ(CommandErrorMessageId(c), 124) << c;
}

// For 124 and 111 the message includes the device's code; other ids use their message text alone.
TEST(TextReply, UnknownCodesAreShownWithTheDevicesCode)
{
    const HeldLine line;
    EnsureMessageTable();
    EXPECT_EQ(TextResultMessage(124, 30), QStringLiteral("Неизвестная ошибка команды, код 30"));
    EXPECT_EQ(TextResultMessage(111, 12), QStringLiteral("Неизвестная ошибка параметра, код 12"));
    EXPECT_EQ(TextResultMessage(117, 9), QStringLiteral("Параметр не поддерживается"));
}

// ---- Frames ------------------------------------------------------------------------------

TEST(TextFrame, ReadAndWriteFrames)
{
    const HeldLine line;
    const struct {
        std::function<int()> build;
        const char* hex;
    } cases[] = {
        {[] { return BuildReadTextFrame(30, 50); }, "7F 07 2F 50 4C 33 51 2E 35 4A 30 4F 03 03 74"},
        {[] { return BuildReadTextFrame(1, 501, 1234567); },
         "7F 02 5E 21 30 4F 30 4F 30 4F 31 4E 32 4D 33 4C 34 4B 35 4A 36 49 37 48 4C 33 51 2E 35 4A 30 4F 31 4E 03 03 74"},
        {[] { return BuildWriteTextFrame(5, 750, QStringLiteral("100 -2.5")); },
         "7F 02 25 5A 4D 32 51 2E 37 48 35 4A 30 4F 41 3E 31 4E 43 3C 32 4D 42 3D 32 4D 35 4A 44 3B 31 4E 03 03 79"},
        {[] { return BuildWriteTextFrame(1, 501, QStringLiteral("123456"), 4000000000u); },
         "7F 02 5E 21 34 4B 30 4F 30 4F 30 4F 30 4F 30 4F 30 4F 30 4F 30 4F 30 4F 4D 32 51 2E 35 4A 30 4F 31 4E 41 3E "
         "31 4E 32 4D 33 4C 34 4B 35 4A 36 49 03 03 77"},
    };
    // Each builder returns the frame length it wrote into TxBuffer, which TxFrame copies out.
    for (const auto& c : cases)
        EXPECT_EQ(TxFrame(c.build()), HexBytes(c.hex)) << c.hex;
}

// Posts run in groups of 15: the address byte starts at 0x21 and rises by one per post (1 to 0x21,
// 15 to 0x2F), then wraps to 0x21 for the next group. The third byte is the address XOR 0x7F.
TEST(TextFrame, PostAddressesFollowTheSharedMapping)
{
    const HeldLine line;
    const struct {
        int post;
        uint8_t group, address;
    } cases[] = {{1, 0x02, 0x21}, {15, 0x02, 0x2F}, {16, 0x07, 0x21}, {30, 0x07, 0x2F},
                 {31, 0x08, 0x21}, {225, 0x14, 0x2F}, {255, 0x16, 0x2F}};
    for (const auto& c : cases) {
        EXPECT_EQ(BuildReadTextFrame(c.post, 50), 15);
        EXPECT_EQ(TxBuffer[1], c.group) << c.post;
        EXPECT_EQ(TxBuffer[2], c.address) << c.post;
        EXPECT_EQ(TxBuffer[3], c.address ^ 0x7F) << c.post;
    }
    // Posts below 1 or above 255 give no frame.
    EXPECT_EQ(BuildReadTextFrame(0, 50), 0);
    EXPECT_EQ(BuildReadTextFrame(256, 50), 0);
}

TEST(TextFrame, RefusesWhatCannotBeSentAndNeverWritesPastTheBuffer)
{
    const HeldLine line;
    EXPECT_EQ(BuildWriteTextFrame(1, 750, QStringLiteral("1x")), 0);
    EXPECT_EQ(BuildReadTextFrame(0, 50), 0);

    // 14 bytes up to the parameter number, a pair per value character, ETX ETX CS: 510 digits
    // make a 1039-byte frame, 511 would need 1041.
    const QString fits = QStringLiteral("1").repeated(510);
    EXPECT_EQ(BuildWriteTextFrame(1, 750, fits), 1039);
    EXPECT_EQ(BuildWriteTextFrame(1, 750, fits + QStringLiteral("1")), 0);

    // By ID number the ten digits of the number come first: 34 bytes up to the parameter number,
    // so 500 digits make the 1039-byte frame.
    const QString fitsById = QStringLiteral("1").repeated(500);
    EXPECT_EQ(BuildWriteTextFrame(1, 750, fitsById, 1234567), 1039);
    EXPECT_EQ(BuildWriteTextFrame(1, 750, fitsById + QStringLiteral("1"), 1234567), 0);
    // A negative parameter number also gives no frame.
    EXPECT_EQ(BuildReadTextFrame(1, -1), 0);
}

TEST(TextFrame, ReplyChecksum)
{
    const HeldLine line;
    const Bytes reply = DeviceEmulator::BodyReply({'Q', 'A', '1'});
    std::copy(reply.begin(), reply.end(), RxBuffer);
    // n is the index of the checksum byte, the last byte of the reply.
    const int n = static_cast<int>(reply.size()) - 1;
    EXPECT_TRUE(CheckReplyChecksum(n));
    RxBuffer[n] ^= 0x01;
    EXPECT_FALSE(CheckReplyChecksum(n));
    // Indexes outside the buffer or negative are refused instead of read.
    EXPECT_FALSE(CheckReplyChecksum(2000));
    EXPECT_FALSE(CheckReplyChecksum(-1));
}

}  // namespace

namespace {

// ---- The command functions against the emulated device --------------------------------

using Kind = EmulatorFault::Kind;

// Replace swaps the device's whole reply for the given bytes; Fault injects the named kind with a
// count.
EmulatorFault Replace(const Bytes& bytes) { return {Kind::Replace, 0, 0, bytes}; }
EmulatorFault Fault(Kind kind, int count = 0) { return {kind, count, 0, {}}; }

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// untouchedFrom is the number of reply bytes the call should have read into RxBuffer; everything
// from there on must still hold its canary.
struct TextOutcome {
    const char* name;
    std::vector<EmulatorFault> faults;
    bool ok;
    int err;
    size_t untouchedFrom;  // RxBuffer keeps its canary from here on
};

// Each outcome runs on a fresh link after setup. Besides ok and err, it checks that RxBuffer was
// not written past untouchedFrom and that panel 4 stayed empty.
void RunTextOutcomes(const char* what, const std::vector<TextOutcome>& outcomes,
                     const std::function<bool(int&)>& call, const std::function<void(EmulatedLink&)>& setup = nullptr)
{
    RunOnFreshLinks(outcomes, setup, [&](const TextOutcome& o, EmulatedLink& link) {
        int err = -1;
        const std::string where = std::string(what) + ", " + o.name;
        EXPECT_EQ(call(err), o.ok) << where;
        EXPECT_EQ(err, o.err) << where;
        // firstChange returning kPortBufferSize means no byte from untouchedFrom to the buffer's
        // end changed.
        EXPECT_EQ(EmulatedLink::firstChange(o.untouchedFrom), kPortBufferSize) << where;
        EXPECT_TRUE(link.ui->panel(4).isNull()) << where << ": the text protocol shows nothing";
    });
}

TEST(TextCommands, ReadReplyOutcomes)
{
    const HeldLine line;
    // 750 holds A125D1: STX, seven pairs, ETX ETX, checksum = 18 bytes.
    const Bytes good = DeviceEmulator::BodyReply({'Q', 'A', '1', '2', '5', 'D', '1'});
    Bytes broken = good;
    broken[4] ^= 0x01;  // the complement of 'A'
    Bytes evenTail = good;
    evenTail.pop_back();  // no checksum: the last read brings nothing
    // A lone ACK, CAN or DEL means only one byte is read. Babbling 2000 bytes fills the whole
    // buffer but no further. A reply whose checksum is correct is accepted even though one pair's
    // second byte was altered.
    const std::vector<TextOutcome> outcomes = {
        {"values", {}, true, 0, 18},
        {"DEL then values", {Fault(Kind::LeadingDel, 1)}, true, 0, 18},
        {"ACK", {Replace({0x06})}, false, 125, 1},
        {"NAK", {Replace({0x15})}, false, 43, 1},
        {"CAN", {Replace({0x18})}, false, 125, 1},
        {"silence", {Fault(Kind::Silence)}, false, 16, 1},
        {"DEL then silence", {Replace({0x7F})}, false, 125, 1},
        {"bad checksum", {Fault(Kind::BadChecksum)}, false, 20, 18},
        {"broken pair (complements are not judged)", {Replace(broken)}, true, 0, 18},
        {"short body", {Fault(Kind::Truncate, 4)}, false, 125, 4},
        {"checksum missing", {Replace(evenTail)}, false, 125, 18},
        {"only STX and checksum", {Replace({0x02, 0x40})}, false, 125, 2},
        {"babbling", {Fault(Kind::Babble, 2000)}, false, 125, kPortBufferSize},
        {"malformed exponent", {Replace(DeviceEmulator::BodyReply({'Q', 'A', '1', 'C', 'X'}))}, false, 125, 14},
        {"not a value reply", {Replace(DeviceEmulator::BodyReply({'Z'}))}, false, 125, 6},
    };
    RunTextOutcomes("read", outcomes, [](int& err) {
        QString out = QStringLiteral("kept");
        const bool ok = ReadParamText(1, 750, out, err);
        // On failure the output string keeps its old value.
        EXPECT_EQ(out, ok ? QStringLiteral("12.5") : QStringLiteral("kept"));
        return ok;
    }, [](EmulatedLink& link) { link.model.setExtended(750, "A125D1"); });
}

// Several values come back joined by single spaces ("RA1C2A0" to "100 0"). Error replies set err
// and pass the device's code out.
TEST(TextCommands, ReadValuesAndErrors)
{
    const HeldLine line;
    const struct {
        const char* reply;  // the device's reply text to parameter 750
        bool ok;
        const char* out;
        int err;
        int deviceCode;
    } cases[] = {
        {"QA12B3D1", true, "12 -0.3", 0, 0},
        {"Q", true, "0", 0, 0},
        {"RA1C2A0", true, "100 0", 0, 0},
        {"S750A7", false, nullptr, 109, 7},
        {"S750A30", false, nullptr, 111, 30},
        {"T9", false, nullptr, 117, 9},
        {"T5", false, nullptr, 124, 5},
    };
    for (const auto& c : cases) {
        EmulatedLink link;
        ASSERT_TRUE(link.open());
        link.model.setExtendedReply(750, c.reply);
        QString out;
        int err = -1;
        int code = -1;
        EXPECT_EQ(ReadParamText(1, 750, out, err, &code), c.ok) << c.reply;
        EXPECT_EQ(err, c.err) << c.reply;
        if (c.ok) {
            EXPECT_EQ(out.toStdString(), std::string(c.out)) << c.reply;
        } else {
            EXPECT_EQ(code, c.deviceCode) << c.reply;
        }
    }

    // A read goes to the post by its address; the post-30 frame starts 7F 07 2F 50.
    EmulatedLink link;
    ASSERT_TRUE(link.open());
    QString out;
    int err = -1;
    EXPECT_TRUE(ReadParamText(30, 50, out, err));
    const auto requests = link.requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Bytes(requests[0].bytes.begin(), requests[0].bytes.begin() + 5), (Bytes{0x7F, 0x07, 0x2F, 0x50, 'L'}));
}

TEST(TextCommands, WriteOutcomes)
{
    const HeldLine line;
    // A write expects a bare ACK. A values reply or a T reply counts as refused. The hand-built
    // bad-checksum reply is 7 body bytes plus a zero checksum, so 8 bytes are read.
    const std::vector<TextOutcome> outcomes = {
        {"ACK", {}, true, 0, 1},
        {"DEL then ACK", {Fault(Kind::LeadingDel, 1)}, true, 0, 1},
        {"NAK", {Replace({0x15})}, false, 43, 1},
        {"CAN", {Replace({0x18})}, false, 125, 1},
        {"silence", {Fault(Kind::Silence)}, false, 16, 1},
        {"DEL then silence", {Replace({0x7F})}, false, 125, 1},
        {"values are no answer to a write", {Replace(DeviceEmulator::BodyReply({'Q', 'A', '1'}))}, false, 124, 10},
        {"command error", {Replace(DeviceEmulator::BodyReply({'T', '1', '3'}))}, false, 121, 10},
        {"bad checksum", {Replace(Cat({0x02, 'T', 0x2B, '9', 0x46, 0x03, 0x03}, {0x00}))}, false, 20, 8},
        {"babbling", {Replace(Cat({0x02}, Bytes(2000, 'T')))}, false, 125, kPortBufferSize},
    };
    RunTextOutcomes("write", outcomes, [](int& err) { return WriteParamText(1, 750, QStringLiteral("100 -2.5"), err); },
                    [](EmulatedLink& link) { link.model.setExtended(750, "A0"); });

    EmulatedLink link;
    ASSERT_TRUE(link.open());
    link.model.setExtended(750, "A0");
    int err = -1;
    ASSERT_TRUE(WriteParamText(1, 750, QStringLiteral("100 -2.5"), err));
    // The device stores the encoded form, matching the "100 -2.5" case in TextNumber.
    EXPECT_EQ(link.model.extended(750).value_or(""), "A1C2B25D1");

    link.model.setReadOnly(750);
    // After setReadOnly the write is refused with 104, the same id as the S reply with code 2.
    EXPECT_FALSE(WriteParamText(1, 750, QStringLiteral("1"), err));
    EXPECT_EQ(err, 104);

    // A value that cannot be encoded is refused before anything is sent.
    const size_t before = link.requests(2).size();
    // Both refusals give 38, the encoding one and the 600-digit frame that does not fit. The
    // request count rising by exactly one, the password's 'M', proves neither of them sent
    // anything.
    EXPECT_FALSE(WriteParamText(1, 750, QStringLiteral("1x"), err));
    EXPECT_EQ(err, 38);
    EXPECT_FALSE(WriteParamText(1, 750, QStringLiteral("1").repeated(600), err));
    EXPECT_EQ(err, 38);
    EXPECT_EQ(WritePasswordParam(1, 123456), 0);
    const auto requests = link.requests(before + 1);
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().command, 'M');
}

// Writes and password writes by ID number and by post address. A password of -1 sends nothing, so
// four requests reach the device. posts() records -1 for each request addressed by ID number and
// the post for the one sent by address.
TEST(TextCommands, WritesByIdNumberAndPasswords)
{
    const HeldLine line;
    EmulatedLink link;
    ASSERT_TRUE(link.open());
    link.model.setIdNumber(4000000000u);
    link.model.setExtended(750, "A0");
    link.model.setPassword(4321);

    int err = -1;
    EXPECT_TRUE(WriteParamText(1, 750, QStringLiteral("0,5"), err, 4000000000u));
    EXPECT_EQ(link.model.extended(750).value_or(""), "A5D1");
    EXPECT_EQ(WritePasswordParam(1, 4321, 4000000000u), 0);
    EXPECT_EQ(WritePasswordParam(1, 1111, 4000000000u), 108);  // "Пароль отклонен"
    EXPECT_EQ(WritePasswordParam(1, 4321), 0);                  // by post address
    EXPECT_EQ(WritePasswordParam(1, -1), 0);                    // no password: nothing sent

    const auto requests = link.requests(4);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(link.model.posts(), (std::vector<int>{-1, -1, -1, 1}));

    // Another device's ID number: nobody answers.
    EXPECT_FALSE(WriteParamText(1, 750, QStringLiteral("1"), err, 1234u));
    EXPECT_EQ(err, 16);

    // A refusal outside the tables carries the device's code for its message.
    link.model.setExtendedReply(501, "S501A30");
    int code = -1;
    EXPECT_EQ(WritePasswordParam(1, 4321, 0, &code), 111);
    EXPECT_EQ(code, 30);
}

}  // namespace
