/*
 * Tests the link's command functions against an emulated device on a held line. They cover the
 * exact frames each command sends, the refusal of values and posts out of range before anything is
 * sent, the result and status-panel message for each reply the device may give, ReadParamBin's
 * digit arithmetic, protocol detection, and the supported-parameter bitmap. Each case opens a
 * fresh EmulatedLink, makes one call and then inspects the requests the emulator logged, the
 * recording UI and RxBuffer. DeviceProtocolState is global, so the detection test sets it before
 * each call and leaves it unknown for later tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/link_outcomes.h"
#include "support/recording_ui.h"
#include "support/held_line.h"

namespace {

using Kind = EmulatorFault::Kind;

// Parses text of the form "7F 02 21" by stepping three characters at a time, two hex digits and a
// space. The i + 1 bound needs both digits, so "7F 02" gives two bytes, a lone trailing digit is
// dropped and an empty string gives no bytes.
Bytes HexBytes(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Takes `a` by value, so the caller's first vector is left unchanged.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds the result by concatenating in a loop; `times` 0 gives empty bytes. Repeat({'1', 0x4E},
// 10) gives 20 bytes.
Bytes Repeat(const Bytes& unit, size_t times)
{
    Bytes out;
    for (size_t i = 0; i < times; ++i)
        out = Cat(out, unit);
    return out;
}

// Builds the faults pushed to the emulator by aggregate initialisation. Replace carries the bytes
// to send in place of the reply; Fault carries only a kind and a count such as the number of
// leading DELs or the truncation length.
EmulatorFault Replace(const Bytes& bytes) { return {Kind::Replace, 0, 0, bytes}; }
EmulatorFault Fault(Kind kind, int count = 0) { return {kind, count, 0, {}}; }

// A body reply whose first pair's complement is wrong.
Bytes BrokenPair(const Bytes& payload)
{
    // Per the layout in ReadParamBinReplyOutcomes, index 0 is STX, so index 2 is the second byte
    // of the first pair. Flipping its low bit breaks the pair while leaving the frame's length
    // intact.
    Bytes r = DeviceEmulator::BodyReply(payload);
    r[2] ^= 0x01;
    return r;
}

// The status panel shows the message of `id` (0: nothing shown).
void ExpectShown(const RecordingUi& ui, int id, const std::string& where)
{
    // Panel 4 is the one read as the status panel throughout; a null string there means nothing
    // was shown.
    if (id == 0) {
        EXPECT_TRUE(ui.panel(4).isNull()) << where << ": " << ui.panel(4).toStdString();
    } else {
        // Only the ending is compared: the panel text may carry a prefix before the space and the
        // message.
        EXPECT_TRUE(ui.panel(4).endsWith(QLatin1Char(' ') + GetMessage(id)))
            << where << ": expected " << id << ", panel " << ui.panel(4).toStdString();
    }
}

// ---- The bytes each command sends ---------------------------------------------------------

TEST(Commands, SendTheExactFrames)
{
    const HeldLine line;
    uint64_t value = 0;
    uint8_t digits = 0;
    uint8_t bitmap[kSupportedBitmapSize];
    // Each case pairs a call with its expected result and the hex of every frame it must put on
    // the line, in order.
    const struct {
        const char* name;
        std::function<int()> call;
        int result;
        std::vector<const char*> frames;
    } cases[] = {
        {"status", [] { return SendCmd(1, '1', 0, 0, 0); }, 141, {"7F 02 21 5E 31 4E 03 03 53"}},
        {"status with code 1", [] { return SendCmd(1, '1', 1, 0, 0); }, 141, {"7F 02 21 5E 31 4E 31 4E 03 03 62"}},
        {"write one digit", [] { return SendCmd(5, 'O', 0x32, 1, 1); }, 141,
         {"7F 02 25 5A 4F 30 32 4D 31 4E 03 03 6A"}},
        {"write five digits", [] { return SendCmd(3, 'O', 0x39, 5, 907); }, 141,
         {"7F 02 23 5C 4F 30 39 46 30 4F 30 4F 39 46 30 4F 37 48 03 03 68"}},
        {"write no digits", [] { return SendCmd(1, 'O', 0x32, 0, 0); }, 141, {"7F 02 21 5E 4F 30 32 4D 03 03 5F"}},
        {"dose text", [] { return SendTextCmd(1, 'T', 0, QStringLiteral("12,5")); }, 141,
         {"7F 02 21 5E 54 2B 31 4E 32 4D 2C 53 35 4A 03 03 6C"}},
        {"read post 17", [&] { return ReadParamBin(17, 0x31, value, digits, true); }, 48,
         {"7F 07 22 5D 4E 31 31 4E 03 03 5E"}},
        {"read escaped 0x5E", [&] { return ReadParamBin(1, 0x5E, value, digits, false); }, 43,
         {"7F 02 21 5E 4E 31 5E 21 30 4F 03 03 42"}},
        {"read escaped 0x8B", [&] { return ReadParamBin(1, 0x8B, value, digits, false); }, 43,
         {"7F 02 21 5E 4E 31 5E 21 5D 22 03 03 6F"}},
        {"totals", [] { return SendQueryCmd(1, '6', 37) ? 1 : 0; }, 1, {"7F 02 21 5E 36 49 03 03 54"}},
        {"supported lists", [&] { return ReadSupportedParams(1, bitmap) ? 1 : 0; }, 1,
         {"7F 02 21 5E 4E 31 03 03 6C", "7F 02 21 5E 4E 31 5E 21 03 03 72"}},
    };
    // A fresh link per case, so requests() holds only that call's frames.
    for (const auto& c : cases) {
        EmulatedLink link;
        ASSERT_TRUE(link.open());
        EXPECT_EQ(c.call(), c.result) << c.name;
        // Asks for as many requests as the case expects, and then checks the count, so a missing
        // frame fails instead of being skipped.
        const auto requests = link.requests(c.frames.size());
        ASSERT_EQ(requests.size(), c.frames.size()) << c.name;
        for (size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(requests[i].bytes, HexBytes(c.frames[i])) << c.name;
    }
}

TEST(Commands, SendCmdRefusesValuesThatDoNotFitTheirDigits)
{
    const HeldLine line;
    // Each row breaks a limit by one: a digit count outside 0..12, a value one past the largest
    // the digits hold, a negative value, or a nonzero value with no digits.
    const struct {
        int ndigits;
        int64_t value;
    } refused[] = {{13, 0}, {-1, 0}, {1, 10}, {5, 100000}, {12, 1000000000000LL}, {3, -1}, {0, 1}};
    // After a refusal a '3' command is sent on the same link. Finding it as the only logged
    // request shows that the refused call put nothing on the line.
    for (const auto& c : refused) {
        EmulatedLink link;
        ASSERT_TRUE(link.open());
        EXPECT_EQ(SendCmd(1, 'O', 0x39, c.ndigits, c.value), 38) << c.ndigits << " digits of " << c.value;
        ExpectShown(*link.ui, 38, "refused");
        // Nothing went out: the next request is the first the device sees.
        EXPECT_EQ(SendCmd(1, '3', 0, 0, 0), 141);
        const auto requests = link.requests(1);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command, '3');
    }
    EmulatedLink link;
    ASSERT_TRUE(link.open());
    // Twelve nines is the edge of the accepted range; the model's stored text confirms that every
    // digit arrived.
    EXPECT_EQ(SendCmd(1, 'O', 0x39, 12, 999999999999LL), 141);  // the largest that fits
    EXPECT_EQ(link.model.classic(0x39).value_or(""), "999999999999");

    // A text whose frame would not fit TxBuffer is refused the same way.
    EXPECT_EQ(SendTextCmd(1, 'T', 0, QString(600, QLatin1Char('1'))), 38);
    // Per the file's comment, the frame is 9 + 2 * 515 = 1039 bytes and is accepted, while 600
    // characters give 1209 bytes and are refused.
    EXPECT_EQ(SendTextCmd(1, 'T', 0, QString(515, QLatin1Char('1'))), 141);  // 9 + 2 * 515 = 1039 bytes
    EXPECT_EQ(link.model.lastDose(), std::string(515, '1'));
    // Two requests on this link: the twelve-digit write and the 515-character text; the
    // 600-character text sent nothing.
    EXPECT_EQ(link.requests(2).size(), 2u);
}

TEST(Commands, FramesForAPostOutsideOneTo255AreRefusedUnsentAndUnlogged)
{
    const HeldLine line;
    uint64_t value = 0;
    uint8_t digits = 0;
    QString text;
    static uint8_t bitmap[kSupportedBitmapSize];
    // Posts 0, 256 and -1 sit just outside 1..255 on both sides, and one of them is negative.
    for (int post : {0, 256, -1}) {
        // result: the id returned, or 1 / 0 for true / false; shown: the message, 0 for none.
        const struct {
            const char* name;
            std::function<int()> call;
            int result;
            int shown;
        } cases[] = {
            {"bare command", [&] { return SendCmd(post, '3', 0, 0, 0); }, 38, 38},
            {"command with digits", [&] { return SendCmd(post, 'O', 0x32, 1, 3); }, 38, 38},
            {"text command", [&] { return SendTextCmd(post, 'T', 0, QStringLiteral("12,5")); }, 38, 38},
            {"query", [&] { return int(SendQueryCmd(post, '6', 37)); }, 0, 38},
            {"classic read", [&] { return ReadParamBin(post, 0x39, value, digits, true); }, 38, 38},
            {"classic read, quiet", [&] { return ReadParamBin(post, 0x39, value, digits, false); }, 38, 0},
            {"any parameter, classic road", [&] { return ReadParamValue(post, 0x39, text); }, 38, 38},
            {"any parameter, text road", [&] { return ReadParamValue(post, 750, text); }, 38, 0},
            {"supported lists", [&] { return int(ReadSupportedParams(post, bitmap)); }, 0, 38},
        };
        // Every case gets its own link, so the terminal memo and the request log hold only what
        // that one call produced.
        for (const auto& c : cases) {
            const std::string where = std::string(c.name) + ", post " + std::to_string(post);
            EmulatedLink link;
            ASSERT_TRUE(link.open());
            EXPECT_EQ(c.call(), c.result) << where;
            ExpectShown(*link.ui, c.shown, where);
            // No transmission, not even an empty one, stands in the terminal.
            for (const QString& line : link.ui->memo)
                EXPECT_FALSE(line.contains(QStringLiteral("Передача"))) << where << ": " << line.toStdString();
            // Nothing went out: the next request is the first the device sees.
            EXPECT_EQ(SendCmd(1, '3', 0, 0, 0), 141) << where;
            const auto requests = link.requests(1);
            ASSERT_EQ(requests.size(), 1u) << where;
            EXPECT_EQ(requests[0].command, '3') << where;
        }
    }
}

// ---- Reply outcomes ---------------------------------------------------------------------

struct Outcome {
    // One reply scenario: the faults pushed before the call, the expected return value, and the
    // message shown.
    const char* name;
    std::vector<EmulatorFault> faults;
    int result;
    int shown;  // message id on the status panel, 0 for none
};

// Runs `call` against a fresh device per outcome and checks the result, the message shown
// and that RxBuffer is untouched from `maxReply` on.
void RunOutcomes(const char* what, const std::vector<Outcome>& outcomes, const std::function<int(EmulatedLink&)>& call,
                 size_t maxReply, const std::function<void(EmulatedLink&)>& setup = nullptr)
{
    // maxReply is the longest reply the call may store. firstChange returning kPortBufferSize
    // means no byte of RxBuffer changed from that offset on, so an overlong or babbling reply
    // never writes past it.
    RunOnFreshLinks(outcomes, setup, [&](const Outcome& o, EmulatedLink& link) {
        const std::string where = std::string(what) + ", " + o.name;
        EXPECT_EQ(call(link), o.result) << where;
        ExpectShown(*link.ui, o.shown, where);
        EXPECT_EQ(EmulatedLink::firstChange(maxReply), kPortBufferSize) << where;
    });
}

// Two thousand filler bytes, appended after a reply byte to show that trailing noise does not
// change the outcome.
const Bytes kNoise2000 = Repeat({0x5A}, 2000);

TEST(Commands, SendCmdReplyOutcomes)
{
    const HeldLine line;
    // For NAK the result (17) and the message shown (101) differ, while the other failures show
    // the message they return.
    const std::vector<Outcome> write = {
        {"ACK", {}, 141, 0},
        {"NAK", {Replace({0x15})}, 17, 101},
        {"CAN", {Replace({0x18})}, 17, 17},
        {"STX", {Replace({0x02})}, 18, 18},
        {"silence", {Fault(Kind::Silence)}, 16, 16},
        {"DEL then silence", {Replace({0x7F})}, 16, 16},
        {"DEL then ACK", {Fault(Kind::LeadingDel, 1)}, 141, 0},
        {"two DELs", {Fault(Kind::LeadingDel, 2)}, 18, 18},
        {"babbling", {Replace(Cat({0x06}, kNoise2000))}, 141, 0},
    };
    RunOutcomes("write", write, [](EmulatedLink&) { return SendCmd(1, 'O', 0x32, 1, 3); }, 1);

    const std::vector<Outcome> status = {
        {"STX body", {}, 141, 0},
        {"ACK", {Replace({0x06})}, 141, 0},
        {"NAK", {Replace({0x15})}, 17, 101},
        {"silence", {Fault(Kind::Silence)}, 16, 16},
    };
    RunOutcomes("status", status, [](EmulatedLink&) { return SendCmd(1, '1', 1, 0, 0); }, 1);

    // An STX in place of an ACK is accepted for 'T', yet gives 18 for the text write 'O' below.
    const std::vector<Outcome> text = {
        {"ACK", {}, 141, 0},
        {"STX", {Replace({0x02})}, 141, 0},  // only 'O' needs its ACK
        {"CAN", {Replace({0x18})}, 17, 17},
        {"silence", {Fault(Kind::Silence)}, 16, 16},
    };
    RunOutcomes("dose", text, [](EmulatedLink&) { return SendTextCmd(1, 'T', 0, QStringLiteral("12,5")); }, 1);

    const std::vector<Outcome> textWrite = {
        {"ACK", {}, 141, 0},
        {"STX", {Replace({0x02})}, 18, 18},
        {"NAK", {Replace({0x15})}, 17, 101},
    };
    RunOutcomes("text write", textWrite, [](EmulatedLink&) { return SendTextCmd(1, 'O', 0x32, QStringLiteral("7")); }, 1);
}

TEST(Commands, ReadParamBinReplyOutcomes)
{
    const HeldLine line;
    // Code 0x39 holds 00907 on the device: STX, 39 46, five digit pairs, 03 03, checksum.
    const Bytes good = DeviceEmulator::BodyReply({0x39, '0', '0', '9', '0', '7'});
    const Bytes nineteen = DeviceEmulator::BodyReply(Cat({0x39}, Repeat({'9'}, 19)));
    const Bytes twenty = DeviceEmulator::BodyReply(Cat({0x39}, Repeat({'9'}, 20)));
    // Dropping the last byte removes the checksum and leaves the ETX pair, which gives result 20,
    // the same as a bad checksum.
    Bytes noCsEtx = good;
    noCsEtx.resize(good.size() - 1);
    // The limit on digits is 19 pairs, which succeed, while 20 pairs give 19 like other malformed
    // bodies.
    const std::vector<Outcome> outcomes = {
        {"body", {}, 48, 0},
        {"ACK", {Replace({0x06})}, 17, 17},
        {"NAK", {Replace({0x15})}, 43, 43},
        {"CAN", {Replace({0x18})}, 17, 17},
        {"silence", {Fault(Kind::Silence)}, 16, 16},
        {"DEL then silence", {Replace({0x7F})}, 16, 16},
        {"DEL then body", {Fault(Kind::LeadingDel, 1)}, 48, 0},
        {"bad checksum", {Fault(Kind::BadChecksum)}, 20, 20},
        {"missing checksum", {Replace(noCsEtx)}, 20, 20},
        {"broken pair", {Replace(BrokenPair({0x39, '0', '0', '9', '0', '7'}))}, 19, 19},
        {"wrong code echo", {Replace(DeviceEmulator::BodyReply({0x3A, '1'}))}, 19, 19},
        {"short body", {Fault(Kind::Truncate, 6)}, 19, 19},
        {"no ETX pair", {Replace(Cat({0x02, 0x39, 0x46, '1', 0x4E}, {0x03, 0x7C, 0x40}))}, 19, 19},
        {"19 digit pairs", {Replace(nineteen)}, 48, 0},
        {"20 digit pairs", {Replace(twenty)}, 19, 19},
        {"babbling", {Replace(Cat({0x02, 0x39, 0x46}, Repeat({'1', 0x4E}, 1000)))}, 19, 19},
    };
    uint64_t value = 0;
    uint8_t digits = 0;
    RunOutcomes("ReadParamBin", outcomes,
                [&](EmulatedLink&) { return ReadParamBin(1, 0x39, value, digits, true); }, 1 + 2 + 2 * 19 + 3);

    // Failures are shown only when asked.
    EmulatedLink link;
    ASSERT_TRUE(link.open());
    // The last argument false makes ReadParamBin silent: it still returns 16, but the panel stays
    // null.
    link.emu.pushFault(Fault(Kind::Silence));
    EXPECT_EQ(ReadParamBin(1, 0x39, value, digits, false), 16);
    EXPECT_TRUE(link.ui->panel(4).isNull());
}

TEST(Commands, ReadParamBinDigitArithmetic)
{
    const HeldLine line;
    const struct {
        const char* digitsText;
        uint64_t value;
        int digits;
    } cases[] = {
        {"00907", 907, 5},
        {"", 0, 0},                     // the ETX pair right after the code
        {"1^234", 1234, 4},             // D 1: the digits go on accumulating
        {"12^34", 12, 4},               // D 2: counted, not added
        {"^12", 0, 2},                  // D 0: likewise
        {"123^456", 573, 6},            // D 3: 4 * 100 and 5 * 10 added, 6 only counted
        {"12345^67^8", 8079345, 8},     // a second '^' starts again with D 7
        {"1234^5^6", 66234, 6},
        {"9999999999999999999", 9999999999999999999ULL, 19},  // 19 digits fit the value
        {"A", 1, 1},                    // any byte but '^' is a digit by its low four bits
    };
    // Both codes hold the same text, one plain and one that needs escaping in the frame, so
    // escaping must not change the decoded digits.
    for (const auto& c : cases) {
        EmulatedLink link;
        ASSERT_TRUE(link.open());
        link.model.setClassic(0x33, c.digitsText);
        link.model.setClassic(0x7A, c.digitsText);
        for (uint8_t code : {uint8_t(0x33), uint8_t(0x7A)}) {  // plain and escaped codes
            // Preset to 77 so that a call which left either output untouched would be caught.
            uint64_t value = 77;
            uint8_t digits = 77;
            EXPECT_EQ(ReadParamBin(1, code, value, digits, true), 48) << c.digitsText << " code " << int(code);
            EXPECT_EQ(value, c.value) << c.digitsText << " code " << int(code);
            EXPECT_EQ(digits, c.digits) << c.digitsText << " code " << int(code);
        }
    }
}

TEST(Commands, ReadParamValueChoosesItsRoad)
{
    const HeldLine line;
    EmulatedLink link;
    ASSERT_TRUE(link.open());
    // 0x8B goes by the classic road and 0x8C by the text road; the model holds a value for each.
    link.model.setClassic(0x8B, "0042");
    link.model.setExtended(0x8C, "A125D1");
    QString text = QStringLiteral("before");
    EXPECT_EQ(ReadParamValue(1, 0x39, text), 48);
    // 0x39 is not set here, so the read returns the model's default 00907 with its leading zeros
    // kept.
    EXPECT_EQ(text, QStringLiteral("00907"));  // padded to the digits received
    EXPECT_EQ(ReadParamValue(1, 0x8B, text), 48);
    EXPECT_EQ(text, QStringLiteral("0042"));
    // The text road returns 0 on success rather than 48, and turns the model's "A125D1" into
    // "12.5".
    EXPECT_EQ(ReadParamValue(1, 0x8C, text), 0);
    EXPECT_EQ(text, QStringLiteral("12.5"));
    const auto requests = link.requests(3);
    ASSERT_EQ(requests.size(), 3u);
    // The second read went out as 'N' and the third as 'L': the command used shows which road each
    // code took.
    EXPECT_EQ(requests[1].command, 'N');
    EXPECT_EQ(requests[2].command, 'L');

    link.emu.pushFault(Fault(Kind::Silence));
    EXPECT_EQ(ReadParamValue(1, 0x31, text), 16);
    // A failed read leaves the caller's text exactly as the previous successful read set it.
    EXPECT_EQ(text, QStringLiteral("12.5"));  // left as it was
}

TEST(Commands, SendQueryCmdOutcomes)
{
    const HeldLine line;
    // 18 payload bytes give STX, 36 pair bytes, the ETX pair and the checksum: 40 bytes in all.
    const Bytes totals = DeviceEmulator::BodyReply(Bytes(18, '1'));  // 18 pairs: the longer layout
    const std::vector<Outcome> outcomes = {
        {"body", {}, 1, 0},
        {"DEL then body", {Fault(Kind::LeadingDel, 1)}, 1, 0},
        {"ACK", {Replace({0x06})}, 0, 17},
        {"silence", {Fault(Kind::Silence)}, 0, 16},
        {"DEL then silence", {Replace({0x7F})}, 0, 16},
        {"short body", {Fault(Kind::Truncate, 5)}, 0, 19},
        {"bad checksum", {Fault(Kind::BadChecksum)}, 0, 20},
        {"broken ETX pair", {Replace(Cat({0x02}, Repeat({'1', 0x4E}, 10)))}, 0, 20},
        {"babbling", {Replace(Cat({0x02}, Repeat({'1', 0x4E}, 1000)))}, 0, 20},
    };
    // maxReply 39 is the totals reply without its STX, the part stored in RxBuffer. The setup
    // gives each fresh model the same 18 digits.
    RunOutcomes("totals", outcomes, [](EmulatedLink&) { return SendQueryCmd(1, '6', 37) ? 1 : 0; }, 39,
                [&](EmulatedLink& link) { link.model.setTotals(Bytes(18, '1')); });

    EmulatedLink link;
    ASSERT_TRUE(link.open());
    link.model.setTotals(Bytes(18, '1'));
    ASSERT_TRUE(SendQueryCmd(1, '6', 37));
    // RxBuffer begins after STX: its first 39 bytes equal the reply from its second byte on.
    EXPECT_EQ(Bytes(RxBuffer, RxBuffer + 39), Bytes(totals.begin() + 1, totals.end()));
}

// ---- Protocol detection -------------------------------------------------------------------

TEST(Commands, EnsureDeviceLearnsTheProtocolOnce)
{
    const HeldLine line;
    // Each case sets up the model or a fault, expects a return value and the protocol state
    // learned, and a panel ending or none.
    const struct {
        const char* name;
        std::function<void(EmulatedLink&)> setup;
        bool result;
        uint8_t state;
        const char* shown;  // panel text ending, nullptr for none
    } cases[] = {
        {"text protocol", [](EmulatedLink&) {}, true, kProtocolText, nullptr},
        {"NAK", [](EmulatedLink& l) { l.model.setTextProtocol(false); }, true, kProtocolClassicOnly, nullptr},
        {"not supported", [](EmulatedLink& l) { l.model.setExtendedReply(50, "T9"); }, true, kProtocolClassicOnly,
         nullptr},
        {"silence", [](EmulatedLink& l) { l.emu.pushFault(Fault(Kind::Silence)); }, false, kProtocolUnknown,
         "Устройство не отвечает"},
        {"unknown command error", [](EmulatedLink& l) { l.model.setExtendedReply(50, "T30"); }, false,
         kProtocolUnknown, "Неизвестная ошибка команды, код 30"},
    };
    for (const auto& c : cases) {
        EmulatedLink link;
        ASSERT_TRUE(link.open());
        c.setup(link);
        // Reset before each call, because the state is global and a known state would skip the
        // exchange.
        DeviceProtocolState = kProtocolUnknown;
        EXPECT_EQ(EnsureDevice(1, false), c.result) << c.name;
        EXPECT_EQ(DeviceProtocolState.load(), c.state) << c.name;
        if (c.shown) {
            EXPECT_TRUE(link.ui->panel(4).endsWith(QString::fromUtf8(c.shown)))
                << c.name << ": " << link.ui->panel(4).toStdString();
        } else {
            EXPECT_TRUE(link.ui->panel(4).isNull()) << c.name;
        }
    }

    // Once known, no exchange at all; the calibration window gets its own status line.
    EmulatedLink link;
    ASSERT_TRUE(link.open());
    // With the state already known, EnsureDevice succeeds without a request, shown by the single
    // request logged below.
    DeviceProtocolState = kProtocolClassicOnly;
    EXPECT_TRUE(EnsureDevice(1, false));
    DeviceProtocolState = kProtocolUnknown;
    link.emu.pushFault(Fault(Kind::Silence));
    // The second argument true sends the failure to the calibration window's status list instead
    // of panel 4.
    EXPECT_FALSE(EnsureDevice(1, true));
    EXPECT_EQ(link.requests(1).size(), 1u);
    ASSERT_FALSE(link.ui->calibStatus.isEmpty());
    EXPECT_TRUE(link.ui->calibStatus.last().endsWith(QStringLiteral("Устройство не отвечает")));
    EXPECT_TRUE(link.ui->panel(4).isNull());
    // Left unknown again, so later tests start from detection.
    DeviceProtocolState = kProtocolUnknown;
}

// ---- Supported-parameter lists ------------------------------------------------------------

std::vector<int> BitsOf(const uint8_t* bitmap)
{
    // Scans every number from 0 to 65535, so bits set anywhere in the bitmap show up in the
    // result.
    std::vector<int> bits;
    for (int n = 0; n < 65536; ++n)
        if (BitmapHas(bitmap, n))
            bits.push_back(n);
    return bits;
}

TEST(Commands, ReadSupportedParamsFillsOneBitmap)
{
    const HeldLine line;
    EmulatedLink link;
    ASSERT_TRUE(link.open());
    // Each list ends at its terminating entry, so the codes after 0x2F and after 102 are not
    // reported.
    link.model.setSupportedClassic({0x31, 0x39, 0x5D, 0x2F, 0x32});  // 0x2F ends the list
    link.model.setSupportedExtended(Bytes{2, 50, 101, 102, 60});     // 102 ends it
    static uint8_t bitmap[kSupportedBitmapSize];
    // Filling with 0xFF first shows that ReadSupportedParams clears the whole bitmap: only the
    // listed bits remain set.
    std::memset(bitmap, 0xFF, sizeof bitmap);
    ASSERT_TRUE(ReadSupportedParams(1, bitmap));
    EXPECT_EQ(BitsOf(bitmap), (std::vector<int>{2, 26, 27, 49, 50, 57, 93, 101, 323, 364, 393, 519, 520}));
    // Both the classic and the extended request announce themselves in the terminal memo, so both
    // lists were requested.
    EXPECT_TRUE(link.ui->memo.contains(QStringLiteral("----Команда <Запрос параметров поддерживаемых ОУ> ----")));
    EXPECT_TRUE(
        link.ui->memo.contains(QStringLiteral("----Команда <Запрос расширенных параметров поддерживаемых ОУ> ----")));
}

TEST(Commands, ReadSupportedParamsOutcomes)
{
    const HeldLine line;
    const Bytes classic = DeviceEmulator::BodyReply({0x31, 0x39});
    // Cases named "extended" put Truncate 1000 first, a length the classic reply does not reach,
    // so the classic reply passes whole and the next fault lands on the extended request.
    const std::vector<Outcome> outcomes = {
        {"both lists", {}, 1, 0},
        {"three DELs", {Fault(Kind::LeadingDel, 3)}, 1, 0},
        {"a fourth DEL is taken as the reply byte", {Fault(Kind::LeadingDel, 4)}, 0, 17},
        {"extended three DELs", {Fault(Kind::Truncate, 1000), Fault(Kind::LeadingDel, 3)}, 1, 0},
        {"extended four DELs", {Fault(Kind::Truncate, 1000), Fault(Kind::LeadingDel, 4)}, 0, 17},
        {"classic NAK", {Replace({0x15})}, 0, 41},
        {"classic CAN then STX", {Replace(Cat({0x18}, classic))}, 1, 0},
        {"classic CAN", {Replace({0x18})}, 0, 16},
        {"silence", {Fault(Kind::Silence)}, 0, 16},
        {"bad checksum", {Fault(Kind::BadChecksum)}, 0, 20},
        {"no ETX pair", {Replace(Cat({0x02}, Repeat({0x31, 0x4E}, 60)))}, 0, 20},
        {"babbling", {Replace(Cat({0x02}, Repeat({0x31, 0x4E}, 1000)))}, 0, 20},
        {"extended NAK", {Fault(Kind::Truncate, 1000), Replace({0x15})}, 1, 42},
        {"extended without '^'", {Fault(Kind::Truncate, 1000), Replace(DeviceEmulator::BodyReply({50}))}, 1, 42},
        {"extended silence", {Fault(Kind::Truncate, 1000), Fault(Kind::Silence)}, 0, 16},
        {"extended bad checksum", {Fault(Kind::Truncate, 1000), Fault(Kind::BadChecksum)}, 0, 20},
        {"extended babbling", {Fault(Kind::Truncate, 1000), Replace(Cat({0x02, 0x5E, 0x21}, Repeat({50, 0x4D}, 1000)))},
         0, 20},
    };
    static uint8_t bitmap[kSupportedBitmapSize];
    // 101 bytes is the most either list's reply may store in RxBuffer.
    RunOutcomes("ReadSupportedParams", outcomes,
                [](EmulatedLink&) { return ReadSupportedParams(1, bitmap) ? 1 : 0; }, 101);
}

}  // namespace
