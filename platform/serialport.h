#pragma once
// A serial port on POSIX termios with the read and write time-out rules the device
// link was designed around (interval, total multiplier and constant, write total).

#include <atomic>
#include <cstddef>
#include <cstdint>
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

class SerialPort {
public:
    SerialPort();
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

    // Each returns the number of bytes moved; 0 on a closed port.
    size_t write(const void* data, size_t count);
    size_t read(void* buffer, size_t count);
    bool purge();  // both queues
    bool setDtr(bool on);
    bool setRts(bool on);

private:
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
};
