/*
 * Tests the device-port layer: opening the serial port with the device's line settings, moving
 * bytes through the shared TxBuffer and RxBuffer, echo suppression, skipping DEL bytes before the
 * first reply byte, line-loss detection, the converter switch, keep-alive ticks, the PortBusy
 * line-ownership guard and the exchange log with its roll-over. Port, log and UI state are
 * process-wide, so the fixture clears the flags before each test and unhooks the log, tick source
 * and UI after it. Most transfers run under a HeldLine, because a transfer from a thread that does
 * not hold the line ends the program, as the LineOwnershipCheck test shows. Bytes come either from
 * a DeviceEmulator on a real port path or from ScopedMemoryIo, which feeds and captures them in
 * memory. RecordingUi collects memo lines, warnings, boxes and panel text, so assertions read what
 * the operator would see.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "link/deviceport.h"
#include "link/exchangelog.h"
#include "link/frame.h"
#include "link/messages.h"
#include "link/terminalframe.h"
#include "platform/codepage.h"
#include "support/device_emulator.h"
#include "support/file_bytes.h"
#include "support/memory_io.h"
#include "support/recording_ui.h"
#include "support/held_line.h"
#include "support/line_holder.h"

namespace {

using namespace std::chrono_literals;

// A nine-byte request shared by several tests, so TransmitBytes(9) sends exactly this frame once
// put() has copied it into TxBuffer.
const Bytes kStatusFrame = {0x7F, 0x02, 0x21, 0x5E, 0x31, 0x4E, 0x03, 0x03, 0x53};

// The time of a new log file's name, set by the test.
std::atomic<int> g_logSecond{0};
// Gives the log code a fixed clock string whose seconds come from g_logSecond, padded to two
// digits, so a test can force the next log file to get a distinct name: second 1 ends the string
// in ":01", which the roll-over test expects to see as "10 00 01" in the new file's name.
QString LogClock() { return QStringLiteral("05.03.2024 10:00:%1").arg(g_logSecond.load(), 2, 10, QLatin1Char('0')); }

// Shares one RecordingUi and one temporary log folder per test; SetUp and TearDown bracket every
// test because the link's flags and hooks are globals.
class DevicePortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Routes memo lines, warnings and boxes into this test's recorder; TearDown unhooks it
        // again so no later test writes into a destroyed recorder.
        SetLinkUi(&ui);
        LogEnabled = false;
        EchoSuppression = false;
        OpenThroughConverter = false;
        ConverterMode = false;
        // CloseDevicePort refuses to close while this is false, so tests that want that path set
        // it themselves.
        PortShownOpen = false;
    }
    void TearDown() override
    {
        LogEnabled = false;
        // Logging is switched off first, then the file is closed, and only then are the folder,
        // file name and clock cleared.
        CloseLogFile();
        SetLogDir(QString());
        SetLogFile(QString());
        SetLogClock(nullptr);
        // Closes without the PortShownOpen check, so a port a test left open never carries into
        // the next test.
        CloseDevicePortNow();
        SetTickSource(nullptr);
        SetLinkUi(nullptr);
        OpenThroughConverter = false;
        EchoSuppression = false;
    }
    // Copies the frame to offset 0 of TxBuffer, where TransmitBytes(n) takes its first n bytes.
    void put(const Bytes& frame) { std::copy(frame.begin(), frame.end(), TxBuffer); }
    // Logging on in a folder of its own, as the port dialog switches it on.
    void startLog()
    {
        ASSERT_TRUE(logDir.isValid());
        // The clock is set before the file is opened because the new file's name is built from it.
        SetLogClock(&LogClock);
        SetLogDir(logDir.path());
        LogEnabled = true;
        ASSERT_TRUE(OpenNewLogFile());
    }
    // Rebuilds the expected log text from memo lines from..to-1, each followed by CR LF;
    // memoText(0, 2), for example, is the empty line and the transmission line of one exchange.
    QString memoText(qsizetype from, qsizetype to) const
    {
        QString text;
        for (qsizetype i = from; i < to; ++i)
            text += ui.memo[i] + QStringLiteral("\r\n");
        return text;
    }

    // Each test gets its own folder, so log files of different tests never collide, and the folder
    // goes away with the fixture.
    QTemporaryDir logDir;

    RecordingUi ui;
};

TEST_F(DevicePortTest, StatusExchangeMovesExactBytesAndLogsBothLines)
{
    // Makes this thread the line's holder for the whole test, which every transfer below needs.
    const HeldLine line;
    DeviceEmulator emu;
    // The settings checked below are the ones OpenDevicePort applies itself; no test code sets
    // them.
    ASSERT_TRUE(OpenDevicePort(QString::fromStdString(emu.portPath())));
    EXPECT_EQ(DevicePortDcb.baud, 4800u);
    EXPECT_EQ(DevicePortDcb.dataBits, 7);
    EXPECT_EQ(DevicePortDcb.parity, Parity::Even);
    EXPECT_EQ(DevicePortDcb.stopBits, StopBits::Two);
    EXPECT_EQ(DevicePortTimeouts.readInterval, 200u);
    EXPECT_EQ(DevicePortTimeouts.readConstant, 400u);

    put(kStatusFrame);
    // Both the return value and BytesDone carry the count written: 9, the whole frame.
    EXPECT_EQ(TransmitBytes(9), 9);
    EXPECT_EQ(BytesDone.load(), 9u);
    // The emulator's default answer to this request is the single ACK byte, which lands at
    // RxBuffer offset 0.
    EXPECT_EQ(ReceiveBytes(1, 0), 1);
    EXPECT_EQ(RxBuffer[0], 0x06);

    // The emulator records requests on its own thread, so the test waits for the record rather
    // than assuming it is already there.
    ASSERT_TRUE(emu.waitForRequests(1, 5s));
    EXPECT_EQ(emu.requests()[0].bytes, kStatusFrame);

    // One exchange gives three memo lines: an empty separator, the time-stamped transmission with
    // each byte in hex followed by a space, and the reception.
    ASSERT_EQ(ui.memo.size(), 3);
    EXPECT_EQ(ui.memo[0], QString());
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d"));
    EXPECT_TRUE(stamp.match(ui.memo[1]).hasMatch()) << ui.memo[1].toStdString();
    EXPECT_TRUE(ui.memo[1].endsWith(QStringLiteral(">> Передача: 7F 02 21 5E 31 4E 03 03 53 ")));
    EXPECT_TRUE(ui.memo[2].endsWith(QStringLiteral(">> Прием: 06 ")));
}

TEST_F(DevicePortTest, SilenceEndsAfterTheTotalTimeoutWithABareLine)
{
    const HeldLine line;
    DeviceEmulator emu;
    emu.pushFault({EmulatorFault::Kind::Silence, 0, 0, {}});
    ASSERT_TRUE(OpenDevicePort(QString::fromStdString(emu.portPath())));
    // Shortens the port's time-outs so the silent reply gives up quickly.
    DevicePortHandle.setTimeouts({20, 1, 40, 50, 200});
    put(kStatusFrame);
    TransmitBytes(9);
    // With no reply the read returns 0 and resets BytesDone, yet the reception line is still
    // written, with nothing after its label.
    EXPECT_EQ(ReceiveBytes(1, 0), 0);
    EXPECT_EQ(BytesDone.load(), 0u);
    EXPECT_TRUE(ui.memo.last().endsWith(QStringLiteral(">> Прием: ")));
}

TEST_F(DevicePortTest, ReceiveAtAnOffsetTouchesOnlyItsBytes)
{
    const HeldLine line;
    ScopedMemoryIo io;
    // Fills RxBuffer with a marker, so any byte written outside offsets 35 to 39 shows up as a
    // changed marker.
    std::memset(RxBuffer, 0xAA, sizeof RxBuffer);
    io.feed({1, 2, 3, 4, 5, 6, 7});
    // Five bytes at offset 35: the fed values 1 to 5 land at indexes 35 to 39, so index i holds i
    // - 34.
    EXPECT_EQ(ReceiveBytes(5, 35), 5);
    for (int i = 0; i < static_cast<int>(kPortBufferSize); ++i) {
        if (i >= 35 && i <= 39)
            EXPECT_EQ(RxBuffer[i], i - 34) << i;
        else
            ASSERT_EQ(RxBuffer[i], 0xAA) << i;
    }
}

// The first reply byte skips leading DEL bytes only up to the command's allowance.
TEST_F(DevicePortTest, FirstReplyByteSkipsDelUpToTheAllowance)
{
    const HeldLine line;
    // allowance is how many leading DEL bytes may be skipped; first is the expected result, -1
    // when no byte arrives. With allowance 1 and reply DEL, DEL, ACK, the first DEL is skipped and
    // the second is returned.
    struct Case { const char* name; Bytes reply; int allowance; int first; };
    const Case cases[] = {
        {"plain ACK", {0x06}, 1, 0x06},
        {"one DEL skipped", {0x7F, 0x06}, 1, 0x06},
        {"second DEL is the byte", {0x7F, 0x7F, 0x06}, 1, 0x7F},
        {"two DEL skipped", {0x7F, 0x7F, 0x06}, 2, 0x06},
        {"no allowance", {0x7F, 0x06}, 0, 0x7F},
        {"DEL then silence", {0x7F}, 1, -1},
        {"silence", {}, 1, -1},
        {"STX starts a body", {0x7F, 0x02, 0x31}, 3, 0x02},
    };
    for (const Case& c : cases) {
        // A fresh in-memory line per case, so bytes one case leaves unread never reach the next.
        ScopedMemoryIo io;
        io.feed(c.reply);
        EXPECT_EQ(ReadFirstReplyByte(c.allowance), c.first) << c.name;
        // A byte that is returned is also left in RxBuffer[0].
        if (c.first >= 0)
            EXPECT_EQ(RxBuffer[0], c.first) << c.name;
    }
}

TEST_F(DevicePortTest, TransfersNeverGoPastTheBuffers)
{
    const HeldLine line;
    ScopedMemoryIo io;
    io.feed(Bytes(3000, 0x55));
    // Asking 2000 bytes at offset 1000 is cut to what fits in RxBuffer from that offset on; the
    // 3000 fed bytes are more than enough, so only the cut sets the count.
    EXPECT_EQ(ReceiveBytes(2000, 1000), 40);  // low 8 bits of 40
    EXPECT_EQ(BytesDone.load(), 40u);
    // An offset past the buffer's end moves no byte at all.
    EXPECT_EQ(ReceiveBytes(10, 5000), 0);
    TransmitBytes(5000);
    // A transmit that asks for more than the buffer holds sends exactly kPortBufferSize bytes.
    EXPECT_EQ(io.written.size(), kPortBufferSize);
}

TEST_F(DevicePortTest, ShortEchoLeavesTheEchoCount)
{
    const HeldLine line;
    ScopedMemoryIo io;
    // With echo suppression on, the transmit reads back what it sent: all 9 bytes go out, but
    // BytesDone reports the 8 that came back.
    EchoSuppression = true;
    io.feed(Bytes(kStatusFrame.begin(), kStatusFrame.end() - 1));  // 8 of 9 bytes come back
    put(kStatusFrame);
    TransmitBytes(9);
    EXPECT_EQ(io.written, kStatusFrame);
    EXPECT_EQ(BytesDone.load(), 8u);
    // The echo read itself is not logged.
    EXPECT_EQ(ui.memo.size(), 2);
}

TEST_F(DevicePortTest, EchoOverARealLineIsReadBackBeforeTheReply)
{
    const HeldLine line;
    DeviceEmulator emu;
    // The emulator echoes every byte, so the transmit must take the echo off the line first;
    // otherwise the next read would return the frame's first byte and not the ACK.
    emu.setEcho(true);
    EchoSuppression = true;
    ASSERT_TRUE(OpenDevicePort(QString::fromStdString(emu.portPath())));
    put(kStatusFrame);
    TransmitBytes(9);
    EXPECT_EQ(BytesDone.load(), 9u);
    EXPECT_EQ(ReceiveBytes(1, 0), 1);
    EXPECT_EQ(RxBuffer[0], 0x06);
}

TEST_F(DevicePortTest, ClosedPortMovesNothing)
{
    const HeldLine line;
    DeviceEmulator emu;
    ASSERT_TRUE(OpenDevicePort(QString::fromStdString(emu.portPath())));
    // CloseDevicePort closes only while the dialog shows the port as open.
    PortShownOpen = true;
    CloseDevicePort();
    EXPECT_FALSE(DevicePortHandle.isOpen());
    EXPECT_EQ(DevicePortHandle.fd(), -1);
    put(kStatusFrame);
    // On a closed port both directions return 0 and the emulator never gets a byte.
    EXPECT_EQ(TransmitBytes(9), 0);
    EXPECT_EQ(BytesDone.load(), 0u);
    EXPECT_EQ(ReceiveBytes(1, 0), 0);
    EXPECT_EQ(emu.received().size(), 0u);
}

TEST_F(DevicePortTest, OnlyATransferOnALineThatHasGoneCountsAsALostLine)
{
    const HeldLine line;
    // Each case opens a port, may lose the line, and then checks BytesDone and whether a watch
    // created just before the transfer saw the line go.
    const struct Case {
        const char* what;
        bool echo;  // echo suppression on, and no echo comes back
        void (*lose)(DeviceEmulator&);
        uint32_t done;  // BytesDone afterwards
        bool lost;
    } cases[] = {
        {"a live line", false, nullptr, 9, false},
        {"a missing echo", true, nullptr, 0, false},
        {"the far end hung up", false, [](DeviceEmulator& emu) { emu.hangUp(); }, 0, true},
        {"the port closed", false, [](DeviceEmulator&) { CloseDevicePortNow(); }, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceEmulator emu;
        // No reply at all, so with echo suppression on the read-back finds nothing; that is the
        // missing-echo case, on a line that is still there.
        emu.setDefaultHandler([](const EmulatedRequest&) { return EmulatedReply::None(); });
        ASSERT_TRUE(OpenDevicePort(QString::fromStdString(emu.portPath())));
        DevicePortHandle.setTimeouts({30, 0, 50, 0, 1000});
        EchoSuppression = c.echo;
        if (c.lose)
            c.lose(emu);
        const LineLossWatch watch;
        put(kStatusFrame);
        TransmitBytes(9);
        EXPECT_EQ(BytesDone.load(), c.done);
        EXPECT_EQ(watch.lost(), c.lost);
        EXPECT_FALSE(LineLossWatch().lost()) << "a watch counts only what comes while it lives";
        EchoSuppression = false;
        // Closing between cases makes each case open a fresh port on its own emulator.
        CloseDevicePortNow();
    }

    // A reply awaited in vain: silence on a live line is no loss; the end going away meanwhile is.
    for (const bool hangUp : {false, true}) {
        SCOPED_TRACE(hangUp ? "the far end hung up instead of answering" : "a silent device");
        DeviceEmulator emu;
        emu.setDefaultHandler([](const EmulatedRequest&) { return EmulatedReply::None(); });
        if (hangUp)
            emu.pushFault({EmulatorFault::Kind::HangUp, 0, 0, {}});
        ASSERT_TRUE(OpenDevicePort(QString::fromStdString(emu.portPath())));
        DevicePortHandle.setTimeouts({30, 0, 50, 0, 1000});
        put(kStatusFrame);
        TransmitBytes(9);
        // The transmit succeeds in both variants, so only the awaited reply decides whether a loss
        // is seen.
        ASSERT_EQ(BytesDone.load(), 9u);
        const LineLossWatch watch;
        EXPECT_EQ(ReceiveBytes(1, 0), 0);
        EXPECT_EQ(watch.lost(), hangUp);
        CloseDevicePortNow();
    }

    // A mover that takes no byte while the line stays (a write time-out) is no lost line either.
    ScopedMemoryIo io;
    // The in-memory line accepts no byte at all, as on a write time-out while the line is still
    // present.
    io.limitWrites(0);
    const LineLossWatch watch;
    put(kStatusFrame);
    TransmitBytes(9);
    EXPECT_EQ(BytesDone.load(), 0u);
    EXPECT_FALSE(watch.lost());
}

TEST_F(DevicePortTest, CloseIsRefusedWhileTheDialogShowsThePortClosed)
{
    DeviceEmulator emu;
    ASSERT_TRUE(OpenDevicePort(QString::fromStdString(emu.portPath())));
    // The dialog shows the port as closed, so the close below is refused; TearDown's
    // CloseDevicePortNow closes the port afterwards.
    PortShownOpen = false;
    CloseDevicePort();
    EXPECT_TRUE(DevicePortHandle.isOpen());
}

TEST_F(DevicePortTest, OpeningAMissingPortFails)
{
    SerialError err = SerialError::None;
    // The optional error out-parameter tells why opening failed.
    EXPECT_FALSE(OpenDevicePort(QStringLiteral("/dev/no-such-port-here"), &err));
    EXPECT_EQ(err, SerialError::NotFound);
    EXPECT_FALSE(DevicePortHandle.isOpen());
}

// The converter answers nothing when it switched; a byte back in either attempt means it did not.
TEST_F(DevicePortTest, ConverterStepNeedsTwoSilentAttempts)
{
    // answerOnAttempt is the attempt that gets a 0x55 back, 0 for none; the port opens only when
    // both attempts stay silent.
    struct Case { const char* name; int answerOnAttempt; bool opens; };
    const Case cases[] = {{"both silent", 0, true}, {"answer in the second", 2, false}, {"answer in the first", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.clear();
        DeviceEmulator emu;
        std::atomic<int> attempts{0};
        std::atomic<int> attemptsUnheld{0};
        // The switch frames reach the emulator as strays, bytes it does not take as requests; the
        // handler counts the attempts and records any that arrive while PortBusy is clear.
        emu.setStrayHandler([&](const Bytes&) {
            if (PortBusy.load() == 0)
                ++attemptsUnheld;
            return ++attempts == c.answerOnAttempt ? Bytes{0x55} : Bytes{};
        });
        OpenThroughConverter = true;
        EXPECT_EQ(OpenDevicePort(QString::fromStdString(emu.portPath())), c.opens);
        EXPECT_EQ(ConverterMode.load(), c.opens);
        // The operator is warned about converter mode whether the switch succeeds or not.
        ASSERT_FALSE(ui.warnings.isEmpty());
        EXPECT_TRUE(ui.warnings[0].contains(QStringLiteral("режим преобразования")));
        // The emulator keeps strays masked to 7 bits, which is the form compared here.
        const Bytes converterFrame7 = {0x72, 0x36, 0x78, 0x61, 0x5D, 0x79, 0x1F, 0x7C, 0x25};
        ASSERT_TRUE(emu.waitForStrays(1, 5s));
        EXPECT_EQ(emu.strays()[0], converterFrame7);
        // The switch is an exchange: the line is held through its attempts, and let go after.
        EXPECT_EQ(attemptsUnheld.load(), 0);
        EXPECT_EQ(PortBusy.load(), 0);
        if (c.opens) {
            EXPECT_TRUE(DevicePortHandle.isOpen());
            EXPECT_EQ(DevicePortDcb.baud, 4800u);
            // On success the keep-alive timer starts and the converter box is disabled; closing
            // clears ConverterMode and reverses both.
            EXPECT_EQ(ui.keepAliveTimer.back(), true);
            EXPECT_EQ(ui.converterBoxEnabled.back(), false);
            EXPECT_EQ(emu.strays().size(), 2u);
            CloseDevicePortNow();
            EXPECT_FALSE(ConverterMode.load());
            EXPECT_EQ(ui.keepAliveTimer.back(), false);
            EXPECT_EQ(ui.converterBoxEnabled.back(), true);
        } else {
            EXPECT_FALSE(DevicePortHandle.isOpen());
            EXPECT_TRUE(ui.panel(4).endsWith(QStringLiteral(" Не удалось перевести Зорен-531 в режим преобразования")))
                << ui.panel(4).toStdString();
            // Switching stops at the first answered attempt, so the stray count equals that
            // attempt's number, 1 or 2.
            EXPECT_EQ(static_cast<int>(emu.strays().size()), c.answerOnAttempt);
        }
    }
}

TEST_F(DevicePortTest, ConverterStepOnAMissingPortSaysSo)
{
    OpenThroughConverter = true;
    SerialError err = SerialError::None;
    EXPECT_FALSE(OpenDevicePort(QStringLiteral("/dev/no-such-port-here"), &err));
    EXPECT_EQ(err, SerialError::NotFound);  // the caller tells the operator why
    EXPECT_FALSE(ConverterMode.load());
    // A missing port fails before any switch frame is sent, and status panel 4 reports it.
    EXPECT_TRUE(ui.panel(4).endsWith(QStringLiteral(" порт невозможно открыть")));
}

TEST_F(DevicePortTest, KeepAliveSendsAfterThreeIdleSecondsOnlyWhenTheLineIsFree)
{
    ScopedMemoryIo io;
    // A fake millisecond clock that KeepAliveTick compares against LastTransmitTick.
    std::atomic<uint32_t> now{10000};
    SetTickSource([&] { return now.load(); });
    ConverterMode = true;
    LastTransmitTick = 10000;

    // 2999 ms idle sends nothing; at exactly 3000 ms one zero byte goes out and LastTransmitTick
    // moves to 13000.
    now = 12999;
    EXPECT_FALSE(KeepAliveTick());
    now = 13000;
    EXPECT_TRUE(KeepAliveTick());
    EXPECT_EQ(io.written, Bytes{0x00});
    EXPECT_EQ(LastTransmitTick.load(), 13000u);

    // Any transmission, from any thread, restarts the idle time.
    now = 15000;
    // A zero-byte transmit on another thread, which holds the line there, still moves
    // LastTransmitTick to 15000, so 17999 is only 2999 ms idle.
    std::thread([] {
        const HeldLine line;
        TransmitBytes(0);
    }).join();
    now = 17999;
    EXPECT_FALSE(KeepAliveTick());

    // A held line skips the tick.
    now = 30000;
    {
        // LineHolder holds the line from its own thread; while it does, the tick sends nothing,
        // and once it is gone the next tick sends.
        LineHolder holder;
        holder.waitUntilHolding();
        EXPECT_FALSE(KeepAliveTick());
    }
    EXPECT_TRUE(KeepAliveTick());

    // Without ConverterMode no keep-alive goes out, however long the line is idle; the two bytes
    // written are the two ticks that did send.
    ConverterMode = false;
    now = 90000;
    EXPECT_FALSE(KeepAliveTick());
    EXPECT_EQ(io.written.size(), 2u);
}

TEST_F(DevicePortTest, PortBusyWaitsForAnotherHolderAndRefusesItsOwnThread)
{
    LineHolder holder;
    holder.waitUntilHolding();
    ASSERT_TRUE(holder.owns());

    // TryOnce fails at once while another thread holds the line, whereas the default guard below
    // blocks until the line is free.
    EXPECT_FALSE(PortBusyGuard(PortBusyGuard::Mode::TryOnce).owns());
    // Releases the holder after 30 ms, letting the waiting guard take the line.
    std::thread releaser([&] { std::this_thread::sleep_for(30ms); holder.release(); });
    {
        PortBusyGuard waited;  // returns once the holder has let go
        EXPECT_TRUE(waited.owns());
        EXPECT_TRUE(PortBusyHeldByThisThread());
        PortBusyGuard nested;  // the same thread again: refused at once, never a deadlock
        EXPECT_FALSE(nested.owns());
    }
    // Both guards have ended, and PortBusy is back to 0.
    EXPECT_EQ(PortBusy.load(), 0);
    holder.join();
    releaser.join();

    // Cleared on every way out.
    try {
        // A guard destroyed during exception unwinding clears PortBusy too.
        PortBusyGuard busy;
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(PortBusy.load(), 0);
}

TEST_F(DevicePortTest, ClosingWaitsForATransferInFlight)
{
    DeviceEmulator emu;
    emu.pushFault({EmulatorFault::Kind::Silence, 0, 0, {}});
    ASSERT_TRUE(OpenDevicePort(QString::fromStdString(emu.portPath())));
    // A 300 ms read total with a silent emulator keeps the reader inside ReceiveBytes long enough
    // for the close to arrive mid-read.
    DevicePortHandle.setTimeouts({0, 0, 300, 50, 200});
    std::atomic<bool> reading{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
        const HeldLine line;
        reading = true;
        ReceiveBytes(10, 0);
    });
    while (!reading) std::this_thread::sleep_for(1ms);
    // Gives the reader time to move from setting the flag into the read itself.
    std::this_thread::sleep_for(20ms);
    CloseDevicePortNow();  // returns once the read has run to its 300 ms total
    // 280 ms leaves slack under the read's 300 ms total for clock and scheduling granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 280ms);
    EXPECT_EQ(DevicePortHandle.fd(), -1);
    reader.join();
    EXPECT_EQ(BytesDone.load(), 0u);
}

TEST_F(DevicePortTest, TransfersWriteTheirLinesToTheLog)
{
    const HeldLine line;
    startLog();
    const QString file = LogFile();
    ScopedMemoryIo io;
    put(kStatusFrame);
    // A plain exchange, one whose echo is read back before the reply, and one left unanswered.
    io.feed({0x06});
    TransmitBytes(9);
    ReceiveBytes(1, 0);
    EchoSuppression = true;
    // The echo is fed ahead of the reply, so suppression consumes the frame and the reception
    // reads the 0x15 byte.
    io.feed(kStatusFrame);
    io.feed({0x15});
    TransmitBytes(9);
    ReceiveBytes(1, 0);
    EchoSuppression = false;
    // Nothing is left fed, so this reception gets no bytes and logs a bare label.
    TransmitBytes(9);
    ReceiveBytes(1, 0);

    const QString sent = QStringLiteral(">> Передача: 7F 02 21 5E 31 4E 03 03 53 ");
    const QStringList ends = {QString(), sent, QStringLiteral(">> Прием: 06 "),
                              QString(), sent, QStringLiteral(">> Прием: 15 "),
                              QString(), sent, QStringLiteral(">> Прием: ")};
    // Three exchanges of three lines each give nine memo lines.
    ASSERT_EQ(ui.memo.size(), ends.size());
    for (int i = 0; i < ends.size(); ++i) {
        if (ends[i].isEmpty())
            EXPECT_EQ(ui.memo[i], QString()) << i;
        else
            EXPECT_TRUE(ui.memo[i].endsWith(ends[i])) << i << ": " << ui.memo[i].toStdString();
    }
    // The log holds the terminal's lines, each ended by CR LF: an empty line before every
    // transmission, none before a reception, and the echo nowhere.
    EXPECT_EQ(ReadAll(file), ToCp1251(memoText(0, 9)));
}

TEST_F(DevicePortTest, RollOverInTheMiddleOfAnExchange)
{
    const HeldLine line;
    g_logSecond = 0;
    startLog();
    const QString first = LogFile();
    // Just short of the limit: the transmission's line takes the file past it.
    ASSERT_TRUE(QFile(first).resize(kLogRollOverSize - 10));
    ScopedMemoryIo io;
    io.feed({0x06});
    put(kStatusFrame);
    // The second changes before the transfer, so the file opened by the roll-over gets a name
    // distinct from the first.
    g_logSecond = 1;
    TransmitBytes(9);
    ReceiveBytes(1, 0);
    ASSERT_EQ(ui.memo.size(), 3);

    const QString second = LogFile();
    EXPECT_NE(second, first);
    EXPECT_TRUE(second.endsWith(QStringLiteral("vizi_log (05.03.2024 10 00 01).txt"))) << second.toStdString();
    const QByteArray sent = ToCp1251(memoText(0, 2));
    const QByteArray firstBytes = ReadAll(first);
    // The line that crosses the limit still goes whole into the first file, which grows by exactly
    // the empty line plus the transmission line; only the reception line starts the new file.
    EXPECT_EQ(firstBytes.size(), kLogRollOverSize - 10 + sent.size());
    EXPECT_TRUE(firstBytes.endsWith(sent));
    EXPECT_EQ(ReadAll(second), ToCp1251(memoText(2, 3)));
    // Rolling over leaves logging switched on.
    EXPECT_TRUE(LogEnabled);
}

// ---- The line's one owner -------------------------------------------------------------------

// The test programs switch the line-ownership check on: a transfer, a purge or a command
// heading by a thread that does not hold the line ends the program, naming what did it; a box
// opened while holding it as well.
TEST(LineOwnershipCheck, EveryUseOfTheLineWithoutItEndsTheProgramNamingTheFunction)
{
    // Each death statement re-runs the test binary; the threadsafe style is used because these
    // tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(LineOwnershipCheckOn());
    ScopedMemoryIo io;
    // Transfers on a route of their own are named by it.
    static const TransferRoute route{"RoutedTransmit", "RoutedReceive", false, [](const QString&, bool) {}};
    struct Case {
        const char* function;
        void (*call)();
    };
    const Case cases[] = {
        {"TransmitBytes", [] { TransmitBytes(1); }},
        {"ReceiveBytes", [] { ReceiveBytes(1, 0); }},
        {"RoutedTransmit", [] { TransmitBytes(route, 1); }},
        {"RoutedReceive", [] { ReceiveBytes(route, 1, 0); }},
        {"PurgePort", [] { PurgePort(); }},
        {"PollTransmitBytes", [] { ActiveDeviceIo("PollTransmitBytes").write(TxBuffer, 1); }},
        {"PollReceiveBytes", [] { ActiveDeviceIo("PollReceiveBytes").read(RxBuffer, 1); }},
        {"AddTerminalLine", [] { AddTerminalLine(QStringLiteral("---- heading ----")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // EXPECT_DEATH takes this as a regular expression; the names hold no special characters,
        // so it matches literally.
        const std::string says = std::string(c.function) + " called by a thread that does not hold the device line";
        // Free, and held by another thread.
        EXPECT_DEATH(c.call(), says);
        // Here another thread holds the line, so a held line alone is not enough; the caller
        // itself must hold it.
        EXPECT_DEATH(
            {
                LineHolder holder;
                holder.waitUntilHolding();
                c.call();
            },
            says);
        // Held by the calling thread: it runs.
        const HeldLine line;
        // Outside EXPECT_DEATH the call runs in this process, under this thread's hold.
        c.call();
    }
    // The reverse rule: RequireLineFree ends the program when the caller holds the line, and
    // passes once the line is free.
    EXPECT_DEATH(
        {
            const HeldLine line;
            RequireLineFree("a box opened");
        },
        "a box opened while the calling thread holds the device line");
    RequireLineFree("a box opened");
}

// A box of the link asked for under the line waits until the line is let go; one asked for
// with the line free comes at once.
TEST(LinkBoxes, ABoxAskedForUnderTheLineComesOnceTheLineIsLetGo)
{
    EnsureMessageTable();
    RecordingUi ui;
    SetLinkUi(&ui);
    {
        // While this thread holds PortBusy, boxes are held back: the status text reaches panel 4
        // at once, but no box appears until release, and then they come in the order asked for.
        PortBusyGuard line;
        ShowStatusMessage(221);
        ShowMessageBox(43, QString());
        EXPECT_TRUE(ui.boxes.isEmpty());
        EXPECT_TRUE(ui.panel(4).endsWith(GetMessage(221)));  // the status text at once
        // release() lets go before the guard's scope ends, and that is when the held-back boxes
        // appear.
        line.release();
        EXPECT_EQ(ui.boxes, (QStringList{GetMessage(221), GetMessage(43)}));
    }
    // A holder that ends by an exception shows them too.
    ui.clear();
    try {
        PortBusyGuard line;
        ShowStatusMessage(222);
        throw 1;
    } catch (int) {
    }
    // Unwinding the guard during an exception shows the held-back box as well.
    EXPECT_EQ(ui.boxes, QStringList{GetMessage(222)});
    ui.clear();
    // With the line free, the status message's box appears at once.
    ShowStatusMessage(108);
    EXPECT_EQ(ui.boxes, QStringList{GetMessage(108)});
    EXPECT_EQ(PortBusy.load(), 0);
    // Unhooks the recorder before it is destroyed at the end of the test.
    SetLinkUi(nullptr);
}

}  // namespace
