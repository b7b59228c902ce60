// The device's own time-outs (200 ms of silence, 50 ms a byte plus 400 ms in all) end to end:
// a silent device and the wait that follows a text reply's checksum. The lower bounds are
// exact, the upper ones loose. Sanitizers slow everything, so only the normal build has this.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "link/textprotocol.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/recording_ui.h"
#include "support/held_line.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

Millis Between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<Millis>(to - from);
}

TEST(DeviceWaits, SilentDeviceEndsTheExchangeAtTheFirstByteTotal)
{
    const HeldLine line;
    EmulatedLink link;
    ASSERT_TRUE(link.open());
    ASSERT_TRUE(DevicePortHandle.setTimeouts(DeviceTimeouts()));
    link.emu.pushFault({EmulatorFault::Kind::Silence, 0, 0, {}});

    const auto start = Clock::now();
    EXPECT_EQ(SendCmd(1, 'O', 0x32, 1, 3), 16);
    const Millis took = Between(start, Clock::now());
    EXPECT_TRUE(link.ui->panel(4).endsWith(GetMessage(16)));
    ASSERT_EQ(link.requests(1).size(), 1u);
    // One byte asked: 50 ms for it and 400 ms in all; the 200 ms of silence count only once a
    // byte has come.
    EXPECT_GE(took, Millis(450));
    EXPECT_LT(took, Millis(450 + 1500));
}

TEST(DeviceWaits, TextReadEndsTheSilenceAfterTheChecksum)
{
    const HeldLine line;
    EmulatedLink link;
    ASSERT_TRUE(link.open());
    ASSERT_TRUE(DevicePortHandle.setTimeouts(DeviceTimeouts()));
    link.model.setExtended(750, "A125D1");
    // The moment the reply is handed to the line: its checksum is its last byte.
    std::atomic<Clock::time_point> replied{Clock::time_point::max()};
    link.emu.setHandler('L', [&](const EmulatedRequest& request) {
        EmulatedReply reply = link.model.handle(request);
        replied = Clock::now();
        return reply;
    });

    QString out;
    int err = -1;
    const auto start = Clock::now();
    EXPECT_TRUE(ReadParamText(1, 750, out, err));
    const auto end = Clock::now();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(out, QStringLiteral("12.5"));
    ASSERT_LT(replied.load(), end);
    // The reply is read pair by pair until a read brings fewer than two bytes: that last read
    // holds the checksum alone and ends after the 200 ms of silence, well before its own total
    // of 50 x 2 + 400 ms.
    const Millis afterChecksum = Between(replied.load(), end);
    EXPECT_GE(afterChecksum, Millis(200));
    EXPECT_LT(afterChecksum, Millis(450));
    EXPECT_LT(Between(start, end), Millis(200 + 1500));
}

}  // namespace
