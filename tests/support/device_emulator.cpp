/*
 * Emulates the serial device on a pseudo-terminal whose slave path the program under test opens. A
 * background thread reads what the program writes and cuts requests that start with DEL and end
 * with an ETX pair and a checksum. Each request goes to a per-command handler, whose reply is
 * queued after the set delay and may be altered by the next scripted fault. Bytes outside any
 * request are gathered as strays and handed over after strayGap of silence. The test thread sets
 * handlers, faults and options and reads the logs under one mutex, wakes the thread through a
 * pipe, and waits on a condition variable for requests, strays or a hang-up.
 */
#include "support/device_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kDel = 0x7F;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kAck = 0x06;
// A request that grows past the device's buffer without its ETX pair is no request.
constexpr size_t kMaxFrame = 1040;

// Maps the output speed in fd's line settings to bits per second; a failed tcgetattr or an
// unlisted speed gives 0.
unsigned BaudOf(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return 0;
    switch (cfgetospeed(&t)) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

[[noreturn]] void ThrowErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), std::string("DeviceEmulator: ") + what);
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Raw mode turns off line editing, echo and character translation so every byte passes unchanged,
// and VMIN 1 with VTIME 0 makes a read return as soon as one byte is there.
void MakeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        ThrowErrno("tcgetattr");
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        ThrowErrno("tcsetattr");
}

// The address must lie between 0x21 and 0x2F. With STX as the group, address 0x23 gives post 3;
// with group 7 and address 0x23, (7 - 6) * 15 + 2 + 1 gives post 18.
int PostOf(uint8_t group, uint8_t address)
{
    const bool inGroup = address >= 0x21 && address <= 0x2F;
    if (group == kStx && inGroup)
        return address - 0x20;
    if (group >= 6 && inGroup)
        return (group - 6) * 15 + (address - 0x21) + 1;
    return -1;  // fixed-address frames ('W', ']', '^') and anything unknown
}

// `frame` is complete: DEL ... ETX ETX CS with the ETX pair at `etx`.
EmulatedRequest Decode(Bytes frame, size_t etx)
{
    // Bytes sit at fixed places: group at 1, address at 2 and command at 4. From index 2 on, each
    // byte is followed by its complement (the byte XOR 0x7F), and payload bytes sit at the even
    // indexes from 6 up to the ETX pair.
    EmulatedRequest r;
    r.group = frame[1];
    r.address = frame[2];
    r.command = frame[4];
    r.post = PostOf(r.group, r.address);
    bool complements = true;
    // One bad complement clears complementsOk, but the payload still takes the first byte of every
    // pair.
    for (size_t i = 2; i < etx; i += 2) {
        if (frame[i + 1] != (frame[i] ^ 0x7F))
            complements = false;
        if (i >= 6)
            r.payload.push_back(frame[i]);
    }
    // The checksum XORs the address, the command, each payload byte and the first ETX, then sets
    // bit 0x40. Address 0x21 with command 'O' and no payload gives 0x21 ^ 0x4F ^ 0x03 = 0x6D,
    // which must match the byte after the ETX pair.
    uint8_t cs = frame[2];
    for (size_t i = 4; i <= etx; i += 2)
        cs ^= frame[i];
    r.complementsOk = complements;
    r.checksumOk = static_cast<uint8_t>(cs | 0x40) == frame[etx + 2];
    r.bytes = std::move(frame);
    return r;
}

// Used when neither a command handler nor a default handler is set, or the one found is empty:
// good complements and checksum get one ACK byte, anything else gets silence.
EmulatedReply DefaultReply(const EmulatedRequest& r)
{
    if (r.checksumOk && r.complementsOk)
        return EmulatedReply::Byte(kAck);
    return EmulatedReply::None();
}

}  // namespace

// Part of this state is shared with the test thread under m, and part is touched only by the
// emulator thread. The constructor starts the thread last, and the destructor joins it before
// closing any descriptor.
struct DeviceEmulator::Impl {
    // One piece of output and the earliest moment it may go.
    struct Out {
        Bytes bytes;
        Clock::time_point due;
    };

    // Atomic because lineBaud reads it from the test thread while the loop may swap it for -1 on a
    // hang-up.
    std::atomic<int> master{-1};  // -1 once hung up
    int slave = -1;  // held so the master never sees a hang-up when the program closes its end
    // The wake-up pipe: a write from the test thread makes the loop's ppoll return so it reads the
    // shared state again.
    int wakeRead = -1;
    int wakeWrite = -1;
    std::string path;
    std::thread thread;

    // Shared with the test's thread, under `m`.
    mutable std::mutex m;
    mutable std::condition_variable changed;
    // Held by shared_ptr so dispatch can keep a handler alive outside the lock while setHandler
    // replaces it.
    std::map<uint8_t, std::shared_ptr<const Handler>> handlers;
    std::shared_ptr<const Handler> defaultHandler;
    std::shared_ptr<const StrayHandler> strayHandler;
    // Each handled request takes one fault, in the order the faults were pushed.
    std::deque<EmulatorFault> faults;
    std::chrono::microseconds replyDelay{0};
    bool echo = false;
    std::chrono::milliseconds strayGap{30};
    Bytes raw;  // sendRaw bytes not yet taken by the thread
    bool stop = false;
    bool hangUpAsked = false;
    bool hungUp = false;
    std::vector<EmulatedRequest> requests;
    size_t handled = 0;  // requests whose handler has returned, so a model has recorded them
    std::vector<Bytes> strays;
    std::vector<unsigned> strayBauds;
    // Every byte the program wrote, masked to 7 bits, whether or not it formed a request.
    Bytes received;

    // The thread's own.
    Bytes frame;  // a request being cut, from its DEL
    Bytes stray;  // bytes outside any request since the last hand-over
    unsigned strayBaud = 0;  // the line speed when the pending stray began
    Clock::time_point lastByte;
    Bytes urgent;  // echo and unasked bytes: before any queued reply
    std::deque<Out> out;
    // The seed must not be zero, because the shift-and-XOR steps in noiseByte keep a zero state at
    // zero forever.
    uint32_t noise = 0x2545F491u;

    void wake() const
    {
        const uint8_t b = 1;
        // A full pipe already means a pending wake-up.
        [[maybe_unused]] ssize_t n = ::write(wakeWrite, &b, 1);
    }

    // One xorshift step on a 32-bit state; the low 7 bits become the babble byte, which fits the
    // 7-bit line.
    uint8_t noiseByte()
    {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        return static_cast<uint8_t>(noise & 0x7F);
    }

    void run();
    void take(const uint8_t* data, size_t n);
    void dispatch(EmulatedRequest request);
    void handOverStray();
    void applyFault(Bytes& reply, const EmulatorFault& fault, Clock::time_point start);
    void queue(Bytes bytes, Clock::time_point due);
    bool writeDue(Clock::time_point now);  // true while something due is still unwritten
};

// An empty reply queues nothing, so silence never takes a place in the queue.
void DeviceEmulator::Impl::queue(Bytes bytes, Clock::time_point due)
{
    if (!bytes.empty())
        out.push_back({std::move(bytes), due});
}

// Alters the handler's reply in place; start is the moment the reply falls due.
void DeviceEmulator::Impl::applyFault(Bytes& reply, const EmulatorFault& fault, Clock::time_point start)
{
    using Kind = EmulatorFault::Kind;
    switch (fault.kind) {
    case Kind::Silence:
        reply.clear();
        break;
    case Kind::Replace:
        reply = fault.bytes;
        break;
    // Negative counts are clamped to zero, so LeadingDel with -1 adds nothing and Truncate with -1
    // empties the reply.
    case Kind::LeadingDel:
        reply.insert(reply.begin(), static_cast<size_t>(std::max(fault.count, 0)), kDel);
        break;
    case Kind::BadChecksum:
        if (!reply.empty())
            reply.back() ^= 0x7F;
        break;
    case Kind::Truncate:
        reply.resize(std::min(reply.size(), static_cast<size_t>(std::max(fault.count, 0))));
        break;
    case Kind::Babble:
        for (int i = 0; i < fault.count; ++i)
            reply.push_back(noiseByte());
        break;
    case Kind::HangUp:
        reply.clear();  // the end goes away in dispatch
        break;
    // Each byte is queued on its own at start + gap * i, so three bytes with a 5 ms gap fall due
    // at start, start + 5 ms and start + 10 ms. The reply is then left empty, so the caller queues
    // nothing more.
    case Kind::SlowBytes: {
        const auto gap = std::chrono::milliseconds(std::max(fault.delayMs, 0));
        for (size_t i = 0; i < reply.size(); ++i)
            queue(Bytes{reply[i]}, start + gap * static_cast<int>(i));
        reply.clear();
        break;
    }
    }
}

// Logs the request and picks its handler under the lock, then calls the handler without the lock.
// A slow handler therefore does not block the test thread, and a handler that calls back into the
// emulator does not deadlock.
void DeviceEmulator::Impl::dispatch(EmulatedRequest request)
{
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard<std::mutex> l(m);
        requests.push_back(request);
        auto it = handlers.find(request.command);
        handler = it != handlers.end() ? it->second : defaultHandler;
    }
    // This wakes waitForRequests, which still waits for handled, because the request is logged
    // before any model has seen it.
    changed.notify_all();

    Bytes reply;
    try {
        // An empty handler counts as absent and falls back to DefaultReply.
        reply = (handler && *handler ? (*handler)(request) : DefaultReply(request)).bytes;
    } catch (const std::exception& e) {
        // A throwing handler must not end the test run from this thread: it answers nothing.
        std::fprintf(stderr, "DeviceEmulator: request handler threw: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "DeviceEmulator: request handler threw\n");
    }

    std::optional<EmulatorFault> fault;
    std::chrono::microseconds delay;
    {
        std::lock_guard<std::mutex> l(m);
        // Counting only handlers that have returned keeps waitForRequests from returning before a
        // model such as ByCodeDeviceModel has stored its record.
        ++handled;
        if (!faults.empty()) {
            fault = std::move(faults.front());
            faults.pop_front();
        }
        delay = replyDelay;
    }
    changed.notify_all();
    // A HangUp fault queues no reply. The loop closes the master at the top of its next pass,
    // after take has finished the bytes already read.
    if (fault && fault->kind == EmulatorFault::Kind::HangUp) {
        std::lock_guard<std::mutex> l(m);
        hangUpAsked = true;  // done by the loop before it waits again
        return;
    }
    // The delay counts from the moment the handler returns, not from the moment the request
    // arrived.
    const Clock::time_point due = Clock::now() + delay;
    if (fault)
        applyFault(reply, *fault, due);
    queue(std::move(reply), due);
}

// The stray bytes and any unfinished frame go out as one chunk, since a frame still incomplete
// after the gap is no request; a reply from the stray handler is due at once.
void DeviceEmulator::Impl::handOverStray()
{
    Bytes chunk = std::move(stray);
    chunk.insert(chunk.end(), frame.begin(), frame.end());
    stray.clear();
    frame.clear();
    std::shared_ptr<const StrayHandler> handler;
    {
        std::lock_guard<std::mutex> l(m);
        strays.push_back(chunk);
        // The speed recorded is the one take saw when the first byte of this chunk arrived.
        strayBauds.push_back(strayBaud);
        handler = strayHandler;
    }
    changed.notify_all();
    if (!handler || !*handler)
        return;
    try {
        queue((*handler)(chunk), Clock::now());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "DeviceEmulator: stray handler threw: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "DeviceEmulator: stray handler threw\n");
    }
}

void DeviceEmulator::Impl::take(const uint8_t* data, size_t n)
{
    // Bytes are masked before they are logged, echoed or framed, so a byte with the high bit set
    // counts as its 7-bit value; 0xFF, for example, acts as DEL.
    Bytes bytes(data, data + n);
    for (uint8_t& b : bytes)
        b &= 0x7F;  // the line carries 7 bits
    bool echoOn;
    {
        std::lock_guard<std::mutex> l(m);
        received.insert(received.end(), bytes.begin(), bytes.end());
        echoOn = echo;
    }
    // Echoed bytes go to urgent, which is written ahead of any queued reply.
    if (echoOn)
        urgent.insert(urgent.end(), bytes.begin(), bytes.end());
    lastByte = Clock::now();
    const unsigned baud = BaudOf(master);

    for (uint8_t b : bytes) {
        // Both buffers empty means this byte begins a new stray or frame, so the current line
        // speed is recorded for it.
        if (frame.empty() && stray.empty())
            strayBaud = baud;
        // Only DEL opens a frame; any other byte outside a frame is stray.
        if (frame.empty()) {
            if (b == kDel)
                frame.push_back(b);
            else
                stray.push_back(b);
            continue;
        }
        frame.push_back(b);
        const size_t last = frame.size() - 1;
        // The frame ends with the checksum after the first ETX pair at an even index from 6 on.
        if (last >= 8 && last % 2 == 0 && frame[last - 2] == kEtx && frame[last - 1] == kEtx) {
            // The shortest frame (DEL, group, address and its complement, command and its
            // complement, ETX, ETX, checksum) ends at index 8, with its ETX pair at 6.
            Bytes done;
            done.swap(frame);
            dispatch(Decode(std::move(done), last - 2));
        } else if (frame.size() >= kMaxFrame) {
            stray.insert(stray.end(), frame.begin(), frame.end());
            frame.clear();
        }
    }
}

// Writes urgent bytes first, then queued replies that are due, in order; a partial write leaves
// the rest at the front. EAGAIN returns true so the loop polls for POLLOUT, and any other error
// drops everything pending. A reply not yet due stops the second loop, so replies behind it wait
// even if they are due.
bool DeviceEmulator::Impl::writeDue(Clock::time_point now)
{
    while (!urgent.empty()) {
        const ssize_t n = ::write(master, urgent.data(), urgent.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            urgent.clear();  // the line is gone: nothing more can be sent
            out.clear();
            return false;
        }
        urgent.erase(urgent.begin(), urgent.begin() + n);
    }
    while (!out.empty() && out.front().due <= now) {
        Bytes& bytes = out.front().bytes;
        const ssize_t n = ::write(master, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            out.clear();  // the line is gone: nothing more can be sent
            return false;
        }
        if (static_cast<size_t>(n) < bytes.size())
            bytes.erase(bytes.begin(), bytes.begin() + n);
        else
            out.pop_front();
    }
    return false;
}

// Each pass checks stop and hang-up and takes sendRaw bytes under the lock, writes what is due,
// and hands over a stray whose gap has passed. It then sleeps in ppoll until input arrives, a
// wake-up comes, the next reply falls due or the stray deadline is reached.
void DeviceEmulator::Impl::run()
{
    uint8_t buf[4096];
    for (;;) {
        std::chrono::milliseconds gap;
        {
            std::unique_lock<std::mutex> l(m);
            if (stop)
                return;
            if (hangUpAsked && !hungUp) {
                // The device's end goes away: the program's end of the line is hung up.
                int fd = master.exchange(-1);
                CloseFd(fd);
                urgent.clear();
                out.clear();
                hungUp = true;
                changed.notify_all();
            }
            // After a hang-up only the wake pipe is watched, so the loop sleeps until the
            // destructor sets stop and wakes it.
            if (hungUp) {
                l.unlock();
                pollfd w{wakeRead, POLLIN, 0};
                ::poll(&w, 1, -1);
                uint8_t drain[64];
                while (::read(wakeRead, drain, sizeof drain) > 0) {
                }
                continue;
            }
            gap = strayGap;
            // Raw bytes join urgent behind any echo already waiting, so they go out ahead of every
            // queued reply.
            if (!raw.empty()) {
                urgent.insert(urgent.end(), raw.begin(), raw.end());
                raw.clear();
            }
        }

        Clock::time_point now = Clock::now();
        const bool pendingWrite = writeDue(now);

        // Sleep until the next byte, the wake-up pipe, a reply falling due or the stray gap.
        std::optional<Clock::time_point> deadline;
        // The deadline is worked out after writing, so out.front() is the first reply still
        // waiting.
        if (!out.empty() && out.front().due > now)
            deadline = out.front().due;
        const bool strayPending = !stray.empty() || !frame.empty();
        if (strayPending) {
            const Clock::time_point strayDue = lastByte + gap;
            // Once lastByte + gap has passed, the stray is handed over and the pass starts again
            // instead of sleeping.
            if (strayDue <= now) {
                handOverStray();
                continue;
            }
            deadline = deadline ? std::min(*deadline, strayDue) : strayDue;
        }
        timespec ts{};
        timespec* timeout = nullptr;
        // With no deadline, ppoll blocks until input or a wake-up arrives.
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now).count();
            ts.tv_sec = static_cast<time_t>(left / 1000000000);
            ts.tv_nsec = static_cast<long>(left % 1000000000);
            timeout = &ts;
        }
        pollfd fds[2] = {{master, static_cast<short>(POLLIN | (pendingWrite ? POLLOUT : 0)), 0},
                         {wakeRead, POLLIN, 0}};
        const int ready = ::ppoll(fds, 2, timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;  // nothing sane left to wait on
        }
        // The pipe is drained fully, since a single return from ppoll covers every write made to
        // it.
        if (fds[1].revents & POLLIN) {
            uint8_t drain[64];
            while (::read(wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                take(buf, static_cast<size_t>(n));
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Cannot happen while our own slave descriptor is open; wait for the wake-up
            // rather than spin on it.
            pollfd w{wakeRead, POLLIN, 0};
            ::poll(&w, 1, 10);
        }
    }
}

// Opens the master side of a pseudo-terminal, unlocks it and reads its slave path, makes both ends
// raw and the master nonblocking, and only then starts the thread.
DeviceEmulator::DeviceEmulator()
    : d_(new Impl)
{
    try {
        d_->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (d_->master < 0)
            ThrowErrno("posix_openpt");
        if (::grantpt(d_->master) != 0)
            ThrowErrno("grantpt");
        if (::unlockpt(d_->master) != 0)
            ThrowErrno("unlockpt");
        char name[256];
        if (::ptsname_r(d_->master, name, sizeof name) != 0)
            ThrowErrno("ptsname");
        d_->path = name;
        MakeRaw(d_->master);
        if (::fcntl(d_->master, F_SETFL, ::fcntl(d_->master, F_GETFL) | O_NONBLOCK) != 0)
            ThrowErrno("fcntl");
        d_->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (d_->slave < 0)
            ThrowErrno("open slave");
        MakeRaw(d_->slave);
        int pipeFds[2];
        if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0)
            ThrowErrno("pipe2");
        d_->wakeRead = pipeFds[0];
        d_->wakeWrite = pipeFds[1];
        d_->lastByte = Clock::now();
        d_->thread = std::thread([this] { d_->run(); });
    } catch (...) {
        // When a constructor throws, its destructor never runs, so whatever was opened is closed
        // here and d_ freed; CloseFd skips descriptors still at -1.
        CloseFd(d_->wakeRead);
        CloseFd(d_->wakeWrite);
        CloseFd(d_->slave);
        int master = d_->master.exchange(-1);
        CloseFd(master);
        delete d_;
        throw;
    }
}

// stop is set under the lock and the thread is woken, then joined before any descriptor closes,
// since run may still be using them.
DeviceEmulator::~DeviceEmulator()
{
    {
        std::lock_guard<std::mutex> l(d_->m);
        d_->stop = true;
    }
    d_->wake();
    if (d_->thread.joinable())
        d_->thread.join();
    CloseFd(d_->wakeRead);
    CloseFd(d_->wakeWrite);
    CloseFd(d_->slave);
    int master = d_->master.exchange(-1);
    CloseFd(master);
    delete d_;
}

const std::string& DeviceEmulator::portPath() const { return d_->path; }

// The new handler replaces any earlier one for this command; a request already in dispatch keeps
// the handler it took.
void DeviceEmulator::setHandler(uint8_t command, Handler handler)
{
    auto h = std::make_shared<const Handler>(std::move(handler));
    std::lock_guard<std::mutex> l(d_->m);
    d_->handlers[command] = std::move(h);
}

void DeviceEmulator::setDefaultHandler(Handler handler)
{
    auto h = std::make_shared<const Handler>(std::move(handler));
    std::lock_guard<std::mutex> l(d_->m);
    d_->defaultHandler = std::move(h);
}

void DeviceEmulator::setStrayHandler(StrayHandler handler)
{
    auto h = std::make_shared<const StrayHandler>(std::move(handler));
    std::lock_guard<std::mutex> l(d_->m);
    d_->strayHandler = std::move(h);
}

void DeviceEmulator::pushFault(const EmulatorFault& fault)
{
    std::lock_guard<std::mutex> l(d_->m);
    d_->faults.push_back(fault);
}

void DeviceEmulator::clearFaults()
{
    std::lock_guard<std::mutex> l(d_->m);
    d_->faults.clear();
}

// Negative delays are clamped to zero.
void DeviceEmulator::setReplyDelay(std::chrono::microseconds delay)
{
    std::lock_guard<std::mutex> l(d_->m);
    d_->replyDelay = std::max(delay, std::chrono::microseconds(0));
}

void DeviceEmulator::setEcho(bool on)
{
    std::lock_guard<std::mutex> l(d_->m);
    d_->echo = on;
}

// Blocks until the thread has closed the master; the wake-up makes the loop notice the request
// even while it sleeps in ppoll.
void DeviceEmulator::hangUp()
{
    {
        std::lock_guard<std::mutex> l(d_->m);
        d_->hangUpAsked = true;
    }
    d_->wake();
    std::unique_lock<std::mutex> l(d_->m);
    d_->changed.wait(l, [this] { return d_->hungUp; });
}

void DeviceEmulator::setStrayGap(std::chrono::milliseconds gap)
{
    {
        std::lock_guard<std::mutex> l(d_->m);
        d_->strayGap = std::max(gap, std::chrono::milliseconds(0));
    }
    d_->wake();  // a pending stray is timed anew
}

// The bytes go out ahead of queued replies once the thread wakes.
void DeviceEmulator::sendRaw(const Bytes& bytes)
{
    {
        std::lock_guard<std::mutex> l(d_->m);
        d_->raw.insert(d_->raw.end(), bytes.begin(), bytes.end());
    }
    d_->wake();
}

std::vector<EmulatedRequest> DeviceEmulator::requests() const
{
    std::lock_guard<std::mutex> l(d_->m);
    return d_->requests;
}

std::vector<Bytes> DeviceEmulator::strays() const
{
    std::lock_guard<std::mutex> l(d_->m);
    return d_->strays;
}

std::vector<unsigned> DeviceEmulator::strayBauds() const
{
    std::lock_guard<std::mutex> l(d_->m);
    return d_->strayBauds;
}

// Reads the master's settings directly; after a hang-up master is -1, so tcgetattr fails and this
// gives 0.
unsigned DeviceEmulator::lineBaud() const { return BaudOf(d_->master); }

Bytes DeviceEmulator::received() const
{
    std::lock_guard<std::mutex> l(d_->m);
    return d_->received;
}

// handled is reset together with requests, so the count passed to waitForRequests starts again
// from zero.
void DeviceEmulator::clearLog()
{
    std::lock_guard<std::mutex> l(d_->m);
    d_->requests.clear();
    d_->handled = 0;
    d_->strays.clear();
    d_->strayBauds.clear();
    d_->received.clear();
}

// True once n requests are logged and their handlers have returned; false if the timeout passes
// first.
bool DeviceEmulator::waitForRequests(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> l(d_->m);
    return d_->changed.wait_for(l, timeout,
                                [&] { return d_->requests.size() >= n && d_->handled >= n; });
}

bool DeviceEmulator::waitForStrays(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> l(d_->m);
    return d_->changed.wait_for(l, timeout, [&] { return d_->strays.size() >= n; });
}

// Builds STX, each payload byte with its complement, the ETX pair, then the payload XOR ETX with
// bit 0x40 set; payload {0x31} gives 02 31 4E 03 03 72.
Bytes DeviceEmulator::BodyReply(const Bytes& payload)
{
    Bytes r;
    r.reserve(payload.size() * 2 + 4);
    r.push_back(kStx);
    uint8_t cs = 0;
    for (uint8_t b : payload) {
        r.push_back(b);
        r.push_back(static_cast<uint8_t>(b ^ 0x7F));
        cs ^= b;
    }
    r.push_back(kEtx);
    r.push_back(kEtx);
    r.push_back(static_cast<uint8_t>((cs ^ kEtx) | 0x40));
    return r;
}

// Takes the first byte of each pair from `from` until an ETX or a lone last byte, so
// PairFirsts(BodyReply(p), 1) gives back p when p holds no ETX.
Bytes DeviceEmulator::PairFirsts(const Bytes& frame, size_t from)
{
    Bytes out;
    for (size_t i = from; i + 1 < frame.size() && frame[i] != kEtx; i += 2)
        out.push_back(frame[i]);
    return out;
}

// The command letter followed by the payload bytes, so command 'O' with payload "123" gives
// "O123".
std::string Asked(const EmulatedRequest& request)
{
    std::string s(1, static_cast<char>(request.command));
    s.append(request.payload.begin(), request.payload.end());
    return s;
}

std::vector<std::string> AskedAll(const std::vector<EmulatedRequest>& requests)
{
    std::vector<std::string> out;
    for (const auto& r : requests)
        out.push_back(Asked(r));
    return out;
}

std::string CommandLetters(const std::vector<EmulatedRequest>& requests)
{
    std::string s;
    for (const auto& r : requests)
        s.push_back(static_cast<char>(r.command));
    return s;
}

// Two hex digits per byte, separated by single spaces, so {0x02, 0x7F} gives "02 7F"; buf holds
// the space, the two digits and the terminator.
std::string Hex(const Bytes& bytes)
{
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", b);
        s += buf;
    }
    return s;
}
