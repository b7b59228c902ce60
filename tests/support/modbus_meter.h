#pragma once
// Density meters on pseudo-terminal pairs. The program opens portPath() like the meter's
// serial port; the meter plays the other end.
//
// ModbusMeterServer is a real Modbus RTU server (libmodbus) with the registers of a Plot3M
// (seven from 0, the density a float in registers 1 and 2) or a Micro Motion meter (0x0208
// byte order, 0x0027 density unit, the density in 0x00F8 and 0x00F9). ScriptedMeterPeer
// answers what a test scripts, byte for byte: broken replies, silence, and addresses above
// 247 that libmodbus does not serve.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using MeterBytes = std::vector<uint8_t>;

// CRC-16 of Modbus, written out here so that tests do not check the program's CRC with itself.
uint16_t MeterCrc(const MeterBytes& bytes);
// `frame` followed by its CRC, low byte first.
MeterBytes WithMeterCrc(MeterBytes frame);

// A density as each meter puts it in its registers.
void Plot3MRegisters(float density, uint16_t* reg1, uint16_t* reg2);       // reg2 high word
void MicroMotionRegisters(float density, uint16_t* regF8, uint16_t* regF9);  // byte order 2-3-0-1

class ModbusMeterServer {
public:
    enum class Kind { Plot3M, MicroMotion };

    ModbusMeterServer(Kind kind, int address);  // address 1..247
    ~ModbusMeterServer();
    ModbusMeterServer(const ModbusMeterServer&) = delete;
    ModbusMeterServer& operator=(const ModbusMeterServer&) = delete;

    const std::string& portPath() const;

    void setDensity(float density);  // in the meter's own layout
    void setRegister(int address, uint16_t value);
    uint16_t registerValue(int address) const;
    // Requests that reached the server whole (its own address, good CRC), in order.
    std::vector<MeterBytes> requests() const;
    // The pseudo-terminal closes, as a meter's adapter pulled from the workstation.
    void unplug();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

class ScriptedMeterPeer {
public:
    // The reply to one request; no value is silence.
    using Handler = std::function<std::optional<MeterBytes>(const MeterBytes& request)>;

    ScriptedMeterPeer();  // silent until told otherwise
    ~ScriptedMeterPeer();
    ScriptedMeterPeer(const ScriptedMeterPeer&) = delete;
    ScriptedMeterPeer& operator=(const ScriptedMeterPeer&) = delete;

    const std::string& portPath() const;

    void setHandler(Handler handler);
    // Replies for the next requests, one each, before the handler is asked.
    void pushReply(std::optional<MeterBytes> reply);

    // Every request, cut from the line at eight bytes or by the silence after it.
    std::vector<MeterBytes> requests() const;
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;
    void clearRequests();
    void unplug();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
