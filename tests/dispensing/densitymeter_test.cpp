// The density meter's link over pseudo-terminals: a libmodbus RTU server plays each meter as
// it should answer, a scripted peer plays what goes wrong.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "dispensing/densitymeter.h"
#include "dispensing/densityport.h"
#include "platform/serialport.h"
#include "support/modbus_meter.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checks the density meter link in three layers. First come the CRC, error-text and frame helpers
// with no line at all. Then ReadDensity and SetupMicroMotion run over a pseudo-terminal against
// ModbusMeterServer, which holds registers and logs the requests addressed to it. Last, a
// ScriptedMeterPeer answers each request with queued replies first and its handler after, to
// produce broken or missing answers and unplugging. The helpers here build reply frames ending in
// WithMeterCrc and convert between QByteArray and MeterBytes, and OpenAs opens each port with the
// line settings and time-outs chosen for the meter type.
QByteArray Q(const MeterBytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }
MeterBytes B(const QByteArray& q) { return MeterBytes(q.begin(), q.end()); }

// Copies the float's bytes with memcpy so the bit pattern is read without breaking aliasing rules;
// tests use it to place a density's bytes by hand.
uint32_t Bits(float f)
{
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A port opened on `path` as the dialog opens it for `type`.
void OpenAs(SerialPort& port, const std::string& path, int type)
{
    SerialError err = SerialError::None;
    ASSERT_TRUE(port.open(path, DensityLineSettings(type), DensityTimeouts(type), &err)) << int(err);
}

// A Plot3M reply: address, 03, 14 bytes of seven registers, CRC.
MeterBytes Plot3MReply(uint8_t address, float density, uint16_t reg0 = 0)
{
    uint16_t low = 0, high = 0;
    // Plot3MRegisters splits the density into the two words that go in registers 1 and 2. Register
    // 0 comes from the caller, and the last four are fixed fillers that the decoder must ignore.
    Plot3MRegisters(density, &low, &high);
    const uint16_t regs[7] = {reg0, low, high, 0x1111, 0x2222, 0x3333, 0x4444};
    MeterBytes f{address, 0x03, 14};
    for (uint16_t r : regs) {
        f.push_back(uint8_t(r >> 8));
        f.push_back(uint8_t(r & 0xFF));
    }
    // WithMeterCrc appends the two CRC bytes, so the result is 3 + 14 + 2 = 19 bytes long.
    return WithMeterCrc(f);
}

// A Micro Motion reply carrying the data bytes d0 d1 d2 d3.
MeterBytes MicroMotionData(uint8_t address, uint32_t d0d1d2d3)
{
    // The four data bytes are written most significant first, so 0x11223344 gives d0=0x11,
    // d1=0x22, d2=0x33, d3=0x44.
    return WithMeterCrc({address, 0x03, 4, uint8_t(d0d1d2d3 >> 24), uint8_t(d0d1d2d3 >> 16), uint8_t(d0d1d2d3 >> 8),
                         uint8_t(d0d1d2d3)});
}

MeterBytes MicroMotionReply(uint8_t address, float density)
{
    uint16_t f8 = 0, f9 = 0;
    MicroMotionRegisters(density, &f8, &f9);
    // The f8 word goes into d0 d1 and the f9 word into d2 d3, matching the order of registers 0xF8
    // and 0xF9.
    return MicroMotionData(address, (uint32_t(f8) << 16) | f9);
}

// ---- Without a line ------------------------------------------------------------------------

TEST(ModbusCrc, KnownValuesAndBothWaysAgree)
{
    // An empty input returns the initial register 0xFFFF unchanged, and "123456789" gives the
    // published CRC-16/MODBUS check value.
    EXPECT_EQ(ModbusCrc16(QByteArray()), 0xFFFF);
    EXPECT_EQ(ModbusCrc16(QByteArray("123456789")), 0x4B37);
    // Read 10 registers from 0 of meter 1: the frame every Modbus text shows, CRC low byte first.
    EXPECT_EQ(ModbusCrcText(QByteArray("\x01\x03\x00\x00\x00\x0A", 6)), QByteArray("\xC5\xCD", 2));

    // The fixed seed makes the 300 random buffers, 0 to 39 bytes long, the same on every run.
    std::mt19937 rng(1234);
    for (int i = 0; i < 300; ++i) {
        QByteArray data(int(rng() % 40), '\0');
        for (char& c : data)
            c = char(rng());
        const uint16_t crc = ModbusCrc16(data);
        const QByteArray text = ModbusCrcText(data);
        ASSERT_EQ(text.size(), 2);
        // The two-byte text form holds the 16-bit CRC low byte first, so combining text[0] |
        // text[1] << 8 must give back ModbusCrc16.
        EXPECT_EQ(crc, uint16_t(uint8_t(text[0]) | (uint8_t(text[1]) << 8)));
        EXPECT_EQ(crc, MeterCrc(B(data)));
    }
}

TEST(EComPortMessages, TableTextWithTheErrorNumberWhenThereIsOne)
{
    const EComPort withError(3, EIO);
    EXPECT_EQ(withError.Code, 3);
    EXPECT_EQ(withError.WinCode, EIO);
    EXPECT_EQ(withError.message(),
              QStringLiteral("Проблемы при выполнении функции ReadFile (win error code: %1)").arg(EIO));
    EXPECT_EQ(QString::fromUtf8(withError.what()), withError.message());

    const EComPort without(2);
    EXPECT_EQ(without.WinCode, -1);
    EXPECT_EQ(without.message(), QStringLiteral("Проблемы при выполнении функции WriteFile"));

    EXPECT_EQ(EComPortText(1), QStringLiteral("Не могу открыть COM порт"));
    EXPECT_EQ(EComPortText(5), QStringLiteral("Проблемы при выполнении функции PurgeComm"));
    EXPECT_EQ(EComPortText(23), QStringLiteral("Ошибка реестра"));
    // The table covers codes 1 to 23 only; 0 and 24 fall outside it and give an empty text.
    EXPECT_TRUE(EComPortText(0).isEmpty());
    EXPECT_TRUE(EComPortText(24).isEmpty());
}

TEST(MeterFrames, RequestsCarryTheAddressAndTheirOwnCrc)
{
    // Each request is expected to equal the six bytes rebuilt here with a fresh CRC, so any wrong
    // address or register field also changes the CRC.
    EXPECT_EQ(B(Plot3m::Plot3MDensityRequest(1)), WithMeterCrc({1, 0x03, 0x00, 0x00, 0x00, 0x07}));
    EXPECT_EQ(B(Plot3m::MicroMotionDensityRequest(5)), WithMeterCrc({5, 0x03, 0x00, 0xF8, 0x00, 0x02}));
    EXPECT_EQ(B(Plot3m::MicroMotionDensityRequest(6)), WithMeterCrc({6, 0x03, 0x00, 0xF8, 0x00, 0x02}));
    EXPECT_EQ(B(Plot3m::MicroMotionSetupRequest(255, 0)), WithMeterCrc({255, 0x06, 0x02, 0x08, 0x00, 0x01}));
    EXPECT_EQ(B(Plot3m::MicroMotionSetupRequest(9, 1)), WithMeterCrc({9, 0x06, 0x00, 0x27, 0x00, 0x5C}));
}

TEST(MeterFrames, RepliesAreDecodedInEachMetersByteOrder)
{
    // Plot3M: little-endian bytes are reply bytes 7, 6, 9, 8 (counting from 1).
    MeterBytes plot = Plot3MReply(1, 0.0f);
    const uint32_t bits = Bits(850.126f);
    // Reply indices 5 to 8 are the low and high register words. The float's least significant byte
    // goes to index 6 and its most significant to index 7, each register stored high byte first.
    plot[6] = uint8_t(bits);        // byte 7
    plot[5] = uint8_t(bits >> 8);   // byte 6
    plot[8] = uint8_t(bits >> 16);  // byte 9
    plot[7] = uint8_t(bits >> 24);  // byte 8
    // Editing the data invalidates the old CRC, so the last two bytes are dropped and the CRC is
    // recomputed.
    plot = WithMeterCrc(MeterBytes(plot.begin(), plot.end() - 2));
    EXPECT_EQ(Plot3m::DecodePlot3MReply(Q(plot)), 850.126f);
    EXPECT_EQ(Plot3m::DecodePlot3MReply(Q(Plot3MReply(1, 850.126f))), 850.126f);

    // Micro Motion: data bytes d2 d3 d0 d1 are the float from its most significant byte.
    const uint32_t mm = Bits(777.5f);
    // The 16-bit halves are swapped: bits 0xAABBCCDD become data 0xCCDDAABB, so d2 d3 d0 d1 reads
    // back AA BB CC DD.
    const uint32_t data = ((mm & 0xFFFF) << 16) | (mm >> 16);
    EXPECT_EQ(Plot3m::DecodeMicroMotionReply(Q(MicroMotionData(1, data))), 777.5f);
    EXPECT_EQ(Plot3m::DecodeMicroMotionReply(Q(MicroMotionReply(1, 777.5f))), 777.5f);
}

// ---- Against the libmodbus server ----------------------------------------------------------

TEST(MeterLink, Plot3MReadsTheDensityAsTheServerHoldsIt)
{
    // The server answers only address 17; it is opened with the Plot3M line settings.
    ModbusMeterServer meter(ModbusMeterServer::Kind::Plot3M, 17);
    SerialPort port;
    OpenAs(port, meter.portPath(), kMeterPlot3M);

    // Any value is taken as it stands: the Plot3M has no range test.
    for (float density : {850.126f, 600.0f, 1500.5f, 12.25f}) {
        meter.setDensity(density);
        EXPECT_EQ(Plot3m::ReadDensity(port, 17, kMeterPlot3M), density);
    }
    // One read per value means exactly one request each while the replies are good.
    const auto requests = meter.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const MeterBytes& r : requests)
        EXPECT_EQ(r, WithMeterCrc({17, 0x03, 0x00, 0x00, 0x00, 0x07}));

    // A first register that is not 0 is no density reply, even with a good CRC.
    meter.setRegister(0, 1);
    EXPECT_EQ(Plot3m::ReadDensity(port, 17, kMeterPlot3M), -1.0f);
    // A rejected reply costs five requests, so the count goes from 4 to 9.
    EXPECT_EQ(meter.requests().size(), 4u + 5u);

    // Another meter's address: the server keeps quiet, as a meter does.
    meter.setRegister(0, 0);
    EXPECT_EQ(Plot3m::ReadDensity(port, 18, kMeterPlot3M), -1.0f);
    // The count stays at 9, so requests for address 18 do not appear in the server's log.
    EXPECT_EQ(meter.requests().size(), 9u);
    // Types that are no meter never reach the line.
    EXPECT_EQ(Plot3m::ReadDensity(port, 17, kMeterNone), -1.0f);
    EXPECT_EQ(Plot3m::ReadDensity(port, 17, kMeterEmulator), -1.0f);
    EXPECT_EQ(meter.requests().size(), 9u);
}

TEST(MeterLink, MicroMotionSetUpThenReadInRange)
{
    ModbusMeterServer meter(ModbusMeterServer::Kind::MicroMotion, 200);
    // The registers start away from the values that setup writes, so the checks that follow show
    // the writes took effect.
    meter.setRegister(0x0208, 0);
    meter.setRegister(0x0027, 91);
    SerialPort port;
    OpenAs(port, meter.portPath(), kMeterMicroMotion);

    // An empty QString is the success result; any failure returns a message text.
    EXPECT_EQ(Plot3m::SetupMicroMotion(port, 200), QString());
    EXPECT_EQ(meter.registerValue(0x0208), 1);   // byte order 2-3-0-1
    EXPECT_EQ(meter.registerValue(0x0027), 92);  // kg/m3
    auto requests = meter.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], WithMeterCrc({200, 0x06, 0x02, 0x08, 0x00, 0x01}));
    EXPECT_EQ(requests[1], WithMeterCrc({200, 0x06, 0x00, 0x27, 0x00, 0x5C}));

    struct Case {
        float stored;
        float read;
    } const cases[] = {
        {850.5f, 850.5f},   {600.0f, 600.0f},  {1200.0f, 1200.0f}, {599.99f, -1.0f},
        {1200.01f, -1.0f},  {0.0f, -1.0f},     {std::numeric_limits<float>::quiet_NaN(), -1.0f},
        {std::numeric_limits<float>::infinity(), -1.0f},
    };
    for (const Case& c : cases) {
        meter.setDensity(c.stored);
        EXPECT_EQ(Plot3m::ReadDensity(port, 200, kMeterMicroMotion), c.read) << c.stored;
    }

    // The meter's "no value" patterns, d0 d1 d2 d3, refused although the CRC is good.
    for (uint32_t pattern : {0x00000000u, 0x00007FA0u, 0x7FA00000u}) {
        // The pattern's upper half, d0 d1, goes to register 0xF8 and its lower half to 0xF9.
        meter.setRegister(0xF8, uint16_t(pattern >> 16));
        meter.setRegister(0xF9, uint16_t(pattern & 0xFFFF));
        EXPECT_EQ(Plot3m::ReadDensity(port, 200, kMeterMicroMotion), -1.0f) << std::hex << pattern;
    }
    requests = meter.requests();
    // Two setup writes, eight range cases and three patterns come to 13 requests, one per read,
    // because Micro Motion gets one attempt.
    ASSERT_EQ(requests.size(), 2u + std::size(cases) + 3u);
    EXPECT_EQ(requests.back(), WithMeterCrc({200, 0x03, 0x00, 0xF8, 0x00, 0x02}));
}

// ---- Against the scripted peer -------------------------------------------------------------

// The requests the peer has recorded once it has `expected` of them (or a generous time has
// passed): the link may return before the peer's thread has taken in the last request, and
// counting at once would leave it to the next case.
size_t Seen(const ScriptedMeterPeer& meter, size_t expected)
{
    // Waits at most five seconds, then counts whatever has arrived.
    meter.waitForRequests(expected, std::chrono::seconds(5));
    return meter.requests().size();
}

struct Rejected {
    const char* name;
    // An empty reply stands for the peer staying silent.
    std::optional<MeterBytes> reply;
};

TEST(MeterLink, Plot3MRejectsEachBrokenReplyOnEveryOneOfItsFiveAttempts)
{
    const MeterBytes good = Plot3MReply(7, 880.0f);
    MeterBytes badCrc = good;
    // Flipping the lowest bit of the CRC's high byte leaves the frame's length and data intact, so
    // only the CRC check can reject it.
    badCrc.back() ^= 0x01;
    MeterBytes longer{7, 0x03, 16};  // eight registers
    // Register 0 stays 0 and the CRC is good, so this frame is refused only for its count of 16
    // data bytes.
    for (int i = 0; i < 16; ++i)
        longer.push_back(uint8_t(i == 4 ? 0x44 : 0));
    const Rejected cases[] = {
        {"bad CRC", badCrc},
        {"short", MeterBytes(good.begin(), good.end() - 1)},
        {"long", WithMeterCrc(longer)},
        {"first register not 0", Plot3MReply(7, 880.0f, 0x0100)},
        {"not a number", Plot3MReply(7, std::numeric_limits<float>::quiet_NaN())},
        {"infinite", Plot3MReply(7, -std::numeric_limits<float>::infinity())},
        {"silence", std::nullopt},
    };
    ScriptedMeterPeer meter;
    SerialPort port;
    OpenAs(port, meter.portPath(), kMeterPlot3M);
    port.setTimeouts(SerialTimeouts{0, 2, 60, 2, 1000});  // shorter waits for the silent ones
    for (const Rejected& c : cases) {
        SCOPED_TRACE(c.name);
        meter.clearRequests();
        // Captures the case by reference; the cases array outlives every read in the loop.
        meter.setHandler([&c](const MeterBytes&) { return c.reply; });
        EXPECT_EQ(Plot3m::ReadDensity(port, 7, kMeterPlot3M), -1.0f);
        EXPECT_EQ(Seen(meter, 5u), 5u);
        const auto requests = meter.requests();
        // All five attempts repeat the same request frame; no retry changes it.
        for (const MeterBytes& r : requests)
            EXPECT_EQ(r, WithMeterCrc({7, 0x03, 0x00, 0x00, 0x00, 0x07}));
    }

    // Two failures, then a good answer: the third attempt gives the density.
    meter.clearRequests();
    meter.setHandler([&](const MeterBytes&) { return good; });
    // Queued replies are used before the handler, in order. The first attempt gets the bad CRC,
    // the second gets silence, and the third gets the handler's good reply.
    meter.pushReply(badCrc);
    meter.pushReply(std::nullopt);
    EXPECT_EQ(Plot3m::ReadDensity(port, 7, kMeterPlot3M), 880.0f);
    EXPECT_EQ(Seen(meter, 3u), 3u);
}

TEST(MeterLink, MicroMotionRejectsEachBrokenReplyInItsOneAttempt)
{
    const MeterBytes good = MicroMotionReply(3, 880.0f);
    MeterBytes badCrc = good;
    // Index 7 is the first CRC byte of the 9-byte reply, so the data still decodes but the CRC no
    // longer matches.
    badCrc[7] ^= 0x80;
    const Rejected cases[] = {
        {"bad CRC", badCrc},
        {"short", MeterBytes(good.begin(), good.end() - 1)},
        {"long", WithMeterCrc({3, 0x03, 6, 0x44, 0x5C, 0x00, 0x00, 0x00, 0x00})},
        {"no value 00 00 00 00", MicroMotionData(3, 0x00000000u)},
        {"no value 00 00 7F A0", MicroMotionData(3, 0x00007FA0u)},
        {"no value 7F A0 00 00", MicroMotionData(3, 0x7FA00000u)},
        {"below range", MicroMotionReply(3, 599.99f)},
        {"above range", MicroMotionReply(3, 1200.01f)},
        {"silence", std::nullopt},
    };
    ScriptedMeterPeer meter;
    SerialPort port;
    OpenAs(port, meter.portPath(), kMeterMicroMotion);
    port.setTimeouts(SerialTimeouts{40, 2, 100, 2, 200});
    for (const Rejected& c : cases) {
        SCOPED_TRACE(c.name);
        meter.clearRequests();
        meter.setHandler([&c](const MeterBytes&) { return c.reply; });
        EXPECT_EQ(Plot3m::ReadDensity(port, 3, kMeterMicroMotion), -1.0f);
        EXPECT_EQ(Seen(meter, 1u), 1u);
    }
    meter.setHandler([&](const MeterBytes&) { return good; });
    EXPECT_EQ(Plot3m::ReadDensity(port, 3, kMeterMicroMotion), 880.0f);
}

TEST(MeterLink, MicroMotionAnswersAtEveryAddressUpTo255AndEachRequestHasItsOwnCrc)
{
    ScriptedMeterPeer meter;
    // A meter at whatever address it is asked at, answering only a well-formed density request.
    meter.setHandler([](const MeterBytes& r) -> std::optional<MeterBytes> {
        // Ignores anything other than the exact 8-byte density request for the address it carries,
        // CRC included.
        if (r.size() != 8 || r != WithMeterCrc({r[0], 0x03, 0x00, 0xF8, 0x00, 0x02}))
            return std::nullopt;
        // Answering 700 + address keeps each reply distinct and inside the accepted range: address
        // 5 gives 705 and address 255 gives 955.
        return MicroMotionReply(r[0], 700.0f + r[0]);
    });
    SerialPort port;
    OpenAs(port, meter.portPath(), kMeterMicroMotion);
    // Addresses above 247 are included to show the request is built for any 8-bit address.
    for (int address : {5, 6, 247, 248, 249, 250, 251, 252, 253, 254, 255}) {
        EXPECT_EQ(Plot3m::ReadDensity(port, uint8_t(address), kMeterMicroMotion), 700.0f + address) << address;
        ASSERT_FALSE(meter.requests().empty());
        EXPECT_EQ(meter.requests().back(), WithMeterCrc({uint8_t(address), 0x03, 0x00, 0xF8, 0x00, 0x02}));
    }
}

TEST(MeterLink, MicroMotionSetUpStopsAtTheFirstEchoThatDiffers)
{
    ScriptedMeterPeer meter;
    SerialPort port;
    OpenAs(port, meter.portPath(), kMeterMicroMotion);
    port.setTimeouts(SerialTimeouts{40, 2, 100, 2, 200});
    const QString readFailed = QStringLiteral("Ошибка чтения из COM-порта");
    auto echo = [](const MeterBytes& r) { return std::optional<MeterBytes>(r); };

    // Every byte of the first echo matters; the second write is never sent after it.
    for (size_t changed = 0; changed < 8; ++changed) {
        meter.clearRequests();
        // Each pass flips bit 0x20 of one byte, 0 to 7, so the address, function code, register,
        // value and both CRC bytes are each shown to be compared.
        meter.setHandler([changed](const MeterBytes& r) -> std::optional<MeterBytes> {
            MeterBytes e = r;
            e[changed] ^= 0x20;
            return e;
        });
        EXPECT_EQ(Plot3m::SetupMicroMotion(port, 44), readFailed) << changed;
        // A single request means the second setup write is never sent after a bad first echo.
        EXPECT_EQ(Seen(meter, 1u), 1u) << changed;
    }
    // A short echo, silence, and a bad second echo.
    meter.setHandler(echo);
    // A three-byte echo and no echo at all, each queued ahead of the echoing handler.
    for (auto first : {std::optional<MeterBytes>(MeterBytes{44, 0x06, 0x02}), std::optional<MeterBytes>()}) {
        meter.clearRequests();
        meter.pushReply(first);
        EXPECT_EQ(Plot3m::SetupMicroMotion(port, 44), readFailed);
        EXPECT_EQ(Seen(meter, 1u), 1u);
    }
    meter.clearRequests();
    meter.pushReply(B(Plot3m::MicroMotionSetupRequest(44, 0)));
    // Both queued replies echo the first write, so the second write's echo differs and setup fails
    // after two requests.
    meter.pushReply(B(Plot3m::MicroMotionSetupRequest(44, 0)));  // the first one's echo again
    EXPECT_EQ(Plot3m::SetupMicroMotion(port, 44), readFailed);
    EXPECT_EQ(Seen(meter, 2u), 2u);

    meter.clearRequests();
    // The queue is empty now, so the handler echoes both writes and setup succeeds.
    EXPECT_EQ(Plot3m::SetupMicroMotion(port, 44), QString());
    const auto requests = meter.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], WithMeterCrc({44, 0x06, 0x02, 0x08, 0x00, 0x01}));
    EXPECT_EQ(requests[1], WithMeterCrc({44, 0x06, 0x00, 0x27, 0x00, 0x5C}));
}

TEST(MeterLink, ReadStopsAtTheTimeOutsWithWhatCame)
{
    ScriptedMeterPeer meter;
    // The peer answers every write with the same three bytes.
    meter.setHandler([](const MeterBytes&) { return MeterBytes{1, 2, 3}; });
    SerialPort port;
    OpenAs(port, meter.portPath(), kMeterPlot3M);
    // WriteStr returns the number of bytes written, 0 for an empty buffer.
    EXPECT_EQ(Plot3m::WriteStr(port, QByteArray()), 0u);
    EXPECT_EQ(Plot3m::WriteStr(port, QByteArray("\x01\x02", 2)), 2u);
    QByteArray text("old");
    // Asks for 19 bytes but ends at the time-outs with the 3 that came. The buffer is replaced,
    // not appended to.
    EXPECT_EQ(Plot3m::ReadStr(port, text, 19), 3u);
    EXPECT_EQ(text, QByteArray("\x01\x02\x03", 3));
    // A zero-length read returns nothing and leaves the buffer empty.
    EXPECT_EQ(Plot3m::ReadStr(port, text, 0), 0u);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_NO_THROW(Plot3m::PurgeBuffers(port, true, false));
}

// ---- A meter that is gone ------------------------------------------------------------------

// Runs `call` and returns the EComPort it raised (code 0 when none), failing when it hangs.
template <class F>
EComPort Raised(F call, Clock::duration* took = nullptr)
{
    const auto start = Clock::now();
    // Captures by reference; this is sound because the test waits for the future before returning.
    auto result = std::async(std::launch::async, [&]() -> EComPort {
        try {
            call();
        } catch (const EComPort& e) {
            return e;
        }
        // Code 0 means the call returned without raising.
        return EComPort(0);
    });
    if (result.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the meter call hangs";
        // Aborting is needed because destroying a std::async future waits for its thread, so a
        // hung call would otherwise block the test run forever.
        std::abort();
    }
    if (took)
        *took = Clock::now() - start;
    return result.get();
}

TEST(MeterLink, UnpluggedMeterRaisesEComPortAtOnce)
{
    for (auto kind : {ModbusMeterServer::Kind::Plot3M, ModbusMeterServer::Kind::MicroMotion}) {
        const int type = kind == ModbusMeterServer::Kind::Plot3M ? kMeterPlot3M : kMeterMicroMotion;
        SCOPED_TRACE(type);
        ModbusMeterServer meter(kind, 9);
        meter.setDensity(820.0f);
        SerialPort port;
        OpenAs(port, meter.portPath(), type);
        // Confirms the link works before unplugging, so the raise that follows is due to the
        // unplug alone.
        ASSERT_EQ(Plot3m::ReadDensity(port, 9, type), 820.0f);

        meter.unplug();
        const EComPort e = Raised([&] { Plot3m::ReadDensity(port, 9, type); });
        // Codes 2, 3 and 5 are the write, read and purge failures; any of them may be the first
        // step to hit the gone line.
        EXPECT_TRUE(e.Code == 2 || e.Code == 3 || e.Code == 5) << e.what();
        EXPECT_NE(e.WinCode, 0) << e.what();
        if (type == kMeterMicroMotion) {
            EXPECT_NE(Raised([&] { Plot3m::SetupMicroMotion(port, 9); }).Code, 0);
        }
    }
}

TEST(MeterLink, MeterPulledWhileTheReadWaitsEndsTheReadAtOnce)
{
    ScriptedMeterPeer meter;  // silent
    SerialPort port;
    OpenAs(port, meter.portPath(), kMeterPlot3M);
    // Sets a long read time-out, so a quick return can come only from the unplug.
    port.setTimeouts(SerialTimeouts{0, 0, 10000, 0, 1000});
    std::thread puller([&] {
        // Unplugs 50 ms after the first request, while the read is still waiting.
        meter.waitForRequests(1, 10s);
        std::this_thread::sleep_for(50ms);
        meter.unplug();
    });
    Clock::duration took{};
    const EComPort e = Raised([&] { Plot3m::ReadDensity(port, 1, kMeterPlot3M); }, &took);
    puller.join();
    // Code 3, the read failure, is expected because the unplug lands during the read itself.
    EXPECT_EQ(e.Code, 3) << e.what();
    EXPECT_LT(took, 5s);  // not the 10 s of the read's time-out
}

TEST(MeterLink, ClosedPortRaisesForEveryCall)
{
    SerialPort closed;
    QByteArray text;
    EXPECT_EQ(Raised([&] { Plot3m::WriteStr(closed, QByteArray("x")); }).Code, 2);
    EXPECT_EQ(Raised([&] { Plot3m::ReadStr(closed, text, 9); }).Code, 3);
    const EComPort purge = Raised([&] { Plot3m::PurgeBuffers(closed, true, true); });
    EXPECT_EQ(purge.Code, 5);
    // A port that was never opened reports EBADF as its error number.
    EXPECT_EQ(purge.WinCode, EBADF);
    // ReadDensity on a closed port raises code 5 and not 2, so its purge runs before its write.
    EXPECT_EQ(Raised([&] { Plot3m::ReadDensity(closed, 1, kMeterMicroMotion); }).Code, 5);
}

}  // namespace
