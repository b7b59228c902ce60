#pragma once
// The device's side of the frames addressed by ID number (']': a post's network address and
// working mode), the density frame 'Z', the service frames 'W' (of which the ID-number request
// is answered with the lowest post ID) and the mode write that follows an address change.
// It also takes the unframed pairing frame (recognised only at 9600 baud, the speed the
// program switches the line to for it) and notes every text-protocol write; a new
// administrator password written to parameter 301 becomes the password of `rest`, and
// text frames addressed by the ID number of any of its posts reach `rest` as its own. Installed
// over a DeviceEmulator; every other request goes on to `rest` (the classic model) or is
// acknowledged. State is guarded: handlers run on the emulator's thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/device_emulator.h"

class DeviceModel;

class IdDeviceModel {
public:
    struct Post {
        uint32_t address = 0;
        uint32_t mode = 0;
    };
    struct Density {
        int post = 0;
        int64_t value = 0;     // density x 100
        int64_t seconds = -1;  // -1 when the frame carries none
        bool complements8 = false;  // every digit was followed by its NOT (seen as 7 bits)
    };
    struct Service {
        uint8_t a = 0;       // the first value byte ('0' + a)
        Bytes data;          // the bytes after it
    };
    struct TextWrite {
        int number = 0;      // the parameter
        std::string values;  // its TextNumber values as sent ("A123456")
        uint32_t id = 0;     // the ID number of a frame addressed by ID, else 0
        int post = -1;       // the post of a post-addressed frame, else -1
        bool acknowledged = false;
    };

    void install(DeviceEmulator& emu, DeviceModel* rest = nullptr);

    void setPost(uint32_t id, uint32_t address, uint32_t mode);
    std::optional<Post> post(uint32_t id) const;
    // Address replies carry `n` extra groups (n 0 to 9) announced by a digit.
    void setExtraGroups(int n);
    // The reply to an address change (ACK by default) and whether the mode write is refused.
    void setSetAddressReply(uint8_t b);
    void setModeWriteRefused(bool refused);
    // The reply to a density frame (ACK by default).
    void setDensityReply(uint8_t b);

    std::vector<Density> densities() const;
    std::vector<Service> services() const;
    std::vector<TextWrite> textWrites() const;
    // The line speed of every pairing frame the device was sent, in order.
    std::vector<unsigned> pairingBauds() const;
    // ID numbers seen in ']' frames, in order, and whether each frame's digits had 8-bit
    // complements and a good checksum.
    std::vector<uint32_t> idRequests() const;

    EmulatedReply handle(const EmulatedRequest& request);

private:
    EmulatedReply idFrame(const EmulatedRequest& request);
    EmulatedReply densityFrame(const EmulatedRequest& request);
    void notePairing(const Bytes& bytes, unsigned baud);
    void noteTextWrite(const EmulatedRequest& request, const EmulatedReply& reply);

    mutable std::mutex m_;
    DeviceModel* rest_ = nullptr;
    std::vector<std::pair<uint32_t, Post>> posts_;
    int extraGroups_ = 0;
    uint8_t setAddressReply_ = 0x06;
    bool modeWriteRefused_ = false;
    uint8_t densityReply_ = 0x06;
    std::vector<Density> densities_;
    std::vector<Service> services_;
    std::vector<uint32_t> idRequests_;
    std::vector<TextWrite> textWrites_;
    std::vector<unsigned> pairingBauds_;
};
