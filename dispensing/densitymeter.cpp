/*
 * Talks to the density meter over a serial port: it builds Modbus-style request frames with a CRC,
 * writes and reads them through Plot3m::WriteStr and ReadStr, and decodes the replies into a
 * density or -1. ReadDensity dispatches by meter type. A Plot3M read is retried up to five times
 * and can be stopped between attempts; a Micro Motion read is a single paced exchange. Port
 * failures are thrown as EComPort, carrying a code that selects its text (1 to 23) and an optional
 * system error. SetupMicroMotion sends two write requests and checks each echo.
 */
#include "dispensing/densitymeter.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/serialport.h"

namespace {

const char* const kEComPortTexts[23] = {
    "Не могу открыть COM порт",
    "Проблемы при выполнении функции WriteFile",
    "Проблемы при выполнении функции ReadFile",
    "Неверный Async параметр",
    "Проблемы при выполнении функции PurgeComm",
    "Немогу получить async режим",
    "Проблемы при выполнении функции SetCommState",
    "Проблемы с SetCommTimeouts",
    "Проблемы при выполнении функции SetupComm",
    "Проблемы при выполнении функции ClearCommError",
    "Проблемы при выполнении функции GetCommModemStatus",
    "Проблемы при выполнении функции EscapeCommFunction",
    "Проблемы при выполнении функции TransmitCommChar",
    "Невозможно установить свойства порта в открытом состоянии",
    "Проблемы при выполнении функции EnumPorts",
    "Сбой при сохранении установок",
    "Сбой при загрузке установок",
    "Link (un)registration failed",
    "Нельзя изменять состояние светового индикатора если назначен ComPort",
    "Нельзя ждать события если его поток уже создан",
    "Проблемы при выполнении процедуры WaitForEvent",
    "Компонент присоеденен к OnRxBuf событию",
    "Ошибка реестра",
};

constexpr int kWriteFailed = 2;
constexpr int kReadFailed = 3;
constexpr int kPurgeFailed = 5;

constexpr int kPlot3MAttempts = 5;
constexpr int kPlot3MReplySize = 19;
constexpr int kMicroMotionReplySize = 9;
constexpr int kSetupReplySize = 8;

const QString kSetupWriteFailed = QStringLiteral("Ошибка записи в COM-порт");
const QString kSetupReadFailed = QStringLiteral("Ошибка чтения из COM-порта");

// Entry i is the CRC register after shifting byte i through eight rounds. The table-driven
// ModbusCrcText therefore gives the same CRC as the bitwise ModbusCrc16.
constexpr std::array<uint16_t, 256> MakeCrcTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

uint8_t At(const QByteArray& bytes, int index) { return static_cast<uint8_t>(bytes.at(index)); }

// A float from its four bytes, most significant first.
float FloatFromBytes(uint8_t b3, uint8_t b2, uint8_t b1, uint8_t b0)
{
    const uint32_t bits = (uint32_t(b3) << 24) | (uint32_t(b2) << 16) | (uint32_t(b1) << 8) | uint32_t(b0);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The frame's last two bytes are the CRC of all bytes before them.
bool CrcMatches(const QByteArray& frame)
{
    const qsizetype body = frame.size() - 2;
    // Frames of two bytes or fewer never match, so an empty or timed-out reply is rejected here.
    return body > 0 && ModbusCrcText(frame.left(body)) == frame.mid(body);
}

QByteArray WithCrc(QByteArray frame)
{
    frame.append(ModbusCrcText(frame));
    return frame;
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(Plot3m::kMicroMotionPauseMs)); }

// The line's state after a transfer: a failed call or a hang-up is the port's failure.
void ThrowOnLineFailure(const SerialPort& port, int code)
{
    // The system error is checked first; a hang-up without an error still throws, with no system
    // code.
    if (port.lastError() != 0)
        throw EComPort(code, port.lastError());
    if (port.lastHangUp())
        throw EComPort(code);
}

// A Plot3M reply that is taken, and its value. Any finite value is taken, with no range test.
bool AcceptPlot3MReply(const QByteArray& reply, float* value)
{
    if (reply.size() != kPlot3MReplySize || !CrcMatches(reply))
        return false;
    // Both bytes must be zero, or the reply is refused.
    if (At(reply, 3) != 0 || At(reply, 4) != 0)
        return false;
    // Register 2 is the high word, register 1 the low word, each high byte first.
    const float v = FloatFromBytes(At(reply, 7), At(reply, 8), At(reply, 5), At(reply, 6));
    // A value that is no number would pass on as a density nobody can show or send.
    if (!std::isfinite(v))
        return false;
    *value = v;
    return true;
}

}  // namespace

EComPort::EComPort(int code, int winCode) : Code(code), WinCode(winCode)
{
    QString text = EComPortText(code);
    // -1 means no system code, so no "(win error code…)" suffix is added.
    if (winCode != -1)
        text += QStringLiteral(" (win error code: %1)").arg(winCode);
    utf8_ = text.toStdString();
}

QString EComPortText(int code)
{
    // Codes outside 1 to 23 give an empty text.
    if (code < 1 || code > 23)
        return QString();
    return QString::fromUtf8(kEComPortTexts[code - 1]);
}

uint16_t ModbusCrc16(const QByteArray& bytes)
{
    uint16_t crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

QByteArray ModbusCrcText(const QByteArray& bytes)
{
    uint16_t crc = 0xFFFF;
    for (char c : bytes)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ static_cast<uint8_t>(c)) & 0xFF]);
    QByteArray text(2, '\0');
    // Low byte first, the order in which the frame carries it and CrcMatches compares it.
    text[0] = static_cast<char>(crc & 0xFF);
    text[1] = static_cast<char>(crc >> 8);
    return text;
}

namespace Plot3m {

size_t WriteStr(SerialPort& port, const QByteArray& bytes)
{
    // An empty write returns 0 before the port is checked, so it does not throw even on a closed
    // port.
    if (bytes.isEmpty())
        return 0;
    if (!port.isOpen())
        throw EComPort(kWriteFailed, EBADF);
    const size_t done = port.write(bytes.constData(), static_cast<size_t>(bytes.size()));
    ThrowOnLineFailure(port, kWriteFailed);
    return done;
}

size_t ReadStr(SerialPort& port, QByteArray& text, int n)
{
    if (n < 1) {
        text.clear();
        return 0;
    }
    if (!port.isOpen())
        throw EComPort(kReadFailed, EBADF);
    text.resize(n);
    const size_t got = port.read(text.data(), static_cast<size_t>(n));
    // The reply shrinks to what actually arrived. A short read is not an error here; the decoders
    // reject it by its size.
    text.resize(static_cast<qsizetype>(got));
    ThrowOnLineFailure(port, kReadFailed);
    return got;
}

void PurgeBuffers(SerialPort& port, bool rx, bool tx)
{
    if (!port.isOpen())
        throw EComPort(kPurgeFailed, EBADF);
    if (!port.purge(rx, tx))
        throw EComPort(kPurgeFailed, port.lastError() != 0 ? port.lastError() : -1);
}

QByteArray Plot3MDensityRequest(uint8_t address)
{
    // Byte 0 of the fixed body is replaced by the meter address before the CRC is appended, so the
    // CRC always covers the real address.
    return WithCrc(QByteArray("\x00\x03\x00\x00\x00\x07", 6).replace(0, 1, QByteArray(1, char(address))));
}

QByteArray MicroMotionDensityRequest(uint8_t address)
{
    return WithCrc(QByteArray("\x00\x03\x00\xF8\x00\x02", 6).replace(0, 1, QByteArray(1, char(address))));
}

QByteArray MicroMotionSetupRequest(uint8_t address, int step)
{
    const QByteArray body = step == 0 ? QByteArray("\x00\x06\x02\x08\x00\x01", 6)   // byte order 2-3-0-1
                                      : QByteArray("\x00\x06\x00\x27\x00\x5C", 6);  // kg/m3
    return WithCrc(QByteArray(body).replace(0, 1, QByteArray(1, char(address))));
}

float DecodePlot3MReply(const QByteArray& reply)
{
    float value = -1.0f;
    return AcceptPlot3MReply(reply, &value) ? value : -1.0f;
}

float DecodeMicroMotionReply(const QByteArray& reply)
{
    if (reply.size() != kMicroMotionReplySize)
        return -1.0f;
    const uint8_t d0 = At(reply, 3), d1 = At(reply, 4), d2 = At(reply, 5), d3 = At(reply, 6);
    // The meter's ways of saying it has no value.
    const uint32_t data = (uint32_t(d0) << 24) | (uint32_t(d1) << 16) | (uint32_t(d2) << 8) | d3;
    // The sentinels are tested before the CRC, so a sentinel reply gives -1 whether or not its CRC
    // matches.
    if (data == 0x00000000u || data == 0x00007FA0u || data == 0x7FA00000u)
        return -1.0f;
    if (!CrcMatches(reply))
        return -1.0f;
    // The words are swapped: reply bytes 3 to 6 = 00 00 44 7A give bits 0x447A0000, which is
    // 1000.0. That passes the 600 to 1200 range test.
    const float value = FloatFromBytes(d2, d3, d0, d1);
    // isnan is needed because a NaN fails both comparisons. An infinity is caught by the range
    // test.
    if (std::isnan(value) || value < 600.0f || value > 1200.0f)
        return -1.0f;
    return value;
}

namespace {

float ReadPlot3M(SerialPort& port, uint8_t address, const std::function<bool()>& stop)
{
    const QByteArray request = Plot3MDensityRequest(address);
    QByteArray reply;
    for (int attempt = 0; attempt < kPlot3MAttempts; ++attempt) {
        // stop is asked only between attempts, so the first attempt always runs. Port exceptions
        // are not caught and end all attempts.
        if (attempt > 0 && stop && stop())
            break;
        PurgeBuffers(port, true, true);
        WriteStr(port, request);
        ReadStr(port, reply, kPlot3MReplySize);
        float value = -1.0f;
        if (AcceptPlot3MReply(reply, &value))
            return value;
    }
    return -1.0f;
}

float ReadMicroMotion(SerialPort& port, uint8_t address)
{
    // Computed for every request: a CRC kept from an earlier address would go out with this one.
    const QByteArray request = MicroMotionDensityRequest(address);
    PurgeBuffers(port, true, true);
    // Each exchange waits the fixed kMicroMotionPauseMs before the write, twice after it, and once
    // after the read. stop is not consulted.
    Pause();
    WriteStr(port, request);
    Pause();
    Pause();
    QByteArray reply;
    ReadStr(port, reply, kMicroMotionReplySize);
    Pause();
    return DecodeMicroMotionReply(reply);
}

}  // namespace

float ReadDensity(SerialPort& port, uint8_t address, int type, const std::function<bool()>& stop)
{
    switch (type) {
    case kMeterPlot3M:
        return ReadPlot3M(port, address, stop);
    case kMeterMicroMotion:
        return ReadMicroMotion(port, address);
    default:
        // The "none" and emulator types, and any unknown type, give -1 without touching the port.
        return -1.0f;
    }
}

QString SetupMicroMotion(SerialPort& port, uint8_t address)
{
    for (int step = 0; step < 2; ++step) {
        const QByteArray request = MicroMotionSetupRequest(address, step);
        PurgeBuffers(port, true, true);
        Pause();
        const size_t written = WriteStr(port, request);
        Pause();
        // A short write ends the setup with a text; port failures still throw instead of
        // returning.
        if (written < static_cast<size_t>(request.size()))
            return kSetupWriteFailed;
        Pause();
        QByteArray echo;
        // The reply must be the 8-byte request itself (6 body bytes plus the CRC); any difference
        // ends the setup with kSetupReadFailed.
        ReadStr(port, echo, kSetupReplySize);
        Pause();
        if (echo != request)
            return kSetupReadFailed;
    }
    // An empty string means both steps were echoed.
    return QString();
}

}  // namespace Plot3m
