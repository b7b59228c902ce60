#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/deviceport.h"
#include "link/frame.h"
#include "link/messages.h"
#include "link/waitack.h"
#include "support/bycode_device_model.h"
#include "support/device_model.h"
#include "support/recording_ui.h"
#include "support/held_line.h"

namespace {

constexpr uint8_t DEL = 0x7F;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;

// The answer to a classic write sent by its caller, as the device gives it, against what
// WaitAck makes of it: the result, the status message (0: none) and whether the warning
// window came up.
TEST(WaitAck, Outcomes)
{
    const HeldLine line;
    struct Case {
        const char* name;
        Bytes answer;
        bool result;
        int shown;
        bool warning;
    };
    const Case cases[] = {
        {"ACK", {ACK}, true, 0, false},
        {"DEL, ACK", {DEL, ACK}, true, 0, false},
        {"DEL, DEL, ACK", {DEL, DEL, ACK}, true, 0, false},
        {"three DELs", {DEL, DEL, DEL}, false, 18, true},
        {"three DELs, then ACK", {DEL, DEL, DEL, ACK}, false, 18, true},
        {"NAK", {NAK}, false, 101, false},
        {"DEL, NAK", {DEL, NAK}, false, 101, false},
        {"CAN", {CAN}, false, 17, false},
        {"DEL, DEL, CAN", {DEL, DEL, CAN}, false, 17, false},
        {"silence", {}, false, 16, false},
        {"DEL, then silence", {DEL}, false, 16, false},
        {"DEL, DEL, then silence", {DEL, DEL}, false, 16, false},
        {"a reply body", DeviceEmulator::BodyReply({0x31, '5'}), false, 18, true},
        {"a stray letter", {'A'}, false, 18, true},
        {"ACK with noise behind", {ACK, 0x5A, 0x5A, 0x5A}, true, 0, false},
    };
    for (const auto& c : cases) {
        ByCodeDeviceModel device;  // before the link, so it outlives the emulator's thread
        EmulatedLink link;
        ASSERT_TRUE(link.open());
        device.install(link.emu, &link.model);
        device.pushWriteReply(c.answer);

        const size_t length = BuildParamWriteFrame(1, 0x31, 1, 5);
        ASSERT_EQ(SendFrame(length), 0) << c.name;
        EXPECT_EQ(WaitAck(), c.result) << c.name;
        if (c.shown == 0)
            EXPECT_TRUE(link.ui->panel(4).isNull()) << c.name << ": " << link.ui->panel(4).toStdString();
        else
            EXPECT_TRUE(link.ui->panel(4).endsWith(QLatin1Char(' ') + GetMessage(c.shown)))
                << c.name << ": expected " << c.shown << ", shown " << link.ui->panel(4).toStdString();
        EXPECT_EQ(!link.ui->warnings.isEmpty(), c.warning) << c.name;

        const auto writes = device.writes();
        ASSERT_EQ(writes.size(), 1u) << c.name;
        EXPECT_EQ(writes[0].code, 0x31) << c.name;
        EXPECT_EQ(writes[0].digits, "5") << c.name;
    }
}

// Without a scripted answer the device judges the write itself: a code it holds takes the
// value, an unknown one is refused.
TEST(WaitAck, TheDeviceStoresWhatItAcknowledges)
{
    const HeldLine line;
    ByCodeDeviceModel device;
    EmulatedLink link;
    ASSERT_TRUE(link.open());
    device.install(link.emu, &link.model);

    ASSERT_EQ(SendFrame(BuildParamWriteFrame(1, 0x39, 5, 1234)), 0);
    EXPECT_TRUE(WaitAck());
    EXPECT_EQ(link.model.classic(0x39), std::optional<std::string>("01234"));

    ASSERT_EQ(SendFrame(BuildParamWriteFrame(1, 0x70, 2, 12)), 0);
    EXPECT_FALSE(WaitAck());
    EXPECT_TRUE(link.ui->panel(4).endsWith(GetMessage(101)));
}

}  // namespace
