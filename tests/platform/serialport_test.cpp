// The serial port over a pseudo-terminal pair: the port opens the slave side, the test
// plays the far end of the line on the master.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/serialport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Bounds a wait for something that must happen; only a fault ever reaches it.
constexpr auto kGenerous = std::chrono::seconds(30);

int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<Millis>(Clock::now() - start).count();
}

class Pty {
public:
    Pty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        char name[128] = {};
        if (ptsname_r(master_, name, sizeof name) != 0)
            return;
        slave_ = name;
        termios tio {};
        tcgetattr(master_, &tio);
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
    }
    ~Pty()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0 && !slave_.empty(); }
    const std::string& slavePath() const { return slave_; }

    void send(const Bytes& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n < 0 && errno != EINTR)
                break;
        }
    }

    // Whatever arrives until `count` bytes are in or `limit` has passed.
    Bytes receive(size_t count, std::chrono::milliseconds limit = kGenerous)
    {
        Bytes out;
        const auto end = Clock::now() + limit;
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<Millis>(end - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            uint8_t chunk[4096];
            const ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, count - out.size()));
            if (n > 0)
                out.insert(out.end(), chunk, chunk + n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                break;
        }
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
};

LineSettings Plain()
{
    LineSettings s;
    s.baud = 9600;
    s.dataBits = 8;
    s.parity = Parity::None;
    s.stopBits = StopBits::One;
    return s;
}

// The device line: 4800 baud, 7 data bits, even parity, 2 stop bits, DTR on, RTS toggled.
LineSettings DeviceLine()
{
    LineSettings s;
    EXPECT_TRUE(ParseLineSettings("baud=4800 parity=E data=7 stop=2", &s));
    s.dtr = DtrControl::Enable;
    s.rts = RtsControl::Toggle;
    return s;
}

int InputQueued(int fd)
{
    int n = -1;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// For conditions no descriptor signals (a queue that another thread empties).
template <typename Pred>
bool WaitUntil(Pred pred)
{
    const auto end = Clock::now() + kGenerous;
    while (!pred()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(Millis(1));
    }
    return true;
}

bool WaitForInput(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kGenerous).count())) == 1;
}

struct ReadResult {
    Bytes bytes;
    int64_t ms = 0;
};

std::future<ReadResult> StartRead(SerialPort& port, size_t count)
{
    return std::async(std::launch::async, [&port, count] {
        ReadResult r;
        r.bytes.resize(count);
        const auto start = Clock::now();
        r.bytes.resize(port.read(r.bytes.data(), count));
        r.ms = MsSince(start);
        return r;
    });
}

// The read's result; a read that does not end is a failure, released by filling its count.
ReadResult Finish(std::future<ReadResult>& reader, Pty& pty, size_t count)
{
    if (reader.wait_for(kGenerous) != std::future_status::ready) {
        ADD_FAILURE() << "the read did not end";
        pty.send(Bytes(count, 0xEE));
    }
    return reader.get();
}

#define ASSERT_OPENS(port, pty, settings, timeouts)                                         \
    do {                                                                                    \
        ASSERT_TRUE((pty).ok());                                                            \
        SerialError openError = SerialError::None;                                          \
        ASSERT_TRUE((port).open((pty).slavePath(), (settings), (timeouts), &openError))     \
            << "error " << static_cast<int>(openError);                                     \
    } while (0)

TEST(LineSettingsText, ReadsFieldsAndRefusesWhatItDoesNotKnow)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t baud;
        int data;
        Parity parity;
        StopBits stop;
    };
    // Unnamed fields keep the starting values 1200 / 6 / Odd / Two.
    const Case cases[] = {
        {"baud=4800 parity=E data=7 stop=2", true, 4800, 7, Parity::Even, StopBits::Two},
        {"baud=9600 parity=N data=8 stop=1", true, 9600, 8, Parity::None, StopBits::One},
        {"BAUD=19200 Parity=m DATA=5 Stop=1.5", true, 19200, 5, Parity::Mark, StopBits::OneAndHalf},
        {"  parity=s\tbaud=14400  ", true, 14400, 6, Parity::Space, StopBits::Two},
        {"data=8", true, 1200, 8, Parity::Odd, StopBits::Two},
        {"", false, 0, 0, Parity::None, StopBits::One},
        {"baud=96", false, 0, 0, Parity::None, StopBits::One},  // shorthand, not a rate
        {"baud=0", false, 0, 0, Parity::None, StopBits::One},
        {"baud=48OO", false, 0, 0, Parity::None, StopBits::One},
        {"baud=-4800", false, 0, 0, Parity::None, StopBits::One},
        {"baud=99999999999", false, 0, 0, Parity::None, StopBits::One},
        {"baud=", false, 0, 0, Parity::None, StopBits::One},
        {"parity=X", false, 0, 0, Parity::None, StopBits::One},
        {"parity=even", false, 0, 0, Parity::None, StopBits::One},
        {"data=4", false, 0, 0, Parity::None, StopBits::One},
        {"data=9", false, 0, 0, Parity::None, StopBits::One},
        {"stop=3", false, 0, 0, Parity::None, StopBits::One},
        {"stop=1.", false, 0, 0, Parity::None, StopBits::One},
        {"baud=4800 xon=on", false, 0, 0, Parity::None, StopBits::One},
        {"baud 4800", false, 0, 0, Parity::None, StopBits::One},
        {"=4800", false, 0, 0, Parity::None, StopBits::One},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LineSettings s;
        s.baud = 1200;
        s.dataBits = 6;
        s.parity = Parity::Odd;
        s.stopBits = StopBits::Two;
        const LineSettings before = s;
        ASSERT_EQ(ParseLineSettings(c.text, &s), c.ok);
        if (c.ok) {
            EXPECT_EQ(s.baud, c.baud);
            EXPECT_EQ(s.dataBits, c.data);
            EXPECT_EQ(s.parity, c.parity);
            EXPECT_EQ(s.stopBits, c.stop);
        } else {  // a refused text changes nothing
            EXPECT_EQ(s.baud, before.baud);
            EXPECT_EQ(s.dataBits, before.dataBits);
            EXPECT_EQ(s.parity, before.parity);
            EXPECT_EQ(s.stopBits, before.stopBits);
        }
    }
    EXPECT_FALSE(ParseLineSettings("baud=4800", nullptr));
}

TEST(SerialPortPty, SettingsAreAppliedInFullInRawMode)
{
    // A pseudo-terminal forces 8 bits without parity on whatever it is given, so the data
    // bits and the parity enable cannot be seen here; the parity kind, stop bits and speed can.
    struct Case {
        const char* text;
        tcflag_t parityKind;  // of PARODD | CMSPAR
        bool twoStop;
        speed_t speed;
    };
    const Case cases[] = {
        {"baud=4800 parity=E data=7 stop=2", 0, true, B4800},
        {"baud=9600 parity=N data=8 stop=1", 0, false, B9600},
        {"baud=19200 parity=O data=8 stop=1", PARODD, false, B19200},
        {"baud=2400 parity=M data=7 stop=1", PARODD | CMSPAR, false, B2400},
        {"baud=115200 parity=S data=5 stop=2", CMSPAR, true, B115200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Pty pty;
        SerialPort port;
        LineSettings s;
        ASSERT_TRUE(ParseLineSettings(c.text, &s));
        ASSERT_OPENS(port, pty, s, SerialTimeouts{});
        termios tio {};
        ASSERT_EQ(tcgetattr(port.fd(), &tio), 0);
        EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR), c.parityKind);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStop);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(cfgetispeed(&tio), c.speed);
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | ISTRIP | INLCR | IGNCR), 0u);
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);

        // Changed while open, in full again.
        ASSERT_TRUE(port.applySettings(Plain()));
        ASSERT_EQ(tcgetattr(port.fd(), &tio), 0);
        EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR | CSTOPB), 0u);
        EXPECT_EQ(cfgetospeed(&tio), B9600);
        EXPECT_EQ(port.settings().baud, 9600u);
    }
}

TEST(SerialPortPty, OddRateOf14400EitherAppliesOrIsRefusedCleanly)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    LineSettings s = DeviceLine();
    s.baud = 14400;
    {
        SerialPort port;
        SerialError err = SerialError::None;
        if (port.open(pty.slavePath(), s, SerialTimeouts{0, 0, 2000, 0, 0}, &err)) {
            EXPECT_EQ(err, SerialError::None);
            EXPECT_EQ(port.settings().baud, 14400u);
            const Bytes data{0x7F, 0x02, 0x41};
            EXPECT_EQ(port.write(data.data(), data.size()), data.size());
            EXPECT_EQ(pty.receive(data.size()), data);
        } else {
            EXPECT_EQ(err, SerialError::SettingsRefused);
            EXPECT_FALSE(port.isOpen());
        }
    }
    // Whatever happened, the next opening at a standard rate gets exactly that rate.
    SerialPort port;
    ASSERT_OPENS(port, pty, DeviceLine(), SerialTimeouts{});
    termios tio {};
    ASSERT_EQ(tcgetattr(port.fd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B4800);
    EXPECT_EQ(cfgetispeed(&tio), B4800);
}

TEST(SerialPortPty, OpenFailuresSayWhy)
{
    char fileTemplate[] = "/tmp/serialport_test_XXXXXX";
    const int file = mkstemp(fileTemplate);
    ASSERT_GE(file, 0);
    ::close(file);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    LineSettings oneAndHalf = Plain();
    oneAndHalf.stopBits = StopBits::OneAndHalf;
    LineSettings nineBits = Plain();
    nineBits.dataBits = 9;

    struct Case {
        const char* what;
        std::string path;
        LineSettings settings;
        SerialError error;
    };
    const Case cases[] = {
        {"missing device", "/dev/serialport_test_no_such_tty", Plain(), SerialError::NotFound},
        {"missing folder", "/no/such/folder/ttyS0", Plain(), SerialError::NotFound},
        {"empty name", "", Plain(), SerialError::NotFound},
        {"plain file", fileTemplate, Plain(), SerialError::Io},
        {"1.5 stop bits", pty.slavePath(), oneAndHalf, SerialError::SettingsRefused},
        {"9 data bits", pty.slavePath(), nineBits, SerialError::SettingsRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialPort port;
        SerialError err = SerialError::None;
        EXPECT_FALSE(port.open(c.path, c.settings, SerialTimeouts{}, &err));
        EXPECT_EQ(err, c.error);
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(port.fd(), -1);
    }
    ::unlink(fileTemplate);

    // A refused opening holds nothing: the same line opens at once afterwards.
    SerialPort port;
    ASSERT_OPENS(port, pty, Plain(), SerialTimeouts{});
}

TEST(SerialPortPty, SecondOpeningOfTheSameLineIsBusy)
{
    Pty pty;
    SerialPort first;
    ASSERT_OPENS(first, pty, DeviceLine(), SerialTimeouts{});

    SerialPort second;
    SerialError err = SerialError::None;
    EXPECT_FALSE(second.open(pty.slavePath(), DeviceLine(), SerialTimeouts{}, &err));
    EXPECT_EQ(err, SerialError::Busy);
    EXPECT_FALSE(second.isOpen());

    // The holder is undisturbed, and the line is free again once it lets go.
    const Bytes data{0x11, 0x22};
    EXPECT_EQ(first.write(data.data(), data.size()), data.size());
    EXPECT_EQ(pty.receive(data.size()), data);
    first.close();
    ASSERT_OPENS(second, pty, DeviceLine(), SerialTimeouts{});
}

TEST(SerialPortPty, ReadReturnsTheMomentTheCountIsIn)
{
    struct Case {
        const char* what;
        SerialTimeouts timeouts;
        int64_t boundMs;  // the shortest limit that could end the read; 0: none
    };
    const Case cases[] = {
        {"no time-outs: until the count is in", {0, 0, 0, 0, 0}, 0},
        {"total only", {0, 0, 20000, 0, 0}, 20000},
        {"interval and total", {10000, 1000, 20000, 0, 0}, 10000},
        {"interval only", {10000, 0, 0, 0, 0}, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        SerialPort port;
        ASSERT_OPENS(port, pty, Plain(), c.timeouts);
        pty.send({0x01, 0x02});
        auto reader = StartRead(port, 5);
        pty.send({0x03, 0x0A, 0x0D});
        const ReadResult r = Finish(reader, pty, 5);
        EXPECT_EQ(r.bytes, (Bytes{0x01, 0x02, 0x03, 0x0A, 0x0D}));
        if (c.boundMs) {
            EXPECT_LT(r.ms, c.boundMs / 2);
        }
    }
}

TEST(SerialPortPty, SilenceAfterTheFirstByteEndsTheRead)
{
    Pty pty;
    SerialPort port;
    ASSERT_OPENS(port, pty, Plain(), (SerialTimeouts{100, 0, 20000, 0, 0}));
    pty.send({0x07, 0x08, 0x09});
    uint8_t buffer[10] = {};
    const auto start = Clock::now();
    const size_t n = port.read(buffer, sizeof buffer);
    const int64_t ms = MsSince(start);
    EXPECT_EQ(Bytes(buffer, buffer + n), (Bytes{0x07, 0x08, 0x09}));
    EXPECT_GE(ms, 95);      // the full interval of silence
    EXPECT_LT(ms, 10000);   // and not the total
}

TEST(SerialPortPty, TotalTimeOutEndsAReadThatGetsNothing)
{
    struct Case {
        const char* what;
        SerialTimeouts timeouts;
    };
    // 4 bytes asked: both make 300 ms; the interval must not end a read before a byte came.
    const Case cases[] = {
        {"constant only", {0, 0, 300, 0, 0}},
        {"multiplier, constant and interval", {20, 50, 100, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        SerialPort port;
        ASSERT_OPENS(port, pty, Plain(), c.timeouts);
        auto reader = StartRead(port, 4);
        const ReadResult r = Finish(reader, pty, 4);
        EXPECT_TRUE(r.bytes.empty());
        EXPECT_GE(r.ms, 290);
        EXPECT_LT(r.ms, 20000);
    }
}

TEST(SerialPortPty, MaximalIntervalAloneReturnsAtOnceWithWhatIsThere)
{
    Pty pty;
    SerialPort port;
    ASSERT_OPENS(port, pty, Plain(), (SerialTimeouts{kMaxTimeout, 0, 0, 0, 0}));
    auto empty = StartRead(port, 5);
    EXPECT_TRUE(Finish(empty, pty, 5).bytes.empty());

    pty.send({0x31, 0x32, 0x33});
    ASSERT_TRUE(WaitUntil([&] { return InputQueued(port.fd()) == 3; }));
    auto some = StartRead(port, 5);
    EXPECT_EQ(Finish(some, pty, 5).bytes, (Bytes{0x31, 0x32, 0x33}));
}

TEST(SerialPortPty, WriteArrivesByteForByte)
{
    Bytes every(256);
    for (size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<uint8_t>(i);
    struct Case {
        const char* what;
        LineSettings settings;
    };
    const Case cases[] = {{"8N1, modem lines off", Plain()}, {"device line, RTS toggled", DeviceLine()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        SerialPort port;
        ASSERT_OPENS(port, pty, c.settings, (SerialTimeouts{0, 0, 0, 50, 2000}));
        EXPECT_EQ(port.write(every.data(), every.size()), every.size());
        EXPECT_EQ(pty.receive(every.size()), every);
    }
}

TEST(SerialPortPty, LongWriteGoesOnThroughAFullQueue)
{
    Pty pty;
    SerialPort port;
    ASSERT_OPENS(port, pty, Plain(), SerialTimeouts{});
    Bytes data(300000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    auto far = std::async(std::launch::async, [&] { return pty.receive(data.size()); });
    EXPECT_EQ(port.write(data.data(), data.size()), data.size());
    EXPECT_EQ(far.get(), data);
}

TEST(SerialPortPty, WriteIsBoundedByItsTotalWhenNobodyReads)
{
    Pty pty;
    SerialPort port;
    ASSERT_OPENS(port, pty, Plain(), (SerialTimeouts{0, 0, 0, 0, 300}));
    const Bytes data(4 << 20, 0x55);
    const auto start = Clock::now();
    const size_t n = port.write(data.data(), data.size());
    const int64_t ms = MsSince(start);
    EXPECT_LT(n, data.size());
    EXPECT_GE(ms, 290);
    EXPECT_LT(ms, 20000);
}

TEST(SerialPortPty, PurgeDropsUnreadInput)
{
    Pty pty;
    SerialPort port;
    ASSERT_OPENS(port, pty, Plain(), (SerialTimeouts{0, 0, 2000, 0, 0}));
    pty.send({0x61, 0x62, 0x63});
    ASSERT_TRUE(WaitForInput(port.fd()));
    ASSERT_TRUE(WaitUntil([&] { return InputQueued(port.fd()) == 3; }));
    EXPECT_TRUE(port.purge());
    EXPECT_EQ(InputQueued(port.fd()), 0);
    pty.send({0x5A});
    uint8_t buffer[4] = {};
    const size_t n = port.read(buffer, 1);
    EXPECT_EQ(Bytes(buffer, buffer + n), Bytes{0x5A});
}

TEST(SerialPortPty, ClosedPortMovesNothing)
{
    SerialPort never;
    uint8_t byte = 0x41;
    EXPECT_EQ(never.fd(), -1);
    EXPECT_EQ(never.write(&byte, 1), 0u);
    EXPECT_EQ(never.read(&byte, 1), 0u);
    EXPECT_FALSE(never.purge());
    EXPECT_FALSE(never.setDtr(true));
    EXPECT_FALSE(never.setRts(true));
    EXPECT_FALSE(never.applySettings(Plain()));
    EXPECT_FALSE(never.setTimeouts(SerialTimeouts{}));

    Pty pty;
    SerialPort port;
    ASSERT_OPENS(port, pty, DeviceLine(), SerialTimeouts{});
    EXPECT_TRUE(port.setDtr(false));  // no modem lines on a pty: not an error
    EXPECT_TRUE(port.setRts(true));
    port.close();
    port.close();
    EXPECT_EQ(port.fd(), -1);
    EXPECT_FALSE(port.isOpen());

    // The freed number is typically handed out again at once; the port must not write into it.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    EXPECT_EQ(port.write(&byte, 1), 0u);
    EXPECT_EQ(port.read(&byte, 1), 0u);
    EXPECT_FALSE(port.purge());
    EXPECT_EQ(InputQueued(pipeEnds[0]), 0);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(SerialPortPty, CloseWaitsForTheReadInFlight)
{
    Pty pty;
    SerialPort port;
    ASSERT_OPENS(port, pty, Plain(), (SerialTimeouts{0, 0, 1500, 0, 0}));
    const int oldFd = port.fd();

    // One byte of three: once the reader has taken it, it is inside its read until the total.
    pty.send({0x42});
    ASSERT_TRUE(WaitUntil([&] { return InputQueued(oldFd) == 1; }));
    std::atomic<Clock::time_point> readStart{Clock::time_point::max()};
    auto reader = std::async(std::launch::async, [&] {
        uint8_t buffer[3] = {};
        readStart = Clock::now();
        return port.read(buffer, sizeof buffer);
    });
    ASSERT_TRUE(WaitUntil([&] { return InputQueued(oldFd) == 0; }));

    auto closer = std::async(std::launch::async, [&] {
        port.close();
        return Clock::now();
    });
    // Closed for everyone at once, while the close itself still waits for the read.
    ASSERT_TRUE(WaitUntil([&] { return port.fd() == -1; }));
    uint8_t byte = 0x43;
    EXPECT_EQ(port.write(&byte, 1), 0u);

    ASSERT_EQ(closer.wait_for(kGenerous), std::future_status::ready);
    const auto closed = closer.get();
    EXPECT_EQ(reader.get(), 1u);
    // The read ran to its total; the close came back only after that.
    EXPECT_GE(std::chrono::duration_cast<Millis>(closed - readStart.load()).count(), 1490);
    EXPECT_EQ(fcntl(oldFd, F_GETFD), -1);  // released only after the read
}

}  // namespace
