#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/device_emulator.h"

// The emulator seen from a plain raw descriptor on its port, so it is checked on its own
// before anything of the program's link talks to it.

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = EmulatorFault::Kind;

constexpr auto kWait = 10s;  // generous: only a broken emulator ever waits this long

const Bytes kStatus = {0x7F, 0x02, 0x21, 0x5E, 0x31, 0x4E, 0x03, 0x03, 0x53};  // '1' to post 1
const Bytes kSanction = {0x7F, 0x02, 0x21, 0x5E, 0x32, 0x4D, 0x03, 0x03, 0x50};  // '2' to post 1
const Bytes kReadPost17 = {0x7F, 0x07, 0x22, 0x5D, 0x4E, 0x31, 0x31, 0x4E, 0x03, 0x03, 0x5E};

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes WithEighthBits(Bytes b)
{
    for (uint8_t& x : b)
        x |= 0x80;
    return b;
}

// The program's end of the line: a raw descriptor on the emulator's port.
class Port {
public:
    explicit Port(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        termios t{};
        if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~Port() { close(); }
    bool ok() const { return fd_ >= 0; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    bool write(const Bytes& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0)
                    return false;
            }
        }
        return true;
    }

    // Reads until `n` bytes are in or the time-out passes; returns what came.
    Bytes read(size_t n, std::chrono::milliseconds timeout = kWait)
    {
        Bytes got;
        const auto deadline = Clock::now() + timeout;
        while (got.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            uint8_t buf[4096];
            const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
            if (r > 0)
                got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

    // True when no byte waits to be read now.
    bool quiet()
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

private:
    int fd_;
};

// Every case ends with a sanction request whose plain ACK comes last: replies go out in
// order, so "no reply" and "exactly these bytes" are seen without waiting on a clock.
struct FrameCase {
    const char* name;
    Bytes sent;
    Bytes reply;  // what the sent bytes get back, before the ACK to the sanction
    int post;
    uint8_t command;
    Bytes payload;
    bool checksumOk;
    bool complementsOk;
};

TEST(DeviceEmulator, CutsDecodesAndAnswersRequests)
{
    // The frame addressed by ID number complements its digits with the 8-bit NOT; the line's
    // 7 bits make that the ordinary complement.
    const Bytes idFrame = {0x7F, 0x02, 0x5D, 0x22, 0x30, 0x4F, 0x31, 0xCE, 0x03, 0x03, 0x5F};
    Bytes badSum = kStatus;
    badSum.back() = 0x54;
    Bytes brokenPair = kReadPost17;
    brokenPair[7] = 0x4F;
    const FrameCase cases[] = {
        {"status to post 1", kStatus, {0x06}, 1, '1', {}, true, true},
        {"read from post 17 with the 8th bits set", WithEighthBits(kReadPost17), {0x06}, 17, 'N', {0x31}, true, true},
        {"post 255", {0x7F, 0x16, 0x2F, 0x50, 0x31, 0x4E, 0x03, 0x03, 0x5D}, {0x06}, 255, '1', {}, true, true},
        {"fixed address with 8-bit complements", idFrame, {0x06}, -1, '0', {0x31}, true, true},
        {"bad checksum is not answered", badSum, {}, 1, '1', {}, false, true},
        {"broken pair is not answered", brokenPair, {}, 17, 'N', {0x31}, true, false},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceEmulator emu;
        Port port(emu.portPath());
        ASSERT_TRUE(port.ok());
        ASSERT_TRUE(port.write(Cat(c.sent, kSanction)));
        EXPECT_EQ(port.read(c.reply.size() + 1), Cat(c.reply, {0x06}));
        ASSERT_TRUE(emu.waitForRequests(2, kWait));
        EXPECT_TRUE(port.quiet());

        const auto requests = emu.requests();
        ASSERT_EQ(requests.size(), 2u);
        const EmulatedRequest& r = requests[0];
        Bytes stripped = c.sent;
        for (uint8_t& b : stripped)
            b &= 0x7F;
        EXPECT_EQ(r.bytes, stripped);
        EXPECT_EQ(r.group, stripped[1]);
        EXPECT_EQ(r.address, stripped[2]);
        EXPECT_EQ(r.post, c.post);
        EXPECT_EQ(r.command, c.command);
        EXPECT_EQ(r.payload, c.payload);
        EXPECT_EQ(r.checksumOk, c.checksumOk);
        EXPECT_EQ(r.complementsOk, c.complementsOk);
        EXPECT_EQ(requests[1].bytes, kSanction);
        EXPECT_EQ(emu.received(), Cat(stripped, kSanction));
        EXPECT_TRUE(emu.strays().empty());
    }
}

TEST(DeviceEmulator, BodyReplyCarriesPairsAndChecksum)
{
    EXPECT_EQ(DeviceEmulator::BodyReply({'1', '0'}), (Bytes{0x02, 0x31, 0x4E, 0x30, 0x4F, 0x03, 0x03, 0x42}));
    EXPECT_EQ(DeviceEmulator::BodyReply({}), (Bytes{0x02, 0x03, 0x03, 0x43}));
}

// One fault per request, in the order queued: the sanction after the faulted status request
// gets its plain ACK.
TEST(DeviceEmulator, FaultsTransformOneReplyEach)
{
    const Bytes body = DeviceEmulator::BodyReply({'1', '0'});
    Bytes badSum = body;
    badSum.back() = 0x3D;  // 0x42 with its 7 bits flipped
    struct Case {
        const char* name;
        EmulatorFault fault;
        Bytes reply;
        size_t noise;  // bytes of noise after `reply`
    };
    const Case cases[] = {
        {"silence", {Kind::Silence, 0, 0, {}}, {}, 0},
        {"replaced by CAN", {Kind::Replace, 0, 0, {0x18}}, {0x18}, 0},
        {"two leading DELs", {Kind::LeadingDel, 2, 0, {}}, Cat({0x7F, 0x7F}, body), 0},
        {"truncated", {Kind::Truncate, 3, 0, {}}, {0x02, 0x31, 0x4E}, 0},
        {"truncated past its end", {Kind::Truncate, 1000, 0, {}}, body, 0},
        {"bad checksum", {Kind::BadChecksum, 0, 0, {}}, badSum, 0},
        {"babble", {Kind::Babble, 2000, 0, {}}, body, 2000},
        {"slow bytes", {Kind::SlowBytes, 0, 2, {}}, body, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceEmulator emu;
        emu.setHandler('1', [&](const EmulatedRequest&) { return EmulatedReply{body}; });
        emu.pushFault(c.fault);
        Port port(emu.portPath());
        ASSERT_TRUE(port.ok());
        ASSERT_TRUE(port.write(Cat(kStatus, kSanction)));
        const Bytes got = port.read(c.reply.size() + c.noise + 1);
        ASSERT_EQ(got.size(), c.reply.size() + c.noise + 1);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + c.reply.size()), c.reply);
        EXPECT_EQ(got.back(), 0x06);
        for (size_t i = c.reply.size(); i + 1 < got.size(); ++i)
            ASSERT_LT(got[i], 0x80) << "noise travels the 7-bit line too, at " << i;
        ASSERT_TRUE(emu.waitForRequests(2, kWait));
        EXPECT_TRUE(port.quiet());
    }
}

TEST(DeviceEmulator, EchoesEveryByteAsTheLineCarriesIt)
{
    DeviceEmulator emu;
    emu.setEcho(true);
    Port port(emu.portPath());
    ASSERT_TRUE(port.ok());
    ASSERT_TRUE(port.write(WithEighthBits(kStatus)));
    EXPECT_EQ(port.read(kStatus.size() + 1), Cat(kStatus, {0x06}));

    emu.setEcho(false);
    emu.sendRaw({0x15, 0x18});
    EXPECT_EQ(port.read(2), (Bytes{0x15, 0x18}));
    ASSERT_TRUE(port.write(kStatus));
    EXPECT_EQ(port.read(1), Bytes{0x06});
}

TEST(DeviceEmulator, StrayBytesReachTheStrayHandlerAfterSilence)
{
    DeviceEmulator emu;
    emu.setStrayHandler([](const Bytes& chunk) { return chunk.size() == 9 ? Bytes{0x55} : Bytes{}; });
    Port port(emu.portPath());
    ASSERT_TRUE(port.ok());

    // The converter frame: nothing in it starts a request.
    ASSERT_TRUE(port.write({0xF2, 0x36, 0x78, 0xE1, 0x5D, 0x79, 0x1F, 0xFC, 0xA5}));
    EXPECT_EQ(port.read(1), Bytes{0x55});
    ASSERT_TRUE(emu.waitForStrays(1, kWait));
    EXPECT_EQ(emu.strays()[0], (Bytes{0x72, 0x36, 0x78, 0x61, 0x5D, 0x79, 0x1F, 0x7C, 0x25}));

    // A request cut short is a stray once the line falls silent, and the next one is whole.
    ASSERT_TRUE(port.write({0x7F, 0x02, 0x21}));
    ASSERT_TRUE(emu.waitForStrays(2, kWait));
    EXPECT_EQ(emu.strays()[1], (Bytes{0x7F, 0x02, 0x21}));
    ASSERT_TRUE(port.write(kStatus));
    EXPECT_EQ(port.read(1), Bytes{0x06});
    ASSERT_TRUE(emu.waitForRequests(1, kWait));
    EXPECT_EQ(emu.requests()[0].bytes, kStatus);
    EXPECT_TRUE(port.quiet());
}

TEST(DeviceEmulator, HandlersChangeWhileRunning)
{
    DeviceEmulator emu;
    Port port(emu.portPath());
    ASSERT_TRUE(port.ok());
    ASSERT_TRUE(port.write(kStatus));
    EXPECT_EQ(port.read(1), Bytes{0x06});

    emu.setDefaultHandler([](const EmulatedRequest&) { return EmulatedReply::Byte(0x15); });
    emu.setHandler('2', [](const EmulatedRequest& r) { return EmulatedReply{DeviceEmulator::BodyReply(r.payload)}; });
    ASSERT_TRUE(port.write(Cat(kStatus, kSanction)));
    EXPECT_EQ(port.read(5), (Bytes{0x15, 0x02, 0x03, 0x03, 0x43}));
}

// The program closes and reopens its port at will; the emulator answers on and ends cleanly
// while the program still holds the port.
TEST(DeviceEmulator, SurvivesReopeningAndEndsWhileThePortIsHeld)
{
    auto emu = std::make_unique<DeviceEmulator>();
    {
        Port first(emu->portPath());
        ASSERT_TRUE(first.ok());
        ASSERT_TRUE(first.write(kStatus));
        EXPECT_EQ(first.read(1), Bytes{0x06});
    }
    Port port(emu->portPath());
    ASSERT_TRUE(port.ok());
    ASSERT_TRUE(port.write(kStatus));
    EXPECT_EQ(port.read(1), Bytes{0x06});
    ASSERT_TRUE(emu->waitForRequests(2, kWait));

    emu->setReplyDelay(std::chrono::minutes(10));  // a reply still pending at the end
    ASSERT_TRUE(port.write(kStatus));
    ASSERT_TRUE(emu->waitForRequests(3, kWait));
    emu.reset();
    port.close();
}

}  // namespace
