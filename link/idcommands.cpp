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

namespace {

constexpr int kMinPost = 1;
constexpr int kMaxPost = 225;        // what the device's address byte pairs can carry safely
constexpr int kMaxDensityValue = 999999;  // six digits of kg/m3 x 100
constexpr int kDensityFallback = 60000;   // what a density with no number form travels as
constexpr uint8_t kModeParam = 0x32;

// The first reply byte of the ID-frame exchanges may follow up to two DEL bytes.
constexpr int kIdDelAllowance = 2;

// Puts `value`'s `count` decimal digits, most significant first, each with its 8-bit NOT.
int PutDigits8(uint8_t* frame, int pos, uint64_t value, int count)
{
    uint64_t scale = 1;
    for (int i = 1; i < count; ++i)
        scale *= 10;
    for (int i = 0; i < count; ++i) {
        const uint8_t digit = static_cast<uint8_t>('0' + (value / scale) % 10);
        frame[pos++] = digit;
        frame[pos++] = Complement8(digit);
        scale /= 10;
    }
    return pos;
}

bool IsDigitByte(uint8_t b) { return b >= '0' && b <= '9'; }

// A one-byte reply to a request that asks only for acceptance; shows why it is not ACK.
bool AcceptedOrShown(int reply)
{
    switch (reply) {
    case -1:
        ShowStatusMessage(16);
        return false;
    case ctl::ACK:
        return true;
    case ctl::CAN:
        ShowStatusMessage(17);
        return false;
    case ctl::NAK:
        ShowStatusMessage(101);
        return false;
    default:
        ShowStatusMessage(18);
        return false;
    }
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
    uint8_t* f = TxBuffer;
    f[0] = ctl::DEL;
    f[1] = ctl::STX;
    f[2] = kIdAddress;
    f[3] = Complement7(kIdAddress);
    int pos = 4;
    const bool longId = id > 65535;
    // A long ID travels split: its high five digits first, its low five after the address.
    pos = PutDigits8(f, pos, longId ? id / 100000 : id, 5);
    const unsigned a = static_cast<unsigned>(addr < 0 ? 0 : addr);
    pos = PutDigits8(f, pos, a, 3);
    if (longId)
        pos = PutDigits8(f, pos, id % 100000, 5);
    const int firstEtx = pos;
    f[pos++] = ctl::ETX;
    f[pos++] = ctl::ETX;
    f[pos] = RequestChecksum(f, static_cast<size_t>(firstEtx));
    return pos + 1;
}

bool ReadNetAddress(uint32_t id, uint32_t& addr, uint32_t& mode)
{
    const int length = BuildIdAddressFrame(0, id);
    PurgePort();
    AddTerminalLine(QStringLiteral("----Команда <Запрос сетевого адреса> ----"));
    if (!TransmitWhole(length))
        return false;

    const int first = ReadFirstReplyByte(kIdDelAllowance);
    if (first == -1) {
        ShowStatusMessage(16);
        return false;
    }
    if (first == ctl::CAN) {
        ShowStatusMessage(17);
        return false;
    }
    if (first != ctl::STX) {
        ShowStatusMessage(18);
        return false;
    }
    // The body is read behind the STX kept at RxBuffer[0], so the reply checksum applies as is.
    constexpr uint32_t kBase = 11;
    ReceiveBytes(kBase, 1);
    if (BytesDone.load() < kBase) {
        ShowStatusMessage(19);
        return false;
    }
    const uint8_t* body = RxBuffer + 1;
    size_t firstEtx = 8;
    size_t last = 10;
    if (body[8] != ctl::ETX) {
        // A digit n announces n groups of two pairs before the ETX pair.
        if (!IsDigitByte(body[8])) {
            ShowStatusMessage(19);
            return false;
        }
        const uint32_t n = body[8] - '0';
        const uint32_t more = 4 * n + 2;
        ReceiveBytes(more, 1 + kBase);
        if (BytesDone.load() < more) {
            ShowStatusMessage(19);
            return false;
        }
        firstEtx = 10 + 4 * n;
        last = 12 + 4 * n;
        if (body[firstEtx] != ctl::ETX) {
            ShowStatusMessage(19);
            return false;
        }
    }
    // ReplyChecksum counts from the STX: the body's index i is i + 1 there.
    if (ReplyChecksum(RxBuffer, firstEtx + 1) != body[last]) {
        ShowStatusMessage(20);
        return false;
    }
    if (!IsDigitByte(body[0]) || !IsDigitByte(body[2]) || !IsDigitByte(body[4]) || !IsDigitByte(body[6])) {
        ShowStatusMessage(19);
        return false;
    }
    addr = static_cast<uint32_t>((body[0] - '0') * 100 + (body[2] - '0') * 10 + (body[4] - '0'));
    mode = static_cast<uint32_t>(body[6] - '0');
    return true;
}

bool SetNetAddress(uint32_t id, uint32_t addr, uint32_t mode)
{
    // Refused before anything, the password included, goes to the line.
    if (addr < static_cast<uint32_t>(kMinPost) || addr > static_cast<uint32_t>(kMaxPost)) {
        ShowStatusMessage(29);
        return false;
    }
    PurgePort();
    if (!SendAdminPassword(static_cast<int>(addr), id))
        return false;
    AddTerminalLine(QStringLiteral("----Команда <Задать сетевой адрес> ----"));
    const int length = BuildIdAddressFrame(static_cast<int>(addr), id);
    if (!TransmitWhole(length))
        return false;
    if (!AcceptedOrShown(ReadFirstReplyByte(kIdDelAllowance)))
        return false;
    // The post answers at its new address from now on; its working mode goes there.
    const int r = SendCmd(static_cast<int>(addr), 'O', kModeParam, 1, static_cast<int64_t>(mode));
    if (r == 141) {
        ShowStatusMessage(37);
        return true;
    }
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
    int value = kDensityFallback;
    if (std::isfinite(density)) {
        // Rounded once from the value itself, so 9999.99 stays 999999 and 784.5 is 078450; both
        // bounds judge the rounded value, so -0.004 travels as 000000.
        const double scaled = std::round(static_cast<double>(density) * 100.0);
        if (scaled < 0.0 || scaled > kMaxDensityValue)
            return false;
        value = static_cast<int>(scaled);
    }
    AddTerminalLine(QStringLiteral("----Команда <Задание плотности топлива> ----"));
    if (!TransmitWhole(BuildSetDensityFrame(addr, value, seconds)))
        return false;
    // One DEL may come before the answer.
    return AcceptedOrShown(ReadFirstReplyByte(1));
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
