// The serial port over a pseudo-terminal pair: the port opens the slave side, the test
// plays the far end of the line on the master.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serialport.h"
#include "support/termios2_rate.h"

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
    // The far end goes away, as an adapter pulled from the workstation.
    void hangUp()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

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

TEST(SerialPortPty, OddRateOf14400IsAppliedWhereTheDriverTakesIt)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // Whether this system's pseudo-terminals keep an odd rate at all, asked of another one directly.
    bool driverTakesIt = false;
    {
        Pty probe;
        ASSERT_TRUE(probe.ok());
        const int fd = ::open(probe.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        driverTakesIt = SetTermios2Rate(fd, 14400);
        ::close(fd);
    }
    LineSettings s = DeviceLine();
    s.baud = 14400;
    {
        SerialPort port;
        SerialError err = SerialError::None;
        if (port.open(pty.slavePath(), s, SerialTimeouts{0, 0, 2000, 0, 0}, &err)) {
            EXPECT_EQ(err, SerialError::None);
            EXPECT_EQ(port.settings().baud, 14400u);
            EXPECT_EQ(Termios2Rate(port.fd()), 14400u);  // on the line, not only in the settings
            const Bytes data{0x7F, 0x02, 0x41};
            EXPECT_EQ(port.write(data.data(), data.size()), data.size());
            EXPECT_EQ(pty.receive(data.size()), data);
        } else {
            EXPECT_FALSE(driverTakesIt) << "the driver keeps 14400, yet the port refused it";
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

TEST(SerialPortPty, FailuresAndHangUpAreToldToTheCaller)
{
    Pty pty;
    SerialPort port;
    ASSERT_OPENS(port, pty, Plain(), (SerialTimeouts{0, 0, 10000, 0, 500}));
    uint8_t buffer[4] = {};

    // Whole transfers are no failure, and neither is a read that runs into its time-out.
    pty.send({1, 2, 3, 4});
    EXPECT_EQ(port.read(buffer, 4), 4u);
    EXPECT_EQ(port.write(buffer, 2), 2u);
    EXPECT_EQ(port.lastError(), 0);
    EXPECT_FALSE(port.lastHangUp());
    ASSERT_TRUE(port.setTimeouts(SerialTimeouts{0, 0, 50, 0, 500}));
    EXPECT_EQ(port.read(buffer, 4), 0u);
    EXPECT_EQ(port.lastError(), 0);
    EXPECT_FALSE(port.lastHangUp());
    EXPECT_TRUE(port.purge(true, false));
    EXPECT_TRUE(port.purge(false, true));

    // The line goes: a waiting read ends at once and says so, and so do the write and the purge.
    ASSERT_TRUE(port.setTimeouts(SerialTimeouts{0, 0, 10000, 0, 500}));
    const auto start = Clock::now();
    std::thread puller([&] {
        std::this_thread::sleep_for(Millis(50));
        pty.hangUp();
    });
    EXPECT_EQ(port.read(buffer, 4), 0u);
    puller.join();
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_TRUE(port.lastHangUp() || port.lastError() != 0);
    EXPECT_EQ(port.write(buffer, 2), 0u);
    EXPECT_TRUE(port.lastHangUp() || port.lastError() != 0);
    EXPECT_FALSE(port.purge());
    EXPECT_NE(port.lastError(), 0);

    port.close();
    EXPECT_EQ(port.read(buffer, 1), 0u);
    EXPECT_EQ(port.lastError(), EBADF);
    EXPECT_FALSE(port.purge(true, false));
    EXPECT_EQ(port.lastError(), EBADF);
}

// ---- RTS toggle on an RS-485 converter -----------------------------------------------------
// The driver calls behind RTS are played by the test over a pseudo-terminal, which has no
// modem lines of its own: each path of the port can then be driven and its order seen.

// A driver with modem lines whose transmitter empties `busyFor` after RTS went up (never when
// `stuck`). It records every call the port makes, in order, with its time.
class PlayedDriver {
public:
    struct Event {
        std::string what;  // "rts+", "rts-", "dtr+", "dtr-", "lines", "lsr", "outq", "drain", "rs485?", "rs485="
        Clock::time_point at;
        int value = 0;  // what the call reported (-1: refused), or the RS-485 flags set
    };

    bool forward = false;     // pass every call to the system (a real pseudo-terminal) and record it
    bool modemLines = true;   // TIOCMGET / TIOCMBIS / TIOCMBIC known
    bool lineStatus = false;  // TIOCSERGETLSR known
    bool rs485 = false;       // TIOCGRS485 / TIOCSRS485 known
    uint32_t rs485Flags = 0;  // the driver's RS-485 mode
    Millis busyFor{0};
    bool stuck = false;

    SerialLineCalls calls()
    {
        const SerialLineCalls system = SerialLineCalls::System();
        SerialLineCalls c;
        c.getModemLines = [this, system](int fd, int* bits) {
            if (forward)
                return record("lines", system.getModemLines(fd, bits));
            if (!modemLines)
                return refuse("lines");
            *bits = rtsUp_ ? TIOCM_RTS : 0;
            return record("lines", 0);
        };
        c.setModemLines = [this, system](int fd, int bits, bool on) {
            const int r = forward ? system.setModemLines(fd, bits, on) : modemLines ? 0 : (errno = ENOTTY, -1);
            std::lock_guard<std::mutex> l(m_);
            if (bits & TIOCM_DTR)
                events_.push_back({on ? "dtr+" : "dtr-", Clock::now(), r});
            if (bits & TIOCM_RTS) {
                const auto now = Clock::now();
                events_.push_back({on ? "rts+" : "rts-", now, r});
                if (r == 0 && on && !rtsUp_)
                    raisedAt_ = now;
                if (r == 0)
                    rtsUp_ = on;
            }
            return r;
        };
        c.getRs485 = [this, system](int fd, serial_rs485* rs) {
            if (forward)
                return record("rs485?", system.getRs485(fd, rs));
            if (!rs485)
                return refuse("rs485?");
            *rs = serial_rs485{};
            rs->flags = rs485Flags;
            return record("rs485?", 0);
        };
        c.setRs485 = [this, system](int fd, const serial_rs485& rs) {
            if (forward)
                return record("rs485=", system.setRs485(fd, rs));
            if (!rs485)
                return refuse("rs485=");
            rs485Flags = rs.flags;
            return record("rs485=", static_cast<int>(rs.flags), 0);
        };
        c.lineStatus = [this, system](int fd, unsigned* lsr) {
            if (forward)
                return record("lsr", system.lineStatus(fd, lsr));
            if (!lineStatus)
                return refuse("lsr");
            *lsr = empty() ? TIOCSER_TEMT : 0;
            return record("lsr", static_cast<int>(*lsr), 0);
        };
        c.outputQueued = [this, system](int fd, int* queued) {
            if (forward)
                return record("outq", system.outputQueued(fd, queued));
            *queued = empty() ? 0 : 7;
            return record("outq", *queued, 0);
        };
        c.drain = [this, system](int fd) {
            if (forward)
                return record("drain", system.drain(fd));
            return record("drain", 0);
        };
        return c;
    }

    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> l(m_);
        return events_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(m_);
        events_.clear();
    }

private:
    bool empty() const { return !stuck && Clock::now() >= raisedAt_ + busyFor; }
    int record(const char* what, int result) { return record(what, result, result); }
    int record(const char* what, int value, int result)
    {
        std::lock_guard<std::mutex> l(m_);
        events_.push_back({what, Clock::now(), result < 0 ? -1 : value});
        return result;
    }
    int refuse(const char* what)
    {
        record(what, -1);
        errno = ENOTTY;
        return -1;
    }

    mutable std::mutex m_;
    std::vector<Event> events_;
    bool rtsUp_ = false;
    Clock::time_point raisedAt_ = Clock::time_point::max() - std::chrono::hours(1);
};

using Events = std::vector<PlayedDriver::Event>;

size_t CountOf(const Events& events, const std::string& what)
{
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [&](const PlayedDriver::Event& e) { return e.what == what; }));
}

std::string Names(const Events& events)
{
    std::string out;
    for (const auto& e : events)
        out += e.what + "(" + std::to_string(e.value) + ") ";
    return out;
}

std::chrono::microseconds Between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from);
}

// 40 characters of the device line (4800 baud, 11 bits each) need 91.7 ms on the wire.
const Bytes kLongFrame(40, 0x5A);
constexpr std::chrono::microseconds kDeviceCharTime{11 * 1000000 / 4800};
constexpr std::chrono::microseconds kLongFrameOnTheWire{40 * 11 * 1000000 / 4800};

TEST(SerialPortRtsToggle, RtsDropsOnlyWhenTheTransmitterIsEmptyAndNeverBeforeTheBytesCouldLeave)
{
    struct Case {
        const char* what;
        bool lineStatus;
        Millis busyFor;
        bool stuck;
        SerialTimeouts timeouts;
    };
    const Case cases[] = {
        // A driver that calls the transmitter empty at once: only the floor holds RTS.
        {"status register empty at once", true, Millis(0), false, {0, 0, 0, 50, 200}},
        {"status register empty after 150 ms", true, Millis(150), false, {0, 0, 0, 50, 200}},
        {"status register never empty", true, Millis(0), true, {0, 0, 0, 0, 400}},
        {"queue empty at once", false, Millis(0), false, {0, 0, 0, 50, 200}},
        {"queue empty after 150 ms", false, Millis(150), false, {0, 0, 0, 50, 200}},
        {"queue never empty", false, Millis(0), true, {0, 0, 0, 0, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayedDriver driver;
        driver.lineStatus = c.lineStatus;
        driver.busyFor = c.busyFor;
        driver.stuck = c.stuck;
        Pty pty;
        SerialPort port(driver.calls());
        ASSERT_OPENS(port, pty, DeviceLine(), c.timeouts);
        driver.clear();

        const auto before = Clock::now();
        EXPECT_EQ(port.write(kLongFrame.data(), kLongFrame.size()), kLongFrame.size());
        const auto after = Clock::now();
        EXPECT_EQ(pty.receive(kLongFrame.size()), kLongFrame);
        EXPECT_LT(Between(before, after), std::chrono::seconds(10));  // never hangs

        const Events ev = driver.events();
        SCOPED_TRACE(Names(ev));
        ASSERT_GE(ev.size(), 3u);
        // RTS up once before the bytes, down once after everything else.
        EXPECT_EQ(ev.front().what, "lines");
        EXPECT_EQ(ev[1].what, "rts+");
        EXPECT_EQ(ev.back().what, "rts-");
        EXPECT_EQ(CountOf(ev, "rts+"), 1u);
        EXPECT_EQ(CountOf(ev, "rts-"), 1u);
        const auto up = ev[1].at;
        const auto down = ev.back().at;
        EXPECT_GE(Between(up, down), kLongFrameOnTheWire);
        EXPECT_GE(Between(up, down), c.busyFor);
        if (c.stuck) {
            // Bounded by the write time-out, then dropped all the same.
            EXPECT_GE(Between(up, down), Millis(c.timeouts.writeConstant));
        }

        const PlayedDriver::Event& beforeDown = ev[ev.size() - 2];
        if (c.lineStatus) {
            EXPECT_EQ(CountOf(ev, "outq"), 0u);
            EXPECT_EQ(CountOf(ev, "drain"), 0u);
            EXPECT_EQ(beforeDown.what, "lsr");
            if (!c.stuck) {
                // Dropped on the first report of an empty transmitter once the floor had passed.
                EXPECT_EQ(beforeDown.value, TIOCSER_TEMT);
                for (size_t i = 2; i + 2 < ev.size(); ++i) {
                    if (ev[i].at >= up + kLongFrameOnTheWire) {
                        EXPECT_EQ(ev[i].value, 0) << "an empty report after the floor was not acted on";
                    }
                }
                EXPECT_LT(Between(beforeDown.at, down), Millis(100));
            }
        } else {
            // The status register is asked once; without it the queue is waited on, then the drain
            // and the character in the shift register.
            EXPECT_EQ(ev[2].what, "lsr");
            EXPECT_EQ(ev[2].value, -1);
            EXPECT_EQ(CountOf(ev, "lsr"), 1u);
            if (c.stuck) {
                EXPECT_EQ(CountOf(ev, "drain"), 0u);  // it would wait on the stuck queue without end
            } else {
                ASSERT_EQ(beforeDown.what, "drain");
                const PlayedDriver::Event& emptied = ev[ev.size() - 3];
                EXPECT_EQ(emptied.what, "outq");
                EXPECT_EQ(emptied.value, 0);
                EXPECT_GE(Between(beforeDown.at, down), kDeviceCharTime);
            }
        }
    }
}

TEST(SerialPortRtsToggle, DriverInRs485ModeTogglesRtsItself)
{
    PlayedDriver driver;
    driver.rs485 = true;
    driver.lineStatus = true;
    Pty pty;
    {
        SerialPort port(driver.calls());
        ASSERT_OPENS(port, pty, DeviceLine(), (SerialTimeouts{0, 0, 0, 50, 200}));
        Events ev = driver.events();
        SCOPED_TRACE(Names(ev));
        // RS-485 mode switched on with RTS raised while sending, and RTS left to the driver.
        ASSERT_EQ(CountOf(ev, "rs485="), 1u);
        const auto set = std::find_if(ev.begin(), ev.end(), [](const auto& e) { return e.what == "rs485="; });
        EXPECT_EQ(set->value, SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND);
        EXPECT_EQ(CountOf(ev, "rts+") + CountOf(ev, "rts-"), 0u);

        driver.clear();
        EXPECT_EQ(port.write(kLongFrame.data(), kLongFrame.size()), kLongFrame.size());
        EXPECT_EQ(pty.receive(kLongFrame.size()), kLongFrame);
        EXPECT_TRUE(driver.events().empty()) << Names(driver.events());  // no call at all around the write

        // Leaving the toggle switches the mode off again, and RTS is the port's own once more.
        driver.clear();
        LineSettings steady = DeviceLine();
        steady.rts = RtsControl::Enable;
        ASSERT_TRUE(port.applySettings(steady));
        ev = driver.events();
        ASSERT_EQ(CountOf(ev, "rs485="), 1u);
        EXPECT_EQ(driver.rs485Flags, 0u);
        EXPECT_EQ(ev.back().what, "rts+");

        ASSERT_TRUE(port.applySettings(DeviceLine()));
        EXPECT_EQ(driver.rs485Flags, uint32_t(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND));
        driver.clear();
    }
    // The port switched the mode on, so it switches it off when it closes.
    EXPECT_EQ(driver.rs485Flags, 0u);

    // A board set up for RS-485 beforehand keeps its mode, before and after.
    PlayedDriver preset;
    preset.rs485 = true;
    preset.rs485Flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    {
        SerialPort port(preset.calls());
        ASSERT_OPENS(port, pty, DeviceLine(), SerialTimeouts{});
        EXPECT_EQ(port.write(kLongFrame.data(), kLongFrame.size()), kLongFrame.size());
        EXPECT_EQ(pty.receive(kLongFrame.size()), kLongFrame);
    }
    EXPECT_EQ(CountOf(preset.events(), "rs485="), 0u) << Names(preset.events());
    EXPECT_EQ(CountOf(preset.events(), "rts+") + CountOf(preset.events(), "rts-"), 0u);
}

TEST(SerialPortRtsToggle, WithoutAnRtsLineTheWriteWaitsForNothing)
{
    // A pseudo-terminal as it is: no modem lines, no RS-485 mode, no status register.
    PlayedDriver driver;
    driver.forward = true;
    Pty pty;
    SerialPort port(driver.calls());
    ASSERT_OPENS(port, pty, DeviceLine(), (SerialTimeouts{0, 0, 0, 50, 200}));
    driver.clear();
    EXPECT_EQ(port.write(kLongFrame.data(), kLongFrame.size()), kLongFrame.size());
    EXPECT_EQ(pty.receive(kLongFrame.size()), kLongFrame);
    // Asked once whether there are modem lines; then nothing is waited on and no line moved.
    const Events ev = driver.events();
    ASSERT_EQ(ev.size(), 1u) << Names(ev);
    EXPECT_EQ(ev[0].what, "lines");
    EXPECT_EQ(ev[0].value, -1);
}

}  // namespace
