#pragma once
// The density meter's link: Modbus RTU over the meter's own serial port. Two meters are
// spoken to: the Plot3M (seven holding registers from 0, the density a float in registers 1
// and 2) and the Micro Motion (the density a float in two registers from 0x00F8, after a
// one-time set-up of its byte order and density unit). A reply that does not check out is no
// error: the query gives -1.0. A failure of the port itself raises EComPort.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include <QByteArray>
#include <QString>

class SerialPort;

// A failure of the meter's port. `Code` picks the text from the table (1 to 23); `WinCode` is
// the system's error number (errno), -1 when there is none.
class EComPort : public std::exception {
public:
    explicit EComPort(int code, int winCode = -1);
    const char* what() const noexcept override { return utf8_.c_str(); }
    QString message() const { return QString::fromStdString(utf8_); }

    int Code;
    int WinCode;

private:
    std::string utf8_;
};

// The text of table entry `code`, "" outside 1..23.
QString EComPortText(int code);

// Meter types as the dialog's radio group numbers them; only the first two reach the link.
enum DensityMeterType { kMeterPlot3M = 0, kMeterMicroMotion = 1, kMeterNone = 2, kMeterEmulator = 3 };

// CRC-16 of Modbus (initial 0xFFFF, reflected polynomial 0xA001, no final XOR): bit by bit,
// and as the two bytes that follow a frame (low byte first) from the 256-entry table.
uint16_t ModbusCrc16(const QByteArray& bytes);
QByteArray ModbusCrcText(const QByteArray& bytes);

namespace Plot3m {

// Every query and set-up write is answered within the port's time-outs; these are the
// pauses a Micro Motion meter needs around its exchanges.
constexpr int kMicroMotionPauseMs = 50;

// Writes `bytes`; the count written (fewer when the write time-out ended it). EComPort 2 when
// the write fails or the line hangs up.
size_t WriteStr(SerialPort& port, const QByteArray& bytes);
// Reads up to `n` bytes into `text` (cut to what came; the port's time-outs end the read).
// EComPort 3 when the read fails or the line hangs up.
size_t ReadStr(SerialPort& port, QByteArray& text, int n);
// Empties the receive and/or transmit queue; EComPort 5 on failure.
void PurgeBuffers(SerialPort& port, bool rx, bool tx);

// The requests as they go on the line, CRC included.
QByteArray Plot3MDensityRequest(uint8_t address);
QByteArray MicroMotionDensityRequest(uint8_t address);
QByteArray MicroMotionSetupRequest(uint8_t address, int step);  // step 0: byte order, 1: unit

// A reply judged by the meter's rules: the density, or -1.0 when it is not accepted.
float DecodePlot3MReply(const QByteArray& reply);
float DecodeMicroMotionReply(const QByteArray& reply);

// The density in kg/m3, or -1.0 when no valid answer came. Plot3M: up to 5 attempts; Micro
// Motion: one. Any other type gives -1.0. `stop`, asked before each further attempt (from the
// calling thread), ends the read there with -1.0: a silent meter's five attempts take seconds.
float ReadDensity(SerialPort& port, uint8_t address, int type, const std::function<bool()>& stop = {});
// The Micro Motion set-up: byte order 2-3-0-1 (register 0x0208 = 1), then the density in
// kg/m3 (register 0x0027 = 92). "" on success, else "Ошибка записи в COM-порт" or
// "Ошибка чтения из COM-порта"; the second write is not sent after a failed first.
QString SetupMicroMotion(SerialPort& port, uint8_t address);

}  // namespace Plot3m
