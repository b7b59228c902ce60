#pragma once
// A serial port on POSIX termios with the read and write time-out rules the device
// link was designed around (interval, total multiplier and constant, write total).

#include <linux/serial.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

enum class Parity : char { None = 'N', Even = 'E', Odd = 'O', Mark = 'M', Space = 'S' };
enum class StopBits { One, OneAndHalf, Two };
enum class DtrControl { Disable, Enable };
enum class RtsControl { Disable, Enable, Toggle };

struct LineSettings {
    uint32_t baud = 9600;
    int dataBits = 8;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    DtrControl dtr = DtrControl::Disable;
    RtsControl rts = RtsControl::Disable;
};

// Reads a settings text such as "baud=4800 parity=E data=7 stop=2" over `out`
// (fields not named keep their values). False on any malformed or unknown field.
bool ParseLineSettings(const std::string& text, LineSettings* out);

// Milliseconds. A read ends when the asked count is in, after `readInterval` of silence
// once a byte has come (0: not used), or after readMultiplier * count + readConstant
// in all (both 0: no total limit). A write is bounded by writeMultiplier * count +
// writeConstant (both 0: no limit).
struct SerialTimeouts {
    uint32_t readInterval = 0;
    uint32_t readMultiplier = 0;
    uint32_t readConstant = 0;
    uint32_t writeMultiplier = 0;
    uint32_t writeConstant = 0;
};
// readInterval == kMaxTimeout with both read totals 0: a read returns at once with what is there.
constexpr uint32_t kMaxTimeout = 0xFFFFFFFFu;

enum class SerialError { None, NotFound, Permission, Busy, SettingsRefused, NotOpen, Io };

// The driver calls behind the modem lines, the driver's RS-485 mode and the transmitter's
// progress. Each returns 0, or -1 with errno set, as the system calls do. A port uses the
// system's own unless given others: start from System() and replace what is to be played
// (tests stand in for hardware a pseudo-terminal lacks).
struct SerialLineCalls {
    std::function<int(int fd, int* bits)> getModemLines;           // TIOCMGET
    std::function<int(int fd, int bits, bool on)> setModemLines;   // TIOCMBIS / TIOCMBIC
    std::function<int(int fd, serial_rs485* rs)> getRs485;         // TIOCGRS485
    std::function<int(int fd, const serial_rs485& rs)> setRs485;   // TIOCSRS485
    std::function<int(int fd, unsigned* lsr)> lineStatus;          // TIOCSERGETLSR
    std::function<int(int fd, int* queued)> outputQueued;          // TIOCOUTQ
    std::function<int(int fd)> drain;                              // tcdrain

    static SerialLineCalls System();
};

class SerialPort {
public:
    SerialPort();
    explicit SerialPort(SerialLineCalls calls);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens for exclusive use and applies the settings and time-outs in full.
    // On failure the port stays closed and `err` says why.
    bool open(const std::string& path, const LineSettings& settings,
              const SerialTimeouts& timeouts, SerialError* err = nullptr);
    // Closes at once for every later call (fd() is -1 from here on); waits for a
    // transfer in flight on another thread before the descriptor is released.
    void close();
    bool isOpen() const { return fd_.load() >= 0; }
    int fd() const { return fd_.load(); }
    const std::string& path() const { return path_; }

    bool applySettings(const LineSettings& settings);
    bool setTimeouts(const SerialTimeouts& timeouts);
    LineSettings settings() const;
    SerialTimeouts timeouts() const;

    // Each returns the number of bytes moved; 0 on a closed port. With RTS toggled by hand, a
    // write raises RTS and drops it only once the transmitter is empty, and never before
    // the written bytes could have left at the line's rate; the write time-out bounds that wait.
    size_t write(const void* data, size_t count);
    size_t read(void* buffer, size_t count);
    bool purge();  // both queues
    bool purge(bool input, bool output);  // the chosen queues
    bool setDtr(bool on);
    bool setRts(bool on);

    // How the last read, write or purge on this port ended, for callers that report line
    // failures (the counts above say only what moved): the errno of a failed system call, 0
    // when none failed, and whether the line hung up (the far end closed, the adapter was
    // pulled). A time-out is neither. Meant for the thread that made the call.
    int lastError() const { return lastError_.load(); }
    bool lastHangUp() const { return lastHangUp_.load(); }

private:
    void dropRtsWhenSent(int fd, const LineSettings& line, size_t done,
                         std::chrono::steady_clock::time_point writeStart,
                         std::chrono::steady_clock::time_point bound);
    void note(int error, bool hangUp);
    void noteClosed();  // a call on a closed port

    const SerialLineCalls calls_;
    std::atomic<int> fd_{-1};
    std::mutex io_;  // held for a whole transfer; close() takes it before releasing the fd
    mutable std::mutex config_;
    LineSettings settings_;
    SerialTimeouts timeouts_;
    std::string path_;
    // RTS toggle (under io_): the driver toggles RTS itself; and whether this port switched
    // the driver's RS-485 mode on, so that it switches it off again.
    bool rtsByDriver_ = false;
    bool rs485Ours_ = false;
    std::atomic<int> lastError_{0};
    std::atomic<bool> lastHangUp_{false};
};
