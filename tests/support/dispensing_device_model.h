#pragma once
// The device's dispensing cycle behind the emulator: the dose 'T' with its echo 'X', the
// sanction '2', start 'V', abort '3', finish '8', continue 'U', the status reply '1' in each
// layout and the full-data reply '5', the volume and mass growing with every poll while the
// pump runs, and the stop reason (parameter 560) and dose refusal code (parameter 750) kept
// in the classic model behind it, which answers every other request. State is guarded:
// handlers run on the emulator's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/device_emulator.h"

class DeviceModel;

class DispensingDeviceModel {
public:
    // `rest` (the classic model) keeps parameters 560 and 750 and answers everything else.
    void install(DeviceEmulator& emu, DeviceModel* rest);

    // Doses outside [min, max] device units are refused with CAN and 750 = 2 or 3.
    void setDoseLimits(int64_t min, int64_t max);
    // Device units added to the volume at every status or full-data request while dispensing.
    void setFlowPerPoll(int64_t units);
    // kg/m3: the mass is the volume times density / 1000.
    void setDensity(int64_t density);
    // Characters of the full-data reply: 16, 21, 23 or 25.
    void setDataLayout(int characters);
    // An error code in every status reply (FlagsB bit 3); -1 for none.
    void setError(int code);
    // The sensor bits of the dispenser's own status (FlagsA bits 1 and 0, FlagsB bits 2 and 1).
    void setSensors(int flagsA, int flagsB);
    // A console post: its status reply carries these flags.
    void setConsole(int post, int flagsA, int flagsB);
    // The characters of the next echoes after character 0, instead of the dose text received
    // (which the echo repeats with its flags in the order mass unit, full tank).
    void setEchoOverride(const std::optional<std::string>& characters);
    // The next `n` sanctions are refused with CAN.
    void refuseSanctions(int n);
    // The volume a dispensing overshoots its dose by (an overfill shows '1' as the dose result).
    void setOverfill(int64_t units);
    // Sets the state directly (for display tests): '0' to '4' or any character.
    void setState(char state);

    char state() const;
    int64_t volume() const;
    int64_t mass() const;
    // The dose text of the last 'T' that was accepted.
    std::string doseText() const;
    // Command letters of the requests handled here, in order.
    std::string commands() const;

    EmulatedReply handle(const EmulatedRequest& request);

private:
    Bytes statusLocked(int post) const;
    Bytes dataLocked() const;
    void flowLocked();
    void finishRunLocked(int stopReason);
    void setParamLocked(int number, int64_t value);

    mutable std::mutex m_;
    DeviceModel* rest_ = nullptr;
    char state_ = '0';
    int64_t min_ = 1;
    int64_t max_ = 9999999;
    int64_t flow_ = 100;
    int64_t density_ = 750;
    int layout_ = 25;
    int error_ = -1;
    int sensorA_ = 1;  // earthing present
    int sensorB_ = 0;
    std::map<int, std::pair<int, int>> consoles_;
    std::optional<std::string> echoOverride_;
    int refusals_ = 0;
    int64_t overfill_ = 0;

    bool doseSet_ = false;
    bool massUnit_ = false;
    int64_t dose_ = 0;
    std::string doseText_;
    int64_t volume_ = 0;
    int64_t mass_ = 0;
    char doseResult_ = '0';
    std::string commands_;
};

// The values the polling thread reads each cycle besides the status, as a device in service
// holds them: current and average density 850,25 and 840,10 (classic 0x4F and 0x40), the flow
// rate 45 (0x48) and parameter 560 at 5.
void SetPolledValues(DeviceModel& model);

// The dispensing state as the program starts with it: no polling, no dispensing to go on, no
// pump seen, no result texts, the first display format.
void ResetDispensingState();
