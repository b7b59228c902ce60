#pragma once
// The device, played on a pseudo-terminal pair. The program opens portPath() like a real
// serial port; the emulator reads the other end, strips every byte to 7 bits as the line
// does, cuts requests out of the byte stream and answers them through handlers, with
// scripted faults. Handlers run on the emulator's own thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

// One request as the device saw it (7-bit bytes).
struct EmulatedRequest {
    Bytes bytes;            // the whole frame, DEL to checksum
    uint8_t group = 0;      // index 1
    uint8_t address = 0;    // index 2
    uint8_t command = 0;    // index 4
    Bytes payload;          // first byte of every pair between the command pair and the ETX pair
    bool complementsOk = false;  // every pair's second byte is the 7-bit complement of its first
    bool checksumOk = false;
    int post = -1;          // decoded post address, -1 for fixed-address frames ('W', ']', '^')
};

// What a request asked, short, as tests compare it: the command and its payload ("O" + "J1234"
// for a write of 0x4A, "LQ323").
std::string Asked(const EmulatedRequest& request);
std::vector<std::string> AskedAll(const std::vector<EmulatedRequest>& requests);
// The command letters of the requests, in order ("115").
std::string CommandLetters(const std::vector<EmulatedRequest>& requests);

// Bytes in hexadecimal, "7F 02 21".
std::string Hex(const Bytes& bytes);

// What the device sends back: bytes, or nothing at all.
struct EmulatedReply {
    Bytes bytes;
    static EmulatedReply None() { return {}; }
    static EmulatedReply Byte(uint8_t b) { return {Bytes{b}}; }
};

// A fault applied to one reply, in the order queued (one per request).
struct EmulatorFault {
    enum class Kind {
        Silence,      // no reply
        Replace,      // send `bytes` instead of the reply
        LeadingDel,   // `count` DEL bytes before the reply
        BadChecksum,  // last byte of the reply flipped
        Truncate,     // only the first `count` bytes of the reply
        Babble,       // the reply followed by `count` bytes of noise
        SlowBytes,    // `delayMs` between bytes of the reply
        HangUp,       // no reply: the device's end goes away instead (see hangUp)
    };
    Kind kind = Kind::Silence;
    int count = 0;
    int delayMs = 0;
    Bytes bytes;
};

class DeviceEmulator {
public:
    using Handler = std::function<EmulatedReply(const EmulatedRequest&)>;
    // Bytes that do not form a request (the converter frame, the keep-alive byte), handed
    // over after `strayGapMs` of silence; the returned bytes are sent back.
    using StrayHandler = std::function<Bytes(const Bytes&)>;

    DeviceEmulator();
    ~DeviceEmulator();
    DeviceEmulator(const DeviceEmulator&) = delete;
    DeviceEmulator& operator=(const DeviceEmulator&) = delete;

    const std::string& portPath() const;

    // Replies by command byte; the default answers ACK to every well-formed request and
    // nothing to a frame with a bad checksum.
    void setHandler(uint8_t command, Handler handler);
    void setDefaultHandler(Handler handler);
    void setStrayHandler(StrayHandler handler);

    void pushFault(const EmulatorFault& fault);
    void clearFaults();
    void setReplyDelay(std::chrono::microseconds delay);  // before the first byte of every reply
    void setEcho(bool on);  // send every received byte straight back, as a two-wire line does
    void setStrayGap(std::chrono::milliseconds gap);
    // The device's end of the line goes away for good, as when the device or its adapter is
    // gone: the program's end is hung up (its writes fail, its reads find the end). Returns once
    // that is so. Not from a handler: the emulator's thread does the hang-up.
    void hangUp();

    // Sends bytes now, unasked.
    void sendRaw(const Bytes& bytes);

    std::vector<EmulatedRequest> requests() const;
    std::vector<Bytes> strays() const;
    // The line speed when the first byte of each stray came, in the order of strays(), so a
    // handler can tell at what speed the frame it is given was sent.
    std::vector<unsigned> strayBauds() const;
    // The speed the program's end of the line is set to now, 0 when it is none of the usual
    // rates. (A pseudo-terminal keeps the speed and the stop bits the program sets; it always
    // carries 8 bits without parity.)
    unsigned lineBaud() const;
    Bytes received() const;  // every byte received, 7-bit, in order
    void clearLog();
    // Waits until at least `n` requests have come and been handled; false on time-out.
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;
    bool waitForStrays(size_t n, std::chrono::milliseconds timeout) const;

    // Frame helpers for handlers: an STX body with (b, b ^ 0x7F) pairs, ETX, ETX, checksum;
    // and the first bytes of a frame's pairs from index `from` up to its ETX pair.
    static Bytes BodyReply(const Bytes& payload);
    static Bytes PairFirsts(const Bytes& frame, size_t from);

private:
    struct Impl;
    Impl* d_;
};
