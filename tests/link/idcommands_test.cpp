/*
 * Tests the ID-number, density and service commands of the link in two ways. Pure checks use no
 * device: a ScopedMemoryIo captures the written bytes and a RecordingUi records the status panel
 * and the memo. Link checks run the same commands against an EmulatedLink with an IdDeviceModel
 * installed, whose posts are found by ID number. Each fixture clears AdminPassword before a test.
 * Calls that expect their caller to hold the line run under a HeldLine; SendDensity takes the line
 * itself, so its tests check that PortBusy falls back to 0. Fault cases build a fresh link each,
 * so no stray byte carries over to the next case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "link/adminpassword.h"
#include "link/deviceport.h"
#include "link/frame.h"
#include "link/idcommands.h"
#include "link/messages.h"
#include "support/device_model.h"
#include "support/id_device_model.h"
#include "support/memory_io.h"
#include "support/recording_ui.h"
#include "support/held_line.h"

namespace {

using namespace std::chrono_literals;

// Returns the bytes written so far by value, so the caller keeps them even after io.written is
// cleared.
Bytes Sent(const MemoryIo& io) { return io.written; }

// Tests use a false result to show that no frame went out, since each transmission adds a memo
// line with this marker.
bool HasTransmission(const RecordingUi& ui)
{
    for (const QString& line : ui.memo)
        if (line.contains(QStringLiteral(">> Передача: ")))
            return true;
    return false;
}

// Even-index bytes of a frame from index 4 up to (not including) `end`, as text.
std::string DigitsOf(const uint8_t* frame, int end)
{
    std::string s;
    // Starting at 4 skips the frame's four header bytes, and stepping by 2 skips the inverse after
    // each digit. For example, end 20 gives the eight digits at indices 4 to 18.
    for (int i = 4; i < end; i += 2)
        s.push_back(static_cast<char>(frame[i]));
    return s;
}

// ---- Without a line: frames and text checks -------------------------------------------------

class IdCommandsPure : public ::testing::Test {
protected:
    // The message table must exist before GetMessage is used, and the UI must be set so status
    // text lands in ui. An AdminPassword of -1 means no password is known.
    void SetUp() override
    {
        EnsureMessageTable();
        SetLinkUi(&ui);
        AdminPassword = -1;
    }
    // Detaches the UI so no later call writes into this fixture's ui after it is destroyed.
    void TearDown() override { SetLinkUi(nullptr); }
    // Panel 4 holds the status line; it stays null when nothing was shown, which the checks at 75
    // rely on.
    QString status() const { return ui.panel(4); }

    RecordingUi ui;
};

// Surrounding whitespace is trimmed. Message 27 marks empty input; 28 marks text that is not one
// whole number, including blanks only, a sign or an inner space; 29 marks numbers outside 1..255,
// including one too large for an int.
TEST_F(IdCommandsPure, ParseNetAddressTakesOnlyWholeNumbersFrom1To255)
{
    struct Case {
        const char* text;
        int result;
        int message;  // 0: none
    } const cases[] = {
        {"", -1, 27},        {" 12 ", 12, 0},      {"\t7\r\n", 7, 0}, {"1 2", -1, 28}, {"   ", -1, 28},
        {"-5", -1, 28},      {"1a", -1, 28},       {"0", -1, 29},     {"256", -1, 29}, {"255", 255, 0},
        {"1", 1, 0},         {"99999999999", -1, 29},
    };
    for (const Case& c : cases) {
        // Clearing per case makes the status checked belong to this case alone.
        ui.clear();
        EXPECT_EQ(ParseNetAddress(QString::fromUtf8(c.text)), c.result) << c.text;
        if (c.message) {
            EXPECT_TRUE(status().endsWith(GetMessage(c.message))) << c.text << " " << status().toStdString();
        } else {
            EXPECT_TRUE(status().isNull()) << c.text;
        }
    }
}

TEST_F(IdCommandsPure, ShortIdFrameCarriesFiveIdDigitsThenTheAddressWithEightBitComplements)
{
    // The header pair 0x5D, 0x22 adds up to 0x7F. Each digit is followed by its bitwise inverse,
    // for example '1' (0x31) and then 0xCE. The ID 12345 comes first, then the address 7 as "007",
    // then two 0x03 bytes and a final byte.
    const Bytes expected = {0x7F, 0x02, 0x5D, 0x22, '1', 0xCE, '2', 0xCD, '3', 0xCC, '4', 0xCB, '5', 0xCA,
                            '0',  0xCF, '0',  0xCF, '7', 0xC8, 0x03, 0x03, 0x58};
    ASSERT_EQ(BuildIdAddressFrame(7, 12345), 23);
    EXPECT_EQ(Bytes(TxBuffer, TxBuffer + 23), expected);
}

TEST_F(IdCommandsPure, IdLengthSwitchesAbove65535AndSplitsTheDigitsAroundTheAddress)
{
    // ID 65535 still takes the 23-byte form, so the digits are "65535" followed by address "000".
    EXPECT_EQ(BuildIdAddressFrame(0, 65535), 23);
    EXPECT_EQ(DigitsOf(TxBuffer, 20), "65535000");

    // ID 65536 switches to the 33-byte form: ten ID digits "0000065536" split around the address,
    // as "00000", "225", "65536".
    ASSERT_EQ(BuildIdAddressFrame(225, 65536), 33);
    EXPECT_EQ(DigitsOf(TxBuffer, 30), "0000022565536");
    EXPECT_EQ(TxBuffer[30], 0x03);
    EXPECT_EQ(TxBuffer[31], 0x03);

    // The largest uint32 shows the same split: "42949", then address "001", then "67295".
    ASSERT_EQ(BuildIdAddressFrame(1, 4294967295u), 33);
    EXPECT_EQ(DigitsOf(TxBuffer, 30), "4294900167295");
    for (int i = 4; i < 30; i += 2)
        EXPECT_EQ(TxBuffer[i + 1], static_cast<uint8_t>(~TxBuffer[i])) << i;
}

// With seconds -1 the frame carries 'Z' and six digits, "078450" for 78450. Passing seconds 0 adds
// five more digits, "00000", and makes the frame 31 bytes long.
TEST_F(IdCommandsPure, DensityFrameHasSixDigitsAndFiveMoreWithSeconds)
{
    const Bytes expected = {0x7F, 0x02, 0x21, 0x5E, 'Z', '%', '0', 0xCF, '7', 0xC8, '8',
                            0xC7, '4',  0xCB, '5',  0xCA, '0', 0xCF, 0x03, 0x03, 0x76};
    ASSERT_EQ(BuildSetDensityFrame(1, 78450, -1), 21);
    EXPECT_EQ(Bytes(TxBuffer, TxBuffer + 21), expected);

    ASSERT_EQ(BuildSetDensityFrame(17, 78450, 0), 31);
    EXPECT_EQ(TxBuffer[1], 0x07);
    EXPECT_EQ(TxBuffer[2], 0x22);
    EXPECT_EQ(DigitsOf(TxBuffer, 28), "Z07845000000");

    // Values that do not fit in six digits, or are negative, build no frame; the length returned
    // is 0.
    EXPECT_EQ(BuildSetDensityFrame(1, 1000000, -1), 0);
    EXPECT_EQ(BuildSetDensityFrame(1, -1, -1), 0);
}

TEST_F(IdCommandsPure, ServiceFramesAreExact)
{
    // The service sends expect their caller to hold the line, as the other callers do.
    const HeldLine line;
    ScopedMemoryIo io;
    EXPECT_TRUE(SendServiceCommand(1, 15));
    // Post '1' is followed by 0x4E and code 15 appears as 0x3F with 0x40, so each pair adds up to
    // 0x7F. Success shows message 24.
    EXPECT_EQ(Sent(io), (Bytes{0x7F, 0x02, 0x57, 0x28, 0x31, 0x4E, 0x3F, 0x40, 0x03, 0x03, 0x5A}));
    EXPECT_TRUE(status().endsWith(GetMessage(24)));

    io.written.clear();
    const uint8_t data[] = {0x10, 0x7F};
    EXPECT_TRUE(SendServiceCommandData(2, data, 2));
    // Data bytes are paired the same way: 0x10 with 0x6F, and 0x7F with 0x00.
    EXPECT_EQ(Sent(io), (Bytes{0x7F, 0x02, 0x57, 0x28, 0x32, 0x4D, 0x10, 0x6F, 0x7F, 0x00, 0x03, 0x03, 0x49}));
}

TEST_F(IdCommandsPure, ServiceFramesReportAShortWrite)
{
    const HeldLine line;
    ScopedMemoryIo io;
    // Ten bytes is less than the frame, so the write comes up short and message 23 is shown.
    io.limitWrites(10);
    EXPECT_FALSE(SendServiceCommand(1, 15));
    EXPECT_TRUE(status().endsWith(GetMessage(23)));
    ui.clear();
    const uint8_t data[] = {1};
    EXPECT_FALSE(SendServiceCommandData(3, data, 1));
    EXPECT_TRUE(status().endsWith(GetMessage(23)));
    // A data block larger than a frame can hold is not sent at all.
    io.written.clear();
    // The maximum size_t lifts the limit, so the check below depends only on the data size.
    io.limitWrites(static_cast<size_t>(-1));
    std::vector<uint8_t> big(600, 0x41);
    EXPECT_FALSE(SendServiceCommandData(3, big.data(), static_cast<int>(big.size())));
    EXPECT_TRUE(io.written.empty());
}

// 1.235f is stored slightly above 1.235, so one rounding to hundredths gives 124. NaN and the
// infinities are not refused here; the frame carries 60000.
TEST_F(IdCommandsPure, DensityDigitsComeFromTheValueRoundedOnce)
{
    struct Case {
        float density;
        int64_t digits;
    } const cases[] = {
        {784.5f, 78450},
        {9999.99f, 999999},
        {0.0f, 0},
        {1.235f, 124},
        {std::numeric_limits<float>::quiet_NaN(), 60000},
        {std::numeric_limits<float>::infinity(), 60000},
        {-std::numeric_limits<float>::infinity(), 60000},
    };
    for (const Case& c : cases) {
        ScopedMemoryIo io;
        // A queued ACK lets the reply read succeed, so every case returns true.
        io.feed({0x06});
        EXPECT_TRUE(SendDensity(3, c.density, -1)) << c.density;
        ASSERT_EQ(io.written.size(), 21u) << c.density;
        // Digits 4 to 16 are 'Z' and six digits; substr(1) drops the 'Z' before the number is
        // parsed.
        EXPECT_EQ(std::stoll(DigitsOf(io.written.data(), 18).substr(1)), c.digits) << c.density;
        // SendDensity must release the line it took, whatever the outcome.
        EXPECT_EQ(PortBusy.load(), 0);
    }
}

// The status shows the refused value with a decimal comma and two places, for example 12345.678 as
// "12345,68".
TEST_F(IdCommandsPure, DensityOutsideItsRangeOrABadPostSendsNothing)
{
    // The density the frame cannot carry, and the range it takes, stand in the status bar.
    struct Case {
        float density;
        const char* shown;
    } const cases[] = {
        {10000.0f, "10000,00"}, {-0.5f, "-0,50"}, {12345.678f, "12345,68"}, {10000000.0f, "10000000,00"},
        {-5.0f, "-5,00"},
    };
    for (const Case& c : cases) {
        ScopedMemoryIo io;
        ui.clear();
        EXPECT_FALSE(SendDensity(3, c.density, -1)) << c.density;
        EXPECT_TRUE(io.written.empty()) << c.density;
        EXPECT_TRUE(status().endsWith(QStringLiteral("Плотность %1 кг/м3 не передана в ТРК: допустимо от "
                                                     "0,00 до 9999,99")
                                          .arg(QString::fromUtf8(c.shown))))
            << status().toStdString();
        EXPECT_EQ(PortBusy.load(), 0);
    }
    // Posts 0, 226 and -3 are refused with message 29 before anything is written or the line is
    // taken.
    for (int post : {0, 226, -3}) {
        ScopedMemoryIo io;
        ui.clear();
        EXPECT_FALSE(SendDensity(post, 800.0f, -1)) << post;
        EXPECT_TRUE(io.written.empty());
        EXPECT_TRUE(status().endsWith(GetMessage(29)));
        EXPECT_EQ(PortBusy.load(), 0);
    }
}

TEST_F(IdCommandsPure, DensityStopsAfterAShortWrite)
{
    ScopedMemoryIo io;
    // Twenty bytes is one short of the 21-byte frame.
    io.limitWrites(20);
    io.feed({0x06});
    EXPECT_FALSE(SendDensity(3, 800.0f, -1));
    EXPECT_TRUE(status().endsWith(GetMessage(23)));
    // No reply was read after the failed write.
    for (const QString& line : ui.memo)
        EXPECT_FALSE(line.contains(QStringLiteral("Прием"))) << line.toStdString();
    EXPECT_EQ(PortBusy.load(), 0);
}

// A guard already held on this thread makes SendDensity return false without writing and leave the
// line to its holder.
TEST_F(IdCommandsPure, DensitySkipsWhenThisThreadAlreadyHoldsTheLine)
{
    ScopedMemoryIo io;
    io.feed({0x06});
    PortBusyGuard held;
    ASSERT_TRUE(held.owns());
    EXPECT_FALSE(SendDensity(3, 800.0f, -1));
    EXPECT_TRUE(io.written.empty());
    EXPECT_EQ(PortBusy.load(), 1);  // still the holder's
}

// ---- Against the emulated device ------------------------------------------------------------

class IdCommandsLink : public ::testing::Test {
protected:
    // Post ID 1000 sits at address 17 in mode 1, and ID 70000 at address 5 in mode 2; the tests
    // below read these values back.
    void SetUp() override
    {
        ASSERT_TRUE(link.open());
        ids.install(link.emu, &link.model);
        ids.setPost(1000, 17, 1);
        ids.setPost(70000, 5, 2);
        AdminPassword = -1;
    }
    // Resets the global password so a value set by one test cannot reach the next.
    void TearDown() override { AdminPassword = -1; }
    QString status() const { return link.ui->panel(4); }
    // The non-empty check keeps an empty message text from matching every status.
    bool statusIs(int id) const { return status().endsWith(GetMessage(id)) && !GetMessage(id).isEmpty(); }

    IdDeviceModel ids;  // before the link, so it outlives the emulator's thread
    EmulatedLink link;
    // Holds the line for the whole test; a test may release it through line.guard.
    HeldLine line;
};

TEST_F(IdCommandsLink, AdminPasswordIsSentOnlyWhenKnownAndRefusalsAreShown)
{
    link.model.setPassword(4321);

    AdminPassword = -1;  // none known: nothing to send
    // With no password known the call succeeds without any request reaching the device.
    EXPECT_TRUE(SendAdminPassword(1, 0));
    EXPECT_TRUE(link.emu.requests().empty());

    AdminPassword = 4321;
    EXPECT_TRUE(SendAdminPassword(1, 0));
    ASSERT_EQ(link.requests(1).size(), 1u);

    AdminPassword = 1111;  // refused: the status message, and its box once the line is let go
    EXPECT_FALSE(SendAdminPassword(1, 0));
    EXPECT_TRUE(statusIs(108));
    EXPECT_TRUE(link.ui->boxes.isEmpty());
    line.guard.release();
    EXPECT_EQ(link.ui->boxes, QStringList{GetMessage(108)});

    // A refusal outside the tables shows the device's code after the text.
    const HeldLine again;
    // The reply code 501 is not in the message tables, so the status shows message 111 followed by
    // " 30".
    link.model.setExtendedReply(501, "S501A30");
    EXPECT_FALSE(SendAdminPassword(1, 0));
    EXPECT_TRUE(status().endsWith(GetMessage(111) + QStringLiteral(" 30"))) << status().toStdString();
}

TEST_F(IdCommandsLink, ReadNetAddressReturnsTheFirstPairsWithOrWithoutGroups)
{
    for (int groups : {0, 2, 9}) {
        ids.setExtraGroups(groups);
        uint32_t addr = 0;
        uint32_t mode = 0;
        ASSERT_TRUE(ReadNetAddress(1000, addr, mode)) << groups << " " << status().toStdString();
        EXPECT_EQ(addr, 17u);
        EXPECT_EQ(mode, 1u);
        // Reply bytes counted for each group setting: 11 with no groups, 4 per group plus 2
        // otherwise, for example 10 for 2 groups and 38 for 9.
        EXPECT_EQ(BytesDone.load(), groups ? 4u * groups + 2 : 11u);
    }
    uint32_t addr = 0;
    uint32_t mode = 0;
    ASSERT_TRUE(ReadNetAddress(70000, addr, mode));
    EXPECT_EQ(addr, 5u);
    EXPECT_EQ(mode, 2u);
    // The request carries the post's ID number, here 70000, which is how the device model finds
    // the post.
    EXPECT_EQ(ids.idRequests().back(), 70000u);
    EXPECT_TRUE(link.ui->memo.contains(QStringLiteral("----Команда <Запрос сетевого адреса> ----")));
}

TEST(IdCommandsReplies, ReadNetAddressFailuresShowTheirMessages)
{
    const HeldLine line;
    // Each body puts a non-digit where the group count, the address or the mode should be; all
    // three are expected to give message 19.
    const Bytes badGroups = DeviceEmulator::BodyReply({'0', '1', '7', '1', 'x', 'A', 'B'});
    const Bytes badAddress = DeviceEmulator::BodyReply({'0', 'x', '7', '1'});
    const Bytes badMode = DeviceEmulator::BodyReply({'0', '1', '7', 'x'});
    using K = EmulatorFault::Kind;
    struct Case {
        const char* name;
        std::optional<EmulatorFault> fault;
        uint32_t id;
        int message;
        bool ok;
    } const cases[] = {
        {"silence", EmulatorFault{K::Silence, 0, 0, {}}, 1000, 16, false},
        {"no such post", std::nullopt, 4242, 16, false},
        {"CAN", EmulatorFault{K::Replace, 0, 0, {0x18}}, 1000, 17, false},
        {"NAK", EmulatorFault{K::Replace, 0, 0, {0x15}}, 1000, 18, false},
        {"two DEL", EmulatorFault{K::LeadingDel, 2, 0, {}}, 1000, 0, true},
        {"three DEL", EmulatorFault{K::LeadingDel, 3, 0, {}}, 1000, 18, false},
        {"short body", EmulatorFault{K::Truncate, 8, 0, {}}, 1000, 19, false},
        {"bad checksum", EmulatorFault{K::BadChecksum, 0, 0, {}}, 1000, 20, false},
        {"group count no digit", EmulatorFault{K::Replace, 0, 0, badGroups}, 1000, 19, false},
        {"address no digit", EmulatorFault{K::Replace, 0, 0, badAddress}, 1000, 19, false},
        {"mode no digit", EmulatorFault{K::Replace, 0, 0, badMode}, 1000, 19, false},
        {"babble after", EmulatorFault{K::Babble, 5, 0, {}}, 1000, 0, true},
    };
    for (const Case& c : cases) {
        // A fresh line per case, so no stray byte of one reaches the next.
        IdDeviceModel ids;  // outlives the emulator's thread
        EmulatedLink link;
        ASSERT_TRUE(link.open());
        ids.install(link.emu, &link.model);
        ids.setPost(1000, 17, 1);
        if (c.fault)
            link.emu.pushFault(*c.fault);
        uint32_t addr = 99;
        uint32_t mode = 99;
        // One or two leading DEL bytes and babble after the reply are tolerated, while three DEL
        // count as a NAK (18). Silence and an unknown ID both give 16.
        EXPECT_EQ(ReadNetAddress(c.id, addr, mode), c.ok) << c.name;
        const QString status = link.ui->panel(4);
        if (c.message) {
            EXPECT_TRUE(status.endsWith(GetMessage(c.message))) << c.name << ": " << status.toStdString();
        }
        // On failure the outputs keep their prior 99, so callers' values are never overwritten by
        // a failed read.
        EXPECT_EQ(addr, c.ok ? 17u : 99u) << c.name;
    }
}

TEST_F(IdCommandsLink, ReadNetAddressTreatsAShortGroupReadAsBadFormat)
{
    ids.setExtraGroups(3);
    // 13 + 12 bytes after STX; cut inside the groups.
    link.emu.pushFault({EmulatorFault::Kind::Truncate, 1 + 11 + 5, 0, {}});
    uint32_t addr = 0;
    uint32_t mode = 0;
    EXPECT_FALSE(ReadNetAddress(1000, addr, mode));
    EXPECT_TRUE(statusIs(19)) << status().toStdString();
}

// Success shows message 37, and the device's post 1000 now holds address 33 in mode 2.
TEST_F(IdCommandsLink, SetNetAddressSendsPasswordThenAddressThenMode)
{
    AdminPassword = 123456;
    link.model.setPassword(123456);
    link.model.setIdNumber(1000);
    ASSERT_TRUE(SetNetAddress(1000, 33, 2)) << status().toStdString();
    EXPECT_TRUE(statusIs(37));
    const auto post = ids.post(1000);
    ASSERT_TRUE(post.has_value());
    EXPECT_EQ(post->address, 33u);
    EXPECT_EQ(post->mode, 2u);

    // The three requests are, in order: the password to '^', the 23-byte address frame to ']', and
    // the 'O' mode write sent to the new address 33.
    const auto requests = link.requests(3);
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].address, '^');  // the password, addressed by ID number
    EXPECT_EQ(requests[1].address, ']');
    EXPECT_EQ(requests[1].bytes.size(), 23u);
    EXPECT_EQ(requests[2].post, 33);
    EXPECT_EQ(requests[2].command, 'O');
    EXPECT_TRUE(link.ui->memo.contains(QStringLiteral("----Команда <Задать сетевой адрес> ----")));
}

TEST_F(IdCommandsLink, SetNetAddressRefusesAnAddressBeforeSendingAnything)
{
    AdminPassword = 123456;
    // 226 and 255 are refused here even though ParseNetAddress accepts 255; message 29 appears
    // before any transmission.
    for (uint32_t addr : {0u, 226u, 255u}) {
        link.ui->clear();
        EXPECT_FALSE(SetNetAddress(1000, addr, 1));
        EXPECT_TRUE(statusIs(29));
        EXPECT_FALSE(HasTransmission(*link.ui)) << addr;
    }
}

TEST_F(IdCommandsLink, SetNetAddressStopsAtARefusedPassword)
{
    AdminPassword = 111;
    link.model.setPassword(123456);
    link.model.setIdNumber(1000);
    EXPECT_FALSE(SetNetAddress(1000, 40, 1));
    // After a refused password the address stays 17 and no ID request goes out.
    EXPECT_EQ(ids.post(1000)->address, 17u);
    EXPECT_TRUE(ids.idRequests().empty());
}

// CAN gives 17, NAK gives 101 and any other byte gives 18.
TEST_F(IdCommandsLink, SetNetAddressRepliesAndARefusedModeWrite)
{
    struct Case {
        uint8_t reply;
        int message;
    } const cases[] = {{0x18, 17}, {0x15, 101}, {0x41, 18}};
    for (const Case& c : cases) {
        link.ui->clear();
        ids.setSetAddressReply(c.reply);
        EXPECT_FALSE(SetNetAddress(1000, 40, 1));
        EXPECT_TRUE(statusIs(c.message)) << status().toStdString();
    }
    ids.setSetAddressReply(0x06);
    // The mode write comes after the address change, so its refusal (36) leaves the new address 40
    // in place.
    ids.setModeWriteRefused(true);
    link.ui->clear();
    EXPECT_FALSE(SetNetAddress(1000, 40, 0));
    EXPECT_TRUE(statusIs(36)) << status().toStdString();
    EXPECT_EQ(ids.post(1000)->address, 40u);
}

TEST_F(IdCommandsLink, SetNetAddressSilenceIsNoAnswer)
{
    link.emu.pushFault({EmulatorFault::Kind::Silence, 0, 0, {}});
    EXPECT_FALSE(SetNetAddress(1000, 40, 1));
    EXPECT_TRUE(statusIs(16));
}

TEST(IdCommandsReplies, SendDensityRepliesDecideTheResult)
{
    struct Case {
        const char* name;
        uint8_t reply;
        int delBefore;
        bool silent;
        bool ok;
        int message;
    } const cases[] = {
        {"ACK", 0x06, 0, false, true, 0},    {"DEL ACK", 0x06, 1, false, true, 0},
        {"CAN", 0x18, 0, false, false, 17},  {"NAK", 0x15, 0, false, false, 101},
        {"other", 0x41, 0, false, false, 18}, {"two DEL", 0x06, 2, false, false, 18},
        {"silence", 0x06, 0, true, false, 16},
    };
    for (const Case& c : cases) {
        IdDeviceModel ids;  // outlives the emulator's thread
        EmulatedLink link;
        ASSERT_TRUE(link.open());
        ids.install(link.emu, &link.model);
        // The device records the density before it replies, so every case below sees exactly one
        // entry, refused or not.
        ids.setDensityReply(c.reply);
        if (c.delBefore)
            link.emu.pushFault({EmulatorFault::Kind::LeadingDel, c.delBefore, 0, {}});
        if (c.silent)
            link.emu.pushFault({EmulatorFault::Kind::Silence, 0, 0, {}});
        // One DEL before the ACK is accepted; two DEL fail with 18. Post 7 and 12 seconds arrive
        // as sent, with 784.5 carried as 78450.
        EXPECT_EQ(SendDensity(7, 784.5f, 12), c.ok) << c.name;
        const QString status = link.ui->panel(4);
        if (c.message) {
            EXPECT_TRUE(status.endsWith(GetMessage(c.message))) << c.name << ": " << status.toStdString();
        }
        EXPECT_EQ(PortBusy.load(), 0);
        EXPECT_TRUE(link.ui->memo.contains(QStringLiteral("----Команда <Задание плотности топлива> ----")));
        const auto d = ids.densities();
        ASSERT_EQ(d.size(), 1u) << c.name;
        EXPECT_EQ(d[0].post, 7);
        EXPECT_EQ(d[0].value, 78450);
        EXPECT_EQ(d[0].seconds, 12);
        EXPECT_TRUE(d[0].complements8);
    }
}

TEST(IdCommandsReplies, DensityIsJudgedByItsRoundedValueAtBothEnds)
{
    // -1: refused, nothing sent and no terminal heading.
    struct Case {
        float density;
        int64_t value;
    } const cases[] = {
        {-0.004f, 0},       // rounds to 0,00: sent as 000000
        {0.004f, 0},        {-0.006f, -1},      // rounds to -0,01
        {9999.994f, 999999}, {9999.996f, -1},  // rounds to 10000,00
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.density);
        IdDeviceModel ids;  // outlives the emulator's thread
        EmulatedLink link;
        ASSERT_TRUE(link.open());
        ids.install(link.emu, &link.model);
        // The range is judged after rounding to hundredths. For example, -0.004 becomes 0,00 and
        // is sent, while 9999.996 becomes 10000,00 and is refused.
        EXPECT_EQ(SendDensity(7, c.density, -1), c.value >= 0);
        EXPECT_EQ(link.ui->memo.contains(QStringLiteral("----Команда <Задание плотности топлива> ----")),
                  c.value >= 0);
        // A refusal says so; a send that was acknowledged says nothing.
        EXPECT_EQ(link.ui->panel(4).contains(QStringLiteral("не передана в ТРК")), c.value < 0)
            << link.ui->panel(4).toStdString();
        EXPECT_EQ(HasTransmission(*link.ui), c.value >= 0);
        // A known density after it: the device sees exactly what this case sent before it.
        ASSERT_TRUE(SendDensity(7, 800.0f, -1));
        const auto d = ids.densities();
        ASSERT_EQ(d.size(), c.value >= 0 ? 2u : 1u);
        if (c.value >= 0) {
            EXPECT_EQ(d[0].value, c.value);
            EXPECT_EQ(d[0].seconds, -1);
        }
        EXPECT_EQ(d.back().value, 80000);
        EXPECT_EQ(PortBusy.load(), 0);
    }
}

TEST_F(IdCommandsLink, ServiceDataThatMakesNoFrameIsRefusedUnsent)
{
    std::vector<uint8_t> big(600, 0x41);
    const struct {
        const char* name;
        const uint8_t* data;
        int n;
    } cases[] = {{"more than a frame holds", big.data(), 600}, {"a negative count", big.data(), -1},
                 {"no data behind a count", nullptr, 2}};
    for (const auto& c : cases) {
        link.ui->clear();
        // All three inputs show message 38 and write nothing: a count too large for a frame, a
        // negative count, and a null pointer with a count of 2.
        EXPECT_FALSE(SendServiceCommandData(3, c.data, c.n)) << c.name;
        EXPECT_TRUE(statusIs(38)) << c.name << ": " << status().toStdString();
        EXPECT_FALSE(HasTransmission(*link.ui)) << c.name;
    }
    // Nothing went out: the next frame is the first the device sees.
    EXPECT_TRUE(SendServiceCommand(1, 15));
    // Waiting for the request keeps the count below from racing the emulator's thread.
    ASSERT_TRUE(link.emu.waitForRequests(1, 10s));
    EXPECT_EQ(link.emu.requests().size(), 1u);
    EXPECT_EQ(ids.services().size(), 1u);
}

TEST_F(IdCommandsLink, ServiceCommandReadsNoReply)
{
    EXPECT_TRUE(SendServiceCommand(1, 15));
    ASSERT_TRUE(link.emu.waitForRequests(1, 10s));
    const auto services = ids.services();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].a, '1');
    EXPECT_EQ(services[0].data, Bytes{'?'});
    for (const QString& line : link.ui->memo)
        EXPECT_FALSE(line.contains(QStringLiteral("Прием")));

    // The ID-number request's reply waits on the line for its caller: the lowest post ID in
    // five digits.
    ASSERT_EQ(ReadFirstReplyByte(3), 0x02);
    // 13 bytes arrive; their even-index bytes hold the five ID digits and the odd ones hold the
    // inverses.
    ReceiveBytes(23, 0);
    ASSERT_EQ(BytesDone.load(), 13u);
    std::string digits;
    for (int i = 0; i < 10; i += 2)
        digits.push_back(static_cast<char>(RxBuffer[i]));
    EXPECT_EQ(digits, "01000");
}

}  // namespace
