#include "platform/serialport.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

namespace serial_detail {
int SetArbitraryBaud(int fd, uint32_t baud, uint32_t* actual);  // serialport_termios2.cpp
}

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Far enough to mean "never" and near enough not to overflow a time point.
constexpr uint64_t kLongestWaitMs = uint64_t(1) << 40;

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ParseBaud(const std::string& v, uint32_t* baud)
{
    if (v.empty() || v.size() > 9)
        return false;
    uint32_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    // Two digits are a shorthand elsewhere (96 for 9600); reading them as a rate would
    // open the line at a speed nobody meant, so such values are refused.
    if (n < 100)
        return false;
    *baud = n;
    return true;
}

speed_t StandardSpeed(uint32_t baud)
{
    switch (baud) {
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B0;
    }
}

tcflag_t DataBitsFlag(int bits)
{
    switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

// What termios can express at all; 1.5 stop bits it cannot.
bool LineExpressible(const LineSettings& s)
{
    if (s.baud == 0 || s.dataBits < 5 || s.dataBits > 8 || s.stopBits == StopBits::OneAndHalf)
        return false;
    switch (s.parity) {
    case Parity::None:
    case Parity::Even:
    case Parity::Odd:
    case Parity::Mark:
    case Parity::Space:
        return true;
    }
    return false;
}

// A pseudo-terminal's slave side (Unix98 majors 136-143, the old BSD ones 3): no hardware
// behind it, and its driver keeps no frame size or parity of its own.
bool IsPseudoTerminal(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

// A pseudo-terminal or a plain tty has no modem lines; that is no error here.
bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL; }

// Raises or drops one modem line; false only for a real failure.
bool SetModemLine(const SerialLineCalls& calls, int fd, int line, bool on)
{
    if (calls.setModemLines(fd, line, on) == 0)
        return true;
    return NoModemLines(errno);
}

SerialError OpenErrorFrom(int err)
{
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return SerialError::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return SerialError::Permission;
    case EBUSY:
        return SerialError::Busy;
    default:
        return SerialError::Io;
    }
}

// Milliseconds left until `until`, rounded up so that a poll never wakes before it.
int MillisUntil(Clock::time_point until, Clock::time_point now)
{
    if (until <= now)
        return 0;
    const auto left = std::chrono::ceil<Millis>(until - now).count();
    return static_cast<int>(std::min<int64_t>(left, INT_MAX));
}

uint64_t TotalMs(uint32_t multiplier, uint32_t constant, size_t count)
{
    const uint64_t n = std::min<uint64_t>(count, kLongestWaitMs);
    return std::min<uint64_t>(uint64_t(multiplier) * n + constant, kLongestWaitMs);
}

// One character on the line: start bit, data, parity, stop bits.
std::chrono::microseconds CharTime(const LineSettings& s)
{
    const uint64_t bits = 1 + static_cast<uint64_t>(s.dataBits) + (s.parity == Parity::None ? 0 : 1) +
                          (s.stopBits == StopBits::Two ? 2 : 1);
    const uint64_t baud = std::max<uint32_t>(s.baud, 1);
    return std::chrono::microseconds((bits * 1000000 + baud - 1) / baud);
}

// Leaves the driver's RS-485 mode as this port found it.
void SwitchOffRs485(const SerialLineCalls& calls, int fd)
{
    serial_rs485 rs{};
    if (calls.getRs485(fd, &rs) != 0)
        return;
    rs.flags &= ~static_cast<uint32_t>(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND);
    calls.setRs485(fd, rs);
}

}  // namespace

bool ParseLineSettings(const std::string& text, LineSettings* out)
{
    if (!out)
        return false;
    LineSettings s = *out;
    bool any = false;
    size_t pos = 0;
    while (pos < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        const std::string field = text.substr(pos, end - pos);
        pos = end;
        const size_t eq = field.find('=');
        if (eq == std::string::npos || eq == 0)
            return false;
        const std::string key = Lower(field.substr(0, eq));
        const std::string value = Lower(field.substr(eq + 1));
        if (key == "baud") {
            if (!ParseBaud(value, &s.baud))
                return false;
        } else if (key == "parity") {
            if (value.size() != 1)
                return false;
            switch (value[0]) {
            case 'n': s.parity = Parity::None; break;
            case 'e': s.parity = Parity::Even; break;
            case 'o': s.parity = Parity::Odd; break;
            case 'm': s.parity = Parity::Mark; break;
            case 's': s.parity = Parity::Space; break;
            default: return false;
            }
        } else if (key == "data") {
            if (value.size() != 1 || value[0] < '5' || value[0] > '8')
                return false;
            s.dataBits = value[0] - '0';
        } else if (key == "stop") {
            if (value == "1")
                s.stopBits = StopBits::One;
            else if (value == "1.5")
                s.stopBits = StopBits::OneAndHalf;
            else if (value == "2")
                s.stopBits = StopBits::Two;
            else
                return false;
        } else {
            return false;
        }
        any = true;
    }
    if (!any)
        return false;
    *out = s;
    return true;
}

namespace {

struct LineOutcome {
    SerialError error = SerialError::None;
    bool rtsByDriver = false;
    bool rs485Ours = false;
};

// Applies the settings in full to an open tty: raw mode, frame, speed, DTR and RTS.
// `rs485Ours` says whether an earlier application on this descriptor switched RS-485 on.
LineOutcome ApplyLine(const SerialLineCalls& calls, int fd, const LineSettings& s, bool rs485Ours)
{
    LineOutcome out;
    out.rs485Ours = rs485Ours;
    if (!LineExpressible(s)) {
        out.error = SerialError::SettingsRefused;
        return out;
    }
    termios tio {};
    if (tcgetattr(fd, &tio) != 0) {
        out.error = SerialError::Io;
        return out;
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                          IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | DataBitsFlag(s.dataBits);
    switch (s.parity) {
    case Parity::None: break;
    case Parity::Even: tio.c_cflag |= PARENB; break;
    case Parity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case Parity::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    if (s.stopBits == StopBits::Two)
        tio.c_cflag |= CSTOPB;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = StandardSpeed(s.baud);
    if (speed != B0) {
        tio.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);  // input follows output
        cfsetspeed(&tio, speed);
    }
    // On a pseudo-terminal the C library reports EINVAL when the frame size or parity did not
    // stick, which a pty never keeps; the read-back below judges what matters there.
    const bool pty = IsPseudoTerminal(fd);
    if (tcsetattr(fd, TCSANOW, &tio) != 0 && !(pty && errno == EINVAL)) {
        out.error = SerialError::SettingsRefused;
        return out;
    }
    if (speed == B0) {
        uint32_t actual = 0;
        if (serial_detail::SetArbitraryBaud(fd, s.baud, &actual) != 0) {
            out.error = SerialError::SettingsRefused;
            return out;
        }
        // A UART copes with about 2 % between the two ends; a driver that rounds further off
        // has not given us the rate.
        const uint64_t diff = actual > s.baud ? actual - s.baud : s.baud - actual;
        if (diff * 50 > s.baud) {
            out.error = SerialError::SettingsRefused;
            return out;
        }
    }
    // tcsetattr succeeds when any part of the change took; read back what the driver kept.
    termios check {};
    if (tcgetattr(fd, &check) != 0) {
        out.error = SerialError::Io;
        return out;
    }
    const tcflag_t frame =
        pty ? tcflag_t(PARODD | CMSPAR | CSTOPB) : tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    const tcflag_t cooked = ICANON | ECHO | ISIG | IEXTEN;
    if ((check.c_cflag & frame) != (tio.c_cflag & frame) || (check.c_lflag & cooked) != 0 ||
        (check.c_oflag & OPOST) != 0 || check.c_cc[VMIN] != 0 || check.c_cc[VTIME] != 0 ||
        (speed != B0 && cfgetospeed(&check) != speed)) {
        out.error = SerialError::SettingsRefused;
        return out;
    }

    if (!SetModemLine(calls, fd, TIOCM_DTR, s.dtr == DtrControl::Enable)) {
        out.error = SerialError::Io;
        return out;
    }

    out.rtsByDriver = false;
    if (s.rts == RtsControl::Toggle) {
        serial_rs485 rs{};
        if (calls.getRs485(fd, &rs) == 0) {
            if (rs.flags & SER_RS485_ENABLED) {
                // Already in RS-485 mode (set up for this board, or by us before): keep it.
                out.rtsByDriver = true;
            } else {
                rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
                rs.flags &= ~static_cast<uint32_t>(SER_RS485_RTS_AFTER_SEND);
                if (calls.setRs485(fd, rs) == 0) {
                    out.rtsByDriver = true;
                    out.rs485Ours = true;
                }
            }
        }
    } else if (rs485Ours) {
        SwitchOffRs485(calls, fd);
        out.rs485Ours = false;
    }
    if (!out.rtsByDriver && !SetModemLine(calls, fd, TIOCM_RTS, s.rts == RtsControl::Enable)) {
        out.error = SerialError::Io;
        return out;
    }
    return out;
}

}  // namespace

SerialLineCalls SerialLineCalls::System()
{
    SerialLineCalls c;
    c.getModemLines = [](int fd, int* bits) { return ::ioctl(fd, TIOCMGET, bits); };
    c.setModemLines = [](int fd, int bits, bool on) { return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits); };
    c.getRs485 = [](int fd, serial_rs485* rs) { return ::ioctl(fd, TIOCGRS485, rs); };
    c.setRs485 = [](int fd, const serial_rs485& rs) {
        serial_rs485 copy = rs;
        return ::ioctl(fd, TIOCSRS485, &copy);
    };
    c.lineStatus = [](int fd, unsigned* lsr) { return ::ioctl(fd, TIOCSERGETLSR, lsr); };
    c.outputQueued = [](int fd, int* queued) { return ::ioctl(fd, TIOCOUTQ, queued); };
    c.drain = [](int fd) { return ::tcdrain(fd); };
    return c;
}

SerialPort::SerialPort() : calls_(SerialLineCalls::System()) {}

SerialPort::SerialPort(SerialLineCalls calls) : calls_(std::move(calls)) {}

SerialPort::~SerialPort() { close(); }

bool SerialPort::open(const std::string& path, const LineSettings& settings, const SerialTimeouts& timeouts,
                      SerialError* err)
{
    auto fail = [err](SerialError e) {
        if (err)
            *err = e;
        return false;
    };
    close();
    // Refused before the device is touched: opening and closing a tty may move its modem lines.
    if (!LineExpressible(settings))
        return fail(SerialError::SettingsRefused);
    if (path.empty())
        return fail(SerialError::NotFound);

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(OpenErrorFrom(errno));

    std::lock_guard<std::mutex> io(io_);
    if (!isatty(fd)) {
        ::close(fd);
        return fail(SerialError::Io);
    }
    // The lock first: TIOCEXCL belongs to the tty, and a loser must not clear the holder's.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e == EWOULDBLOCK ? SerialError::Busy : SerialError::Io);
    }
    ioctl(fd, TIOCEXCL);

    const LineOutcome line = ApplyLine(calls_, fd, settings, false);
    if (line.error != SerialError::None) {
        if (line.rs485Ours)
            SwitchOffRs485(calls_, fd);
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        return fail(line.error);
    }
    rtsByDriver_ = line.rtsByDriver;
    rs485Ours_ = line.rs485Ours;
    {
        std::lock_guard<std::mutex> config(config_);
        settings_ = settings;
        timeouts_ = timeouts;
        path_ = path;
    }
    fd_.store(fd);
    if (err)
        *err = SerialError::None;
    return true;
}

void SerialPort::close()
{
    // Every later call sees -1 from here on; the descriptor itself goes only when no
    // transfer holds it any more, so no byte can reach a descriptor the system reuses.
    const int fd = fd_.exchange(-1);
    if (fd < 0)
        return;
    std::lock_guard<std::mutex> io(io_);
    if (rs485Ours_)
        SwitchOffRs485(calls_, fd);
    rs485Ours_ = false;
    rtsByDriver_ = false;
    ioctl(fd, TIOCNXCL);
    ::close(fd);
}

bool SerialPort::applySettings(const LineSettings& settings)
{
    if (fd_.load() < 0)
        return false;
    std::lock_guard<std::mutex> io(io_);
    const int fd = fd_.load();
    if (fd < 0)
        return false;
    const LineOutcome line = ApplyLine(calls_, fd, settings, rs485Ours_);
    rs485Ours_ = line.rs485Ours;
    if (line.error != SerialError::None) {
        // Put back what the port had, so it is not left half changed.
        const LineOutcome back = ApplyLine(calls_, fd, this->settings(), rs485Ours_);
        rtsByDriver_ = back.rtsByDriver;
        rs485Ours_ = back.rs485Ours;
        return false;
    }
    rtsByDriver_ = line.rtsByDriver;
    std::lock_guard<std::mutex> config(config_);
    settings_ = settings;
    return true;
}

bool SerialPort::setTimeouts(const SerialTimeouts& timeouts)
{
    if (fd_.load() < 0)
        return false;
    std::lock_guard<std::mutex> config(config_);
    timeouts_ = timeouts;
    return true;
}

LineSettings SerialPort::settings() const
{
    std::lock_guard<std::mutex> config(config_);
    return settings_;
}

SerialTimeouts SerialPort::timeouts() const
{
    std::lock_guard<std::mutex> config(config_);
    return timeouts_;
}

size_t SerialPort::read(void* buffer, size_t count)
{
    if (fd_.load() < 0) {
        noteClosed();
        return 0;
    }
    note(0, false);
    if (count == 0 || !buffer)
        return 0;
    std::lock_guard<std::mutex> io(io_);
    const int fd = fd_.load();
    if (fd < 0) {
        noteClosed();
        return 0;
    }
    const SerialTimeouts t = timeouts();
    auto* bytes = static_cast<uint8_t*>(buffer);

    const auto start = Clock::now();
    const bool hasTotal = t.readMultiplier != 0 || t.readConstant != 0;
    const bool whatIsThere = t.readInterval == kMaxTimeout && !hasTotal;
    const auto deadline = start + Millis(TotalMs(t.readMultiplier, t.readConstant, count));
    const Millis interval(t.readInterval);

    size_t got = 0;
    Clock::time_point lastByte;
    short lastEvents = 0;
    for (;;) {
        const ssize_t n = ::read(fd, bytes + got, count - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            lastByte = Clock::now();
            lastEvents = 0;
            if (got == count)
                return got;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            note(errno, false);
            return got;  // the line is gone (hang-up, unplugged adapter)
        }
        // Nothing there. A poll that reported input or a hang-up and still nothing to read
        // means the line has ended; waiting on would spin.
        if (lastEvents != 0) {
            note(0, true);
            return got;
        }
        if (whatIsThere)
            return got;

        const auto now = Clock::now();
        int waitMs = -1;
        if (hasTotal) {
            if (now >= deadline)
                return got;
            waitMs = MillisUntil(deadline, now);
        }
        if (got > 0 && t.readInterval != 0) {
            const auto silenceEnd = lastByte + interval;
            if (now >= silenceEnd)
                return got;
            const int w = MillisUntil(silenceEnd, now);
            waitMs = waitMs < 0 ? w : std::min(waitMs, w);
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, waitMs);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            note(errno, false);
            return got;
        }
        if (r == 0)
            continue;  // the clocks above decide whether this was the end
        if (p.revents & POLLNVAL) {
            note(EBADF, false);
            return got;
        }
        lastEvents = p.revents;
    }
}

size_t SerialPort::write(const void* data, size_t count)
{
    if (fd_.load() < 0) {
        noteClosed();
        return 0;
    }
    note(0, false);
    if (count == 0 || !data)
        return 0;
    std::lock_guard<std::mutex> io(io_);
    const int fd = fd_.load();
    if (fd < 0) {
        noteClosed();
        return 0;
    }
    const SerialTimeouts t = timeouts();
    const LineSettings line = settings();
    const auto* bytes = static_cast<const uint8_t*>(data);

    const bool hasTotal = t.writeMultiplier != 0 || t.writeConstant != 0;
    // With no RTS line to drive (a pseudo-terminal), there is nothing to hold up after the write.
    int modemBits = 0;
    const bool toggleByHand =
        line.rts == RtsControl::Toggle && !rtsByDriver_ && calls_.getModemLines(fd, &modemBits) == 0;
    if (toggleByHand)
        SetModemLine(calls_, fd, TIOCM_RTS, true);
    const auto start = Clock::now();
    const auto deadline = start + Millis(TotalMs(t.writeMultiplier, t.writeConstant, count));

    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            note(errno, false);
            break;
        }
        int waitMs = -1;
        if (hasTotal) {
            const auto now = Clock::now();
            if (now >= deadline)
                break;
            waitMs = MillisUntil(deadline, now);
        }
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, waitMs);
        if (r < 0 && errno != EINTR) {
            note(errno, false);
            break;
        }
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            note((p.revents & POLLNVAL) ? EBADF : 0, (p.revents & POLLNVAL) == 0);
            break;
        }
    }

    if (toggleByHand) {
        // Without a write limit the wait is still bounded: twice the time the bytes need, and a second.
        const auto bound =
            hasTotal ? deadline : Clock::now() + 2 * CharTime(line) * static_cast<int64_t>(done + 1) + Millis(1000);
        dropRtsWhenSent(fd, line, done, start, bound);
    }
    return done;
}

// RTS must stay up until the last stop bit has left, or an RS-485 converter switches its
// transmitter off in the middle of the frame. The kernel's queue (TIOCOUTQ) is not enough:
// it does not count the UART's FIFO and shift register, nor a USB chip's buffer.
void SerialPort::dropRtsWhenSent(int fd, const LineSettings& line, size_t done, Clock::time_point writeStart,
                                 Clock::time_point bound)
{
    const auto charTime = CharTime(line);
    // No byte can have left sooner than this, whatever a driver reports: some call the
    // transmitter empty before the bytes have even reached it.
    const auto floor = writeStart + charTime * static_cast<int64_t>(done);
    unsigned lsr = 0;
    if (calls_.lineStatus(fd, &lsr) == 0) {
        // The driver reads the UART itself: empty means the stop bit has gone, so RTS drops at
        // once. Polled finely, since RTS held too long cuts the start of the device's reply.
        const auto step = std::clamp<Clock::duration>(charTime / 4, std::chrono::microseconds(100), Millis(1));
        for (;;) {
            const auto now = Clock::now();
            if (now < floor)
                std::this_thread::sleep_until(floor);
            else if ((lsr & TIOCSER_TEMT) != 0 || now >= bound)
                break;
            else
                std::this_thread::sleep_for(std::min<Clock::duration>(step, bound - now));
            if (calls_.lineStatus(fd, &lsr) != 0)
                break;  // the line has gone
        }
    } else {
        bool queueEmpty = false;
        for (;;) {
            int queued = 0;
            if (calls_.outputQueued(fd, &queued) != 0)
                break;
            if (queued <= 0) {
                queueEmpty = true;
                break;
            }
            const auto now = Clock::now();
            if (now >= bound)
                break;
            const auto expected = std::chrono::duration_cast<Clock::duration>(charTime * queued);
            const auto step = std::clamp<Clock::duration>(expected, std::chrono::microseconds(200), Millis(10));
            std::this_thread::sleep_for(std::min<Clock::duration>(step, bound - now));
        }
        // What the queue handed on sits in the FIFO or the adapter; with flow control off the
        // drain ends once that has gone. A queue that did not empty in time means a stuck line,
        // on which the drain would wait without end.
        if (queueEmpty)
            calls_.drain(fd);
        std::this_thread::sleep_for(charTime);  // the character still in the shift register
        if (Clock::now() < floor)
            std::this_thread::sleep_until(floor);
    }
    SetModemLine(calls_, fd, TIOCM_RTS, false);
}

bool SerialPort::purge() { return purge(true, true); }

bool SerialPort::purge(bool input, bool output)
{
    if (fd_.load() < 0) {
        noteClosed();
        return false;
    }
    std::lock_guard<std::mutex> io(io_);
    const int fd = fd_.load();
    if (fd < 0) {
        noteClosed();
        return false;
    }
    note(0, false);
    if (!input && !output)
        return true;
    if (tcflush(fd, input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH) != 0) {
        note(errno, false);
        return false;
    }
    return true;
}

void SerialPort::note(int error, bool hangUp)
{
    lastError_.store(error);
    lastHangUp_.store(hangUp);
}

void SerialPort::noteClosed() { note(EBADF, false); }

bool SerialPort::setDtr(bool on)
{
    if (fd_.load() < 0)
        return false;
    std::lock_guard<std::mutex> io(io_);
    const int fd = fd_.load();
    return fd >= 0 && SetModemLine(calls_, fd, TIOCM_DTR, on);
}

bool SerialPort::setRts(bool on)
{
    if (fd_.load() < 0)
        return false;
    std::lock_guard<std::mutex> io(io_);
    const int fd = fd_.load();
    return fd >= 0 && SetModemLine(calls_, fd, TIOCM_RTS, on);
}
