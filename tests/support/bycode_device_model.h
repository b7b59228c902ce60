#pragma once
// The device's side of the classic writes a caller frames itself ('O' with the code escaped
// from 0x5E on and any number of digits: the by-code write, the calibration stages): every
// write decoded and kept, and its one-byte answer scripted (leading DEL bytes, CAN, NAK,
// silence), so the reader of that answer can be tried against each. Installed over a
// DeviceEmulator for 'O'; with no answer scripted the classic model behind it answers and
// stores the value. State is guarded: handlers run on the emulator's thread.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/device_emulator.h"

class DeviceModel;

class ByCodeDeviceModel {
public:
    struct Write {
        int post = -1;
        int code = -1;           // after undoing the escape
        bool escaped = false;    // the code came as '^' and code - 0x2E
        std::string digits;      // the value's characters as they came
        bool complementsOk = false;
        bool checksumOk = false;
    };

    void install(DeviceEmulator& emu, DeviceModel* rest);

    // The answer to the next write: the bytes as they stand (an empty list: silence). Each
    // queued answer serves one write; a write that is no well-formed 'O' frame is answered
    // with nothing and consumes none.
    void pushWriteReply(const Bytes& bytes);
    std::vector<Write> writes() const;

    EmulatedReply handle(const EmulatedRequest& request);

private:
    mutable std::mutex m_;
    DeviceModel* rest_ = nullptr;
    std::deque<Bytes> replies_;
    std::vector<Write> writes_;
};
