#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dispensing/statusdecode.h"
#include "link/messages.h"

namespace {

constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kStale = 0x35;  // '5': left over from an earlier reply

// A reply body as it stands in RxBuffer: character pairs, ETX, ETX, checksum. The buffer
// behind it is filled with stale digits, which the decoders must not take for characters.
struct Body {
    std::vector<uint8_t> bytes;
    uint32_t received = 0;
};

Body Reply(const std::string& chars, bool withEnd = true)
{
    Body b;
    b.bytes.assign(128, kStale);
    size_t i = 0;
    for (char c : chars) {
        b.bytes[i++] = static_cast<uint8_t>(c);
        b.bytes[i++] = static_cast<uint8_t>(c ^ 0x7F);
    }
    if (withEnd) {
        b.bytes[i++] = kEtx;
        b.bytes[i++] = kEtx;
        b.bytes[i++] = 0x40;
    }
    b.received = static_cast<uint32_t>(i);
    return b;
}

class StatusDecode : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureMessageTable(); }
};

TEST_F(StatusDecode, StatusRepliesOfEachLayout)
{
    struct Case {
        std::string chars;
        DispensingState state;
        int flagsA, flagsB;
        bool hasError;
        int code;
        char doseResult;
    };
    const Case cases[] = {
        {"000", DispensingState::ButtonReleased, 0, 0, false, 0, '0'},
        {"1;0", DispensingState::ButtonPressed, 11, 0, false, 0, '0'},
        {"2<0", DispensingState::Sanctioned, 12, 0, false, 0, '0'},
        {"3<1", DispensingState::Dispensing, 12, 1, false, 0, '0'},
        {"3?605", DispensingState::Dispensing, 15, 6, false, 0, '0'},  // bit 3 clear: no code read
        {"30805", DispensingState::Dispensing, 0, 8, true, 5, '0'},
        {"40000", DispensingState::Finished, 0, 0, false, 0, '0'},
        {"4108816", DispensingState::Finished, 8, 8, true, 16, '1'},
        {"7;8", DispensingState::Unknown, 11, 8, false, 0, '0'},  // error bit, but no code in the reply
        {"A0812", DispensingState::Unknown, 0, 8, true, 12, '0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chars);
        const Body b = Reply(c.chars);
        StatusReply r;
        ASSERT_TRUE(DecodeStatusReply(b.bytes.data(), b.received, &r));
        EXPECT_EQ(r.characters, static_cast<int>(c.chars.size()));
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.flagsA, c.flagsA);
        EXPECT_EQ(r.flagsB, c.flagsB);
        EXPECT_EQ(r.hasErrorCode, c.hasError);
        if (c.hasError) {
            EXPECT_EQ(r.errorCode, c.code);
        }
        if (c.state == DispensingState::Finished) {
            EXPECT_EQ(r.doseResult, c.doseResult);
        }
    }
}

TEST_F(StatusDecode, ShortOrBrokenStatusRepliesHoldNothingOrOnlyWhatCame)
{
    // No ETX pair among the bytes received: the stale bytes beyond them are no reply.
    const Body open = Reply("30805", false);
    StatusReply r;
    EXPECT_FALSE(DecodeStatusReply(open.bytes.data(), open.received, &r));
    // An empty body.
    const Body empty = Reply("");
    EXPECT_FALSE(DecodeStatusReply(empty.bytes.data(), empty.received, &r));
    // A state-'4' reply of three characters has no flags in it: they count as clear, and the
    // stale bytes after it are not read as flags.
    const Body shortFinished = Reply("410");
    ASSERT_TRUE(DecodeStatusReply(shortFinished.bytes.data(), shortFinished.received, &r));
    EXPECT_EQ(r.state, DispensingState::Finished);
    EXPECT_EQ(r.flagsA, 0);
    EXPECT_EQ(r.flagsB, 0);
    EXPECT_FALSE(r.hasErrorCode);
    // The error code's second digit past the end of the reply: no code.
    const Body oneDigit = Reply("3081");
    ASSERT_TRUE(DecodeStatusReply(oneDigit.bytes.data(), oneDigit.received, &r));
    EXPECT_FALSE(r.hasErrorCode);
    // An error code of characters that are no digits makes the reply bad.
    for (const char* chars : {"308:5", "3080 ", "410880A"}) {
        const Body bad = Reply(chars);
        EXPECT_FALSE(DecodeStatusReply(bad.bytes.data(), bad.received, &r)) << chars;
    }
}

TEST_F(StatusDecode, FullDataRepliesOfEachLength)
{
    const std::string volume = "01250", filler = "00000000000", mass = "00937";
    struct Case {
        std::string chars;
        int32_t volume, mass;
        bool hasMass;
        int characters;
    };
    const Case cases[] = {
        {volume + filler, 1250, 0, false, 16},
        {volume + filler + mass, 1250, 937, true, 21},
        {volume + filler + mass + "12", 1201250, 937, true, 23},
        {volume + filler + mass + "1203", 1201250, 300937, true, 25},
        {"99999" + filler + "99999" + "9999", 9999999, 9999999, true, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chars);
        const Body b = Reply(c.chars);
        DispensingData d;
        ASSERT_TRUE(DecodeDispensingData(b.bytes.data(), b.received, &d));
        EXPECT_EQ(d.volume, c.volume);
        EXPECT_EQ(d.mass, c.mass);
        EXPECT_EQ(d.hasMass, c.hasMass);
        EXPECT_EQ(d.characters, c.characters);
    }
}

TEST_F(StatusDecode, FullDataReadsOnlyWhatCameAndOnlyDigits)
{
    const std::string head = "01250" + std::string(11, '0') + "00937";
    DispensingData d;
    // The high digits broke off after the first of them: they count as absent, and so do
    // the stale bytes behind.
    Body cut = Reply(head + "1", false);
    ASSERT_TRUE(DecodeDispensingData(cut.bytes.data(), cut.received, &d));
    EXPECT_EQ(d.volume, 1250);
    EXPECT_FALSE(d.hasVolumeHigh);
    // The mass high digits are looked at only after the volume's.
    Body massOnly = Reply(head + "12", false);
    massOnly.bytes[massOnly.received] = '7';  // stale, not received
    ASSERT_TRUE(DecodeDispensingData(massOnly.bytes.data(), massOnly.received, &d));
    EXPECT_EQ(d.volume, 1201250);
    EXPECT_FALSE(d.hasMassHigh);
    EXPECT_EQ(d.mass, 937);
    // A number field that holds something else than digits is refused whole.
    for (const std::string& bad : {std::string("0125:") + std::string(11, '0'), head.substr(0, 16) + "00 37",
                                   head + "1:"}) {
        SCOPED_TRACE(bad);
        const Body b = Reply(bad);
        EXPECT_FALSE(DecodeDispensingData(b.bytes.data(), b.received, &d));
    }
    // The volume not received whole.
    const Body shortVolume = Reply("012", false);
    EXPECT_FALSE(DecodeDispensingData(shortVolume.bytes.data(), shortVolume.received, &d));
}

TEST_F(StatusDecode, TextsOfStatesErrorsAndResults)
{
    EXPECT_EQ(StateText(DispensingState::ButtonReleased), QStringLiteral("Кнопка Пуск отпущена"));
    EXPECT_EQ(StateText(DispensingState::Finished), QStringLiteral("Отпуск топлива закончен"));
    EXPECT_EQ(StateText(DispensingState::Unknown), QStringLiteral("Неизвестное состояние"));
    EXPECT_EQ(DoseResultText('0'), QStringLiteral("Отпущенная доза меньше или соответствует заданной"));
    EXPECT_EQ(DoseResultText('7'), QStringLiteral("Перелив (или несанкционированный отпуск)"));
    EXPECT_EQ(ErrorCodeText(16), QStringLiteral("Отсутствуют или повреждены коэффициенты калибровки АЦП"));
    EXPECT_EQ(ErrorCodeText(20), QStringLiteral("Отсутствует cвязь с массомером"));
    EXPECT_EQ(ErrorCodeText(5), QStringLiteral("Error 5"));

    DoseButtons b;
    ASSERT_TRUE(DoseButtonsFor(DispensingState::Sanctioned, &b));
    EXPECT_FALSE(b.dose);
    EXPECT_TRUE(b.abort);
    EXPECT_FALSE(b.resume);
    EXPECT_FALSE(b.finish);
    ASSERT_TRUE(DoseButtonsFor(DispensingState::Finished, &b));
    EXPECT_TRUE(b.resume && b.finish && !b.dose && !b.abort);
    EXPECT_FALSE(DoseButtonsFor(DispensingState::Unknown, &b));
}

}  // namespace
