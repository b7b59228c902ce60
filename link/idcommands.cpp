#include "link/idcommands.h"

#include <cmath>
#include <cstring>

#include "link/adminpassword.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/frame.h"
#include "link/messages.h"
#include "link/terminalframe.h"
#include "link/textprotocol.h"
#include "link/waitack.h"

namespace {

constexpr int kMinPost = 1;
constexpr int kMaxPost = 225;        // what the device's address byte pairs can carry safely
constexpr int kMaxDensityValue = 999999;  // six digits of kg/m3 x 100
constexpr int kDensityFallback = 60000;   // what a density with no number form travels as
constexpr uint8_t kModeParam = 0x32;

// The first reply byte of the ID-frame exchanges may follow up to two DEL bytes.
constexpr int kIdDelAllowance = 2;

// The ID number's reply after the STX: 5 digits or 10, each a pair, then ETX, ETX, checksum.
constexpr uint32_t kShortIdReply = 13;
constexpr uint32_t kLongIdReply = 23;
constexpr int kWrongIdNumber = 22;

// The ID number's digits in the frame by ID number: five, and five more for a long one.
constexpr int kIdFieldDigits = 5;
constexpr int kAddressFieldDigits = 3;
constexpr uint32_t kIdFieldSize = 100000;
constexpr unsigned kAddressFieldSize = 1000;

// The first byte of a reply that must bring a body: true for STX; otherwise shows why there is
// none (16 no byte, or 23 on a line found gone; 17 CAN, 18 any other byte).
bool BodyStartsOrShown(int first, const LineLossWatch& watch)
{
    if (first == -1) {
        ShowExchangeFailure(watch, kResultNoAnswer);
        return false;
    }
    if (first == ctl::CAN) {
        ShowStatusMessage(kResultRefused);
        return false;
    }
    if (first != ctl::STX) {
        ShowStatusMessage(kResultReadError);
        return false;
    }
    return true;
}

bool TransmitWhole(int length)
{
    if (const int r = SendFrame(length > 0 ? static_cast<size_t>(length) : 0)) {
        ShowStatusMessage(r);
        return false;
    }
    return true;
}

}  // namespace

int BuildIdAddressFrame(int addr, uint32_t id)
{
    FrameBuilder f(TxBuffer, kPortBufferSize);
    f.startFixed(kIdAddress);
    const bool longId = id > 65535;
    // A long ID travels split: its high five digits first, its low five after the address.
    f.digits(longId ? id / kIdFieldSize : id, kIdFieldDigits, true);
    // The address field keeps the address's three low digits.
    const unsigned a = static_cast<unsigned>(addr < 0 ? 0 : addr);
    f.digits(a % kAddressFieldSize, kAddressFieldDigits, true);
    if (longId)
        f.digits(id % kIdFieldSize, kIdFieldDigits, true);
    return static_cast<int>(f.finish());
}

bool ReadNetAddress(uint32_t id, uint32_t& addr, uint32_t& mode)
{
    const LineLossWatch watch;
    const int length = BuildIdAddressFrame(0, id);
    PurgePort();
    AddTerminalLine(QStringLiteral("----Команда <Запрос сетевого адреса> ----"));
    if (!TransmitWhole(length))
        return false;

    if (!BodyStartsOrShown(ReadFirstReplyByte(kIdDelAllowance), watch))
        return false;
    // The body is read behind the STX kept at RxBuffer[0], so the reply checksum applies as is.
    constexpr uint32_t kBase = 11;
    ReceiveBytes(kBase, 1);
    if (BytesDone.load() < kBase) {
        ShowExchangeFailure(watch, kResultBadData);
        return false;
    }
    const uint8_t* body = RxBuffer + 1;
    size_t firstEtx = 8;
    size_t last = 10;
    if (body[8] != ctl::ETX) {
        // A digit n announces n groups of two pairs before the ETX pair.
        const std::optional<uint64_t> groups = ReplyDigits(body + 8, 1);
        if (!groups) {
            ShowExchangeFailure(watch, kResultBadData);
            return false;
        }
        const uint32_t n = static_cast<uint32_t>(*groups);
        const uint32_t more = 4 * n + 2;
        ReceiveBytes(more, 1 + kBase);
        if (BytesDone.load() < more) {
            ShowExchangeFailure(watch, kResultBadData);
            return false;
        }
        firstEtx = 10 + 4 * n;
        last = 12 + 4 * n;
        if (body[firstEtx] != ctl::ETX) {
            ShowExchangeFailure(watch, kResultBadData);
            return false;
        }
    }
    // ReplyChecksum counts from the STX: the body's index i is i + 1 there.
    if (ReplyChecksum(RxBuffer, firstEtx + 1) != body[last]) {
        ShowExchangeFailure(watch, kResultChecksumMismatch);
        return false;
    }
    const std::optional<uint64_t> address = ReplyDigits(body, 3);
    const std::optional<uint64_t> working = ReplyDigits(body + 6, 1);
    if (!address || !working) {
        ShowExchangeFailure(watch, kResultBadData);
        return false;
    }
    addr = static_cast<uint32_t>(*address);
    mode = static_cast<uint32_t>(*working);
    return true;
}

bool ReadIdNumberReply(uint32_t& id)
{
    const LineLossWatch watch;
    int b = ReadFirstReplyByte(kIdDelAllowance);
    // Whatever came first that is neither STX nor CAN, the byte after it is the answer.
    if (b >= 0 && b != ctl::STX && b != ctl::CAN) {
        ReceiveBytes(1, 0);
        b = BytesDone.load() == 0 ? -1 : RxBuffer[0];
    }
    if (!BodyStartsOrShown(b, watch))
        return false;

    ReceiveBytes(kLongIdReply, 0);
    const uint32_t n = BytesDone.load();
    if (n != kShortIdReply && n != kLongIdReply) {
        ShowExchangeFailure(watch, kResultBadData);
        return false;
    }
    // The checksum covers the first bytes of the pairs, the first ETX included; it is the last byte.
    if (ReplyPairsChecksum(RxBuffer, n - 3) != RxBuffer[n - 1]) {
        ShowExchangeFailure(watch, kResultChecksumMismatch);
        return false;
    }
    // Five digits or ten, each a pair, before the ETX pair.
    const std::optional<uint64_t> value = ReplyDigits(RxBuffer, static_cast<int>((n - 3) / 2));
    if (!value) {
        ShowStatusMessage(kResultBadData);
        return false;
    }
    if (*value > kMaxIdNumber) {
        ShowStatusMessage(kWrongIdNumber);
        return false;
    }
    id = static_cast<uint32_t>(*value);
    return true;
}

bool SetNetAddress(uint32_t id, uint32_t addr, uint32_t mode)
{
    // Refused before anything, the password included, goes to the line.
    if (addr < static_cast<uint32_t>(kMinPost) || addr > static_cast<uint32_t>(kMaxPost)) {
        ShowStatusMessage(29);
        return false;
    }
    const LineLossWatch watch;
    PurgePort();
    if (!SendAdminPassword(static_cast<int>(addr), id))
        return false;
    AddTerminalLine(QStringLiteral("----Команда <Задать сетевой адрес> ----"));
    const int length = BuildIdAddressFrame(static_cast<int>(addr), id);
    if (!TransmitWhole(length))
        return false;
    if (!AckOrShown(ReadFirstReplyByte(kIdDelAllowance), watch))
        return false;
    // The post answers at its new address from now on; its working mode goes there.
    const int r = SendCmd(static_cast<int>(addr), 'O', kModeParam, 1, static_cast<int64_t>(mode));
    if (r == kResultAccepted) {
        ShowStatusMessage(37);
        return true;
    }
    // The line's failure, shown by the write, stands: the mode is not known refused.
    if (!IsLineFailure(r))
        ShowStatusMessage(36);
    return false;
}

int BuildSetDensityFrame(int addr, int value, int seconds)
{
    FrameBuilder fb(TxBuffer, kPortBufferSize);
    fb.start(addr, 'Z');
    fb.digits(value, 6, true);
    // The seconds field has five digits; longer runs wrap, as digit by digit they would.
    if (seconds >= 0)
        fb.digits(seconds % 100000, 5, true);
    return static_cast<int>(fb.finish());
}

bool DensityFrameValue(float density, int* value)
{
    int v = kDensityFallback;
    if (std::isfinite(density)) {
        // Rounded once from the value itself, so 9999.99 stays 999999 and 784.5 is 078450; both
        // bounds judge the rounded value, so -0.004 travels as 000000.
        const double scaled = std::round(static_cast<double>(density) * 100.0);
        if (scaled < 0.0 || scaled > kMaxDensityValue)
            return false;
        v = static_cast<int>(scaled);
    }
    if (value)
        *value = v;
    return true;
}

QString DensityNotCarriedText(float density)
{
    auto kg = [](double d) { return QString::number(d, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(',')); };
    return QStringLiteral("Плотность %1 кг/м3 не передана в ТРК: допустимо от %2 до %3")
        .arg(kg(static_cast<double>(density)), kg(0.0), kg(kMaxDensityValue / 100.0));
}

bool SendDensity(int addr, float density, int seconds)
{
    PortBusyGuard busy(PortBusyGuard::Mode::Wait);
    // Held by this very thread (a handler nested under an exchange): skip this tick.
    if (!busy)
        return false;
    PurgePort();
    if (addr < kMinPost || addr > kMaxPost) {
        ShowStatusMessage(29);
        return false;
    }
    int value = 0;
    if (!DensityFrameValue(density, &value)) {
        ShowStatusText(DensityNotCarriedText(density));
        return false;
    }
    AddTerminalLine(QStringLiteral("----Команда <Задание плотности топлива> ----"));
    const LineLossWatch watch;
    if (!TransmitWhole(BuildSetDensityFrame(addr, value, seconds)))
        return false;
    // One DEL may come before the answer.
    return AckOrShown(ReadFirstReplyByte(1), watch);
}

bool SendServiceCommand(int a, int b)
{
    FrameBuilder fb(TxBuffer, kPortBufferSize);
    fb.startFixed(kServiceAddress, static_cast<uint8_t>(a + '0'));
    fb.payload(static_cast<uint8_t>(b + '0'));
    if (!TransmitWhole(static_cast<int>(fb.finish())))
        return false;
    ShowStatusMessage(24);
    return true;
}

bool SendServiceCommandData(int a, const uint8_t* data, int n)
{
    // Data that is not there, or more than a frame can hold, makes no frame: nothing is sent.
    if (n < 0 || (n > 0 && !data))
        return TransmitWhole(0);
    FrameBuilder fb(TxBuffer, kPortBufferSize);
    fb.startFixed(kServiceAddress, static_cast<uint8_t>(a + '0'));
    for (int i = 0; i < n; ++i)
        fb.payload(data[i]);
    if (!TransmitWhole(static_cast<int>(fb.finish())))
        return false;
    ShowStatusMessage(24);
    return true;
}
