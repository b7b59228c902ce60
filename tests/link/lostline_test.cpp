// The link's command functions tell a line that went away during their exchange as the line's
// own failure ("Ошибка записи", 23), whichever of their requests it met, and never as a silent
// device, a refusal or a bad reply; a device that merely stays silent keeps its own message.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/adminpassword.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/frame.h"
#include "link/idcommands.h"
#include "link/messages.h"
#include "link/textprotocol.h"
#include "link/waitack.h"
#include "support/device_model.h"
#include "support/held_line.h"
#include "support/id_device_model.h"
#include "support/line_loss.h"
#include "support/recording_ui.h"

namespace {

using Kind = EmulatorFault::Kind;

struct Command {
    const char* name;
    int requests;  // the requests of a whole exchange
    int silent;    // what a device silent at the first request makes of it
    // Runs the command holding the line as its callers do; the result it returns, or what it
    // showed for a command that returns none.
    std::function<int(EmulatedLink&)> call;
    bool shows = true;  // false: it leaves its result to the caller to show
};

int Shown(const EmulatedLink& link)
{
    const QString panel = link.ui->panel(4);
    for (int id : {kResultWriteError, kResultNoAnswer, kResultRefused, kResultReadError, kResultBadData,
                   kResultChecksumMismatch, kResultBadReply, 36, 37, 24})
        if (panel.endsWith(QLatin1Char(' ') + GetMessage(id)))
            return id;
    return 0;
}

int Held(const std::function<int()>& exchange)
{
    const HeldLine line;
    return exchange();
}

const std::vector<Command>& Commands()
{
    static const std::vector<Command> commands = {
        {"SendCmd", 1, kResultNoAnswer, [](EmulatedLink&) { return Held([] { return SendCmd(1, 'O', 0x32, 1, 3); }); }},
        {"SendTextCmd", 1, kResultNoAnswer,
         [](EmulatedLink&) { return Held([] { return SendTextCmd(1, 'T', 0, QStringLiteral("12,5")); }); }},
        {"SendQueryCmd", 1, kResultNoAnswer,
         [](EmulatedLink& link) {
             Held([] { return SendQueryCmd(1, '1', 40) ? 0 : 1; });
             return Shown(link);
         }},
        {"ReadParamBin", 1, kResultNoAnswer,
         [](EmulatedLink&) {
             uint64_t value = 0;
             uint8_t digits = 0;
             return Held([&] { return ReadParamBin(1, 0x32, value, digits, true); });
         }},
        {"ReadParamValue (text)", 1, kResultNoAnswer,
         [](EmulatedLink&) {
             QString text;
             return Held([&] { return ReadParamValue(1, 323, text); });
         },
         false},
        {"WriteParamText", 1, kResultNoAnswer,
         [](EmulatedLink&) {
             int err = 0;
             Held([&] { return WriteParamText(1, 323, QStringLiteral("5"), err) ? 0 : 1; });
             return err;
         },
         false},
        {"EnsureDevice", 1, kResultNoAnswer,
         [](EmulatedLink& link) {
             DeviceProtocolState = kProtocolUnknown;
             Held([] { return EnsureDevice(1, false) ? 0 : 1; });
             return Shown(link);
         }},
        {"SendAdminPassword", 1, kResultNoAnswer,
         [](EmulatedLink& link) {
             Held([] { return SendAdminPassword(1, 0) ? 0 : 1; });
             return Shown(link);
         }},
        {"ReadSupportedParams", 2, kResultNoAnswer,
         [](EmulatedLink& link) {
             static uint8_t bitmap[kSupportedBitmapSize];
             Held([] { return ReadSupportedParams(1, bitmap) ? 0 : 1; });
             return Shown(link);
         }},
        {"WaitAck", 1, kResultNoAnswer,
         [](EmulatedLink& link) {
             Held([] { return SendFrame(BuildParamWriteFrame(1, 0x32, 1, 3)) == 0 && WaitAck() ? 0 : 1; });
             return Shown(link);
         }},
        {"ReadNetAddress", 1, kResultNoAnswer,
         [](EmulatedLink& link) {
             uint32_t addr = 0;
             uint32_t mode = 0;
             Held([&] { return ReadNetAddress(1000, addr, mode) ? 0 : 1; });
             return Shown(link);
         }},
        // The password, the address by ID number, the working mode at the new address.
        {"SetNetAddress", 3, kResultNoAnswer,
         [](EmulatedLink& link) {
             Held([] { return SetNetAddress(1000, 5, 1) ? 0 : 1; });
             return Shown(link);
         }},
        {"SendDensity", 1, kResultNoAnswer,
         [](EmulatedLink& link) {
             SendDensity(1, 780.5f, -1);  // takes the line itself
             return Shown(link);
         }},
    };
    return commands;
}

// One device per row: the model, the posts by ID number, the known password.
struct Row {
    IdDeviceModel ids;  // before the link, so it outlives the emulator's thread
    EmulatedLink link;
    Row()
    {
        ids.install(link.emu, &link.model);
        ids.setPost(1000, 17, 1);
        link.model.setExtended(323, "A5");
        link.model.setPassword(123456);
        AdminPassword = 123456;
    }
    ~Row() { AdminPassword = -1; }
};

TEST(LostLine, EveryCommandEndsWithTheLinesFailureAtEachOfItsRequests)
{
    for (const Command& c : Commands()) {
        for (int k = 1; k <= c.requests; ++k) {
            SCOPED_TRACE(std::string(c.name) + ", the line gone at request " + std::to_string(k));
            Row row;
            ASSERT_TRUE(row.link.open());
            HangUpAtRequest(row.link.emu, k);
            EXPECT_EQ(c.call(row.link), kResultWriteError);
            EXPECT_EQ(Shown(row.link), c.shows ? kResultWriteError : 0) << row.link.ui->panel(4).toStdString();
        }
    }
}

TEST(LostLine, ASilentDeviceKeepsEachCommandsOwnMessage)
{
    for (const Command& c : Commands()) {
        SCOPED_TRACE(c.name);
        Row row;
        ASSERT_TRUE(row.link.open());
        DevicePortHandle.setTimeouts({30, 0, 100, 0, 1000});
        row.link.emu.pushFault({Kind::Silence, 0, 0, {}});
        EXPECT_EQ(c.call(row.link), c.silent);
        EXPECT_EQ(Shown(row.link), c.shows ? c.silent : 0) << row.link.ui->panel(4).toStdString();
    }
}

// A watch counts only the transfers made while it lives: a failure before the line went stays
// the device's, and only a result that names the line is the line's failure.
TEST(LostLine, OnlyALossWithinTheExchangeMakesItsFailureTheLines)
{
    Row row;
    ASSERT_TRUE(row.link.open());
    DevicePortHandle.setTimeouts({30, 0, 100, 0, 1000});
    row.link.emu.pushFault({Kind::Silence, 0, 0, {}});
    const HeldLine line;
    const LineLossWatch before;
    EXPECT_EQ(SendCmd(1, 'O', 0x32, 1, 3), kResultNoAnswer);
    EXPECT_FALSE(before.lost());
    EXPECT_EQ(LineFailureOr(before, kResultNoAnswer), kResultNoAnswer);
    row.link.emu.hangUp();
    EXPECT_EQ(SendCmd(1, 'O', 0x32, 1, 3), kResultWriteError);
    EXPECT_TRUE(before.lost());
    EXPECT_EQ(LineFailureOr(before, kResultNoAnswer), kResultWriteError);
    EXPECT_EQ(LineFailureOr(LineLossWatch(), kResultNoAnswer), kResultNoAnswer);
    EXPECT_TRUE(IsLineFailure(kResultWriteError));
    EXPECT_FALSE(IsLineFailure(kResultNoAnswer));
}

}  // namespace
