#pragma once
// A small model of the device behind the emulator: classic parameters, extended parameters
// with their text protocol, the supported-parameter lists, status, totalizers and the plain
// commands. Installed into a DeviceEmulator as its handlers; faults go through the
// emulator's own fault queue. State is guarded, since handlers run on the emulator's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/device_emulator.h"

class DeviceModel {
public:
    DeviceModel();

    // Answers every command through this model; `emu` must outlive the model's use.
    void install(DeviceEmulator& emu);

    // Classic parameters: what follows the code's echo in a read reply (digits, maybe '^').
    void setClassic(uint8_t code, const std::string& digits);
    std::optional<std::string> classic(uint8_t code) const;

    // Extended parameters: the TextNumber text of their values ("A125D1").
    void setExtended(int number, const std::string& textNumbers);
    std::optional<std::string> extended(int number) const;
    // A fixed reply text to reads and writes of `number` ("S50A7", "T9", "Q...").
    void setExtendedReply(int number, const std::string& replyText);
    void setReadOnly(int number);
    // Without the text protocol every 'L' and 'M' request is refused with NAK.
    void setTextProtocol(bool on);
    // The ID number that text frames addressed by ID must carry.
    void setIdNumber(uint32_t id);
    // The administrator password (parameter 501); a wrong one is refused with 'S' code 6.
    void setPassword(int password);

    // A device that takes a write (ACK) but keeps another value: `digits` for classic `code`,
    // the TextNumber text `textNumbers` for extended `number`.
    void setClassicStoredOnWrite(uint8_t code, const std::string& digits);
    void setExtendedStoredOnWrite(int number, const std::string& textNumbers);

    // The supported lists: classic codes, and the extended byte values (nullopt: NAK).
    void setSupportedClassic(const Bytes& codes);
    void setSupportedExtended(const std::optional<Bytes>& values);

    void setStatus(const Bytes& payload);  // body of the reply to '1' (and '5', 'X')
    void setTotals(const Bytes& payload);  // body of the reply to '6'

    // The dose text of the last 'T' command.
    std::string lastDose() const;
    // Post addresses of requests; -1 for frames addressed by ID number.
    std::vector<int> posts() const;

    EmulatedReply handle(const EmulatedRequest& request);

private:
    EmulatedReply textRequestLocked(const Bytes& body, bool write);  // m_ held

    mutable std::mutex m_;
    std::map<uint8_t, std::string> classic_;
    std::map<int, std::string> extended_;
    std::map<int, std::string> fixedReplies_;
    std::map<int, bool> readOnly_;
    std::map<uint8_t, std::string> classicStoredOnWrite_;
    std::map<int, std::string> extendedStoredOnWrite_;
    bool textProtocol_ = true;
    uint32_t id_ = 1234567;
    int password_ = 123456;
    Bytes supportedClassic_;
    std::optional<Bytes> supportedExtended_;
    Bytes status_;
    Bytes totals_;
    std::string dose_;
    std::vector<int> posts_;
};

// An emulated device with its model, the device port opened on it with short time-outs, and a
// recording window side installed. One per test case, so no reply of one case can leak into
// the next.
class RecordingUi;
class EmulatedLink {
public:
    EmulatedLink();
    ~EmulatedLink();
    EmulatedLink(const EmulatedLink&) = delete;
    EmulatedLink& operator=(const EmulatedLink&) = delete;

    bool open() const { return open_; }
    // Requests the device has seen so far, waiting (generously) for `n` of them.
    std::vector<EmulatedRequest> requests(size_t n);
    // Fills RxBuffer with a canary pattern; firstChange(from) is the first index at or after
    // `from` that no longer holds it (kPortBufferSize when none).
    static void fillCanary();
    static size_t firstChange(size_t from);

    DeviceModel model;  // before the emulator, so it outlives the emulator's thread
    DeviceEmulator emu;
    RecordingUi* ui;

private:
    bool open_ = false;
};
