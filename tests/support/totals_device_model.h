#pragma once
// The device's side of the totalizers and of the operations guarded by the calibration
// password (classic parameter 0x4A): the reply to the totals request '6' in its two layouts,
// the preset frame '6' with its digits, the password write 'O' 0x4A, and the read of 0x4A,
// which after a guarded operation answers its result code (0 done, 2 wrong password, 13 no
// password before it). A kilogram preset that was done also sets the classic kilogram total
// (0x46) of `rest`.
//
// The calibration's guarded operations: the measuring-can reading as classic 0x4B (8 digits)
// or, when the device has it, as extended parameter 75; the extended discreteness 710 (a value
// that was taken also becomes the value `rest` reads); a second 0x4A write straight after the
// password, which is the new password; a read of 0x4A straight after the password, which is the
// sibling model's calibration.
//
// Installed over a DeviceEmulator; every other request goes on to `rest` (the classic model),
// to the fallback handler when one is set, or is acknowledged. State is guarded: handlers run
// on the emulator's thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/device_emulator.h"

class DeviceModel;

class TotalsDeviceModel {
public:
    // The body of a reply to '6' (pairs only): 16 pairs, the litre total's 8 low digits and 8
    // digits of `other`; in the longer layout two more pairs with its 10^9 and 10^8 digits.
    static Bytes TotalsBody(uint64_t litres, bool longLayout, uint64_t other = 0);

    // The model must outlive the emulator's thread: declare it before the emulator.
    void install(DeviceEmulator& emu, DeviceModel* rest = nullptr);

    // The litre total the '6' request answers, and its layout (the longer one by default).
    void setLitres(uint64_t litres, bool longLayout = true);
    // A fixed body for '6' in place of the litre total (nullopt: the total again).
    void setTotalsBody(const std::optional<Bytes>& body);
    void setCalibPassword(int password);  // 1234 at first
    // A device without the preset answers its frame with this byte (ACK: it has the preset).
    void setPresetReply(uint8_t b);
    // The result code of the next guarded operation, whatever the password was.
    void setNextResultCode(uint64_t code);
    // Whether the reading may go as extended parameter 75 (else 'M' 75 goes on to `rest`).
    void setReadingByText(bool on);
    // A device without the calibration answers the reading 0x4B with this byte (ACK: it has it).
    void setReadingReply(uint8_t b);
    // Requests that are not the model's own go to `handler` instead of `rest` (the emulator
    // program puts its post model there).
    void setFallback(DeviceEmulator::Handler handler);

    // A guarded operation of the calibration, as the device took it.
    struct Guarded {
        int code = 0;        // 0x4A (new password), 0x4B, 75, 710, or 0 for the sibling's calibration
        std::string value;   // the digits, or the TextNumber values of a text write ("A1022D1")
        uint64_t result = 0;
    };
    std::vector<Guarded> guarded() const;
    int calibPassword() const;

    struct Preset {
        int type = 0;
        uint64_t value = 0;
        size_t frameLength = 0;
        bool complementsOk = false;
    };
    std::vector<Preset> presets() const;
    // Passwords written to 0x4A, in order.
    std::vector<int> passwords() const;
    uint64_t litres() const;
    uint64_t kilograms() const;

    EmulatedReply handle(const EmulatedRequest& request);

private:
    EmulatedReply preset(const EmulatedRequest& request);  // m_ held
    // The result of the guarded operation now made: the next code set, else by the password
    // entered (none: 13); the password is used up. m_ held.
    uint64_t takeResult();

    mutable std::mutex m_;
    DeviceModel* rest_ = nullptr;
    uint64_t litres_ = 1234567890;
    uint64_t kilograms_ = 0;
    bool longLayout_ = true;
    std::optional<Bytes> totalsBody_;
    int password_ = 1234;
    std::optional<int> entered_;
    uint8_t presetReply_ = 0x06;
    std::optional<uint64_t> nextCode_;
    uint64_t resultCode_ = 0;
    std::vector<Preset> presets_;
    std::vector<int> passwords_;
    bool afterPassword_ = false;  // the last request was a password write
    bool readingByText_ = false;
    uint8_t readingReply_ = 0x06;
    DeviceEmulator::Handler fallback_;
    std::vector<Guarded> guarded_;
};
