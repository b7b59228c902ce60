#include "support/modbus_meter.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How long the line must stay quiet after a request's last byte before the peer takes it as
// whole (Modbus asks for 3.5 characters, 4 ms at 9600 baud).
constexpr auto kFrameGap = std::chrono::milliseconds(5);
// Function 03 and 06 requests alike: address, function, four bytes, CRC.
constexpr size_t kRequestLength = 8;

// Keeps the errno of the failed call, so the message names both the step and the system error.
[[noreturn]] void ThrowErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), std::string("meter pty: ") + what);
}

// A pseudo-terminal pair in raw mode. The slave is held open too, so the master never sees a
// hang-up when the program closes its end.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;

    Pty()
    {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal; grantpt and
        // unlockpt must succeed before the slave can be opened.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            ThrowErrno("posix_openpt");
        char name[128] = {};
        if (ptsname_r(master, name, sizeof name) != 0)
            ThrowErrno("ptsname_r");
        path = name;
        termios t{};
        if (tcgetattr(master, &t) != 0)
            ThrowErrno("tcgetattr");
        // Raw mode passes bytes untranslated and without line buffering; CLOCAL ignores the modem
        // lines and CREAD enables receiving.
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        if (tcsetattr(master, TCSANOW, &t) != 0)
            ThrowErrno("tcsetattr");
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            ThrowErrno("open slave");
    }
    ~Pty() { close(); }

    void close()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
        // Both are reset to -1, so a second close, from unplug and then the destructor, closes
        // nothing twice.
        slave = master = -1;
    }
};

void WriteAll(int fd, const MeterBytes& bytes)
{
    size_t done = 0;
    // Loops on short writes. EINTR and EAGAIN retry at once, and any other error gives up with the
    // rest unwritten.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
    }
}

// memcpy reads the float's bit pattern without a type-punning cast, e.g. 1.0f gives 0x3F800000.
uint32_t FloatBits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

// CRC-16 with start value 0xFFFF and reflected polynomial 0xA001: each byte is XORed into the low
// end and shifted out bit by bit. WithMeterCrc appends the low byte first.
uint16_t MeterCrc(const MeterBytes& bytes)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

MeterBytes WithMeterCrc(MeterBytes frame)
{
    const uint16_t crc = MeterCrc(frame);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// The low 16 bits go to reg1 and the high 16 bits to reg2, e.g. 1.0f gives reg1 0x0000 and reg2
// 0x3F80.
void Plot3MRegisters(float density, uint16_t* reg1, uint16_t* reg2)
{
    const uint32_t bits = FloatBits(density);
    *reg2 = static_cast<uint16_t>(bits >> 16);
    *reg1 = static_cast<uint16_t>(bits & 0xFFFF);
}

// Same split as Plot3M: low half in 0xF8, high half in 0xF9.
void MicroMotionRegisters(float density, uint16_t* regF8, uint16_t* regF9)
{
    const uint32_t bits = FloatBits(density);
    *regF9 = static_cast<uint16_t>(bits >> 16);
    *regF8 = static_cast<uint16_t>(bits & 0xFFFF);
}

// ---- The libmodbus server ------------------------------------------------------------------

struct ModbusMeterServer::Impl {
    Kind kind;
    Pty pty;
    modbus_t* ctx = nullptr;
    modbus_mapping_t* map = nullptr;
    mutable std::mutex m;  // the registers and the request log
    std::vector<MeterBytes> requests;
    std::atomic<bool> stop{false};
    std::thread thread;

    // modbus_receive returns with ETIMEDOUT after the 20 ms indication time-out, so stop is
    // checked often. A received request is logged and answered from map under m, so setDensity
    // never changes registers in the middle of a reply. Frames with a bad CRC are dropped without
    // a pause.
    void run()
    {
        uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stop.load()) {
            const int rc = modbus_receive(ctx, query);
            if (rc > 0) {
                std::lock_guard<std::mutex> lock(m);
                requests.emplace_back(query, query + rc);
                modbus_reply(ctx, query, rc, map);
            } else if (rc < 0 && errno != ETIMEDOUT && errno != EMBBADCRC) {
                // Anything else (a torn frame) is dropped; do not spin on a line that broke.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }

    void halt()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

ModbusMeterServer::ModbusMeterServer(Kind kind, int address) : d_(std::make_unique<Impl>())
{
    d_->kind = kind;
    // The context speaks over the pty's master directly; it never opens a device itself.
    d_->ctx = modbus_new_rtu("/dev/null", 9600, kind == Kind::Plot3M ? 'N' : 'E', 8, 1);
    if (!d_->ctx)
        throw std::runtime_error("modbus_new_rtu failed");
    if (modbus_set_slave(d_->ctx, address) != 0)
        throw std::runtime_error("modbus_set_slave refused the address");
    modbus_set_socket(d_->ctx, d_->pty.master);
    // The receive wakes up now and then, so the server can be stopped.
    modbus_set_indication_timeout(d_->ctx, 0, 20000);
    // 0x209 holding registers, indexes 0 to 0x208, cover Plot3M's 0 to 2 and the other meter's
    // 0xF8 and 0xF9. setRegister and registerValue expect indexes below 0x209.
    d_->map = modbus_mapping_new(0, 0, 0x209, 0);
    if (!d_->map)
        throw std::runtime_error("modbus_mapping_new failed");
    // The thread gets the raw Impl pointer; Impl lives as long as d_, and the destructor joins the
    // thread before map and ctx are freed.
    d_->thread = std::thread([impl = d_.get()] { impl->run(); });
}

ModbusMeterServer::~ModbusMeterServer()
{
    // Halting first ensures run no longer uses ctx or map when they are freed. After unplug, this
    // second halt finds the thread already joined.
    d_->halt();
    d_->pty.close();
    modbus_mapping_free(d_->map);
    modbus_free(d_->ctx);
}

const std::string& ModbusMeterServer::portPath() const { return d_->pty.path; }

void ModbusMeterServer::setDensity(float density)
{
    uint16_t low = 0, high = 0;
    std::lock_guard<std::mutex> lock(d_->m);
    if (d_->kind == Kind::Plot3M) {
        Plot3MRegisters(density, &low, &high);
        // Register 0 is cleared and the float sits in registers 1 and 2.
        d_->map->tab_registers[0] = 0;
        d_->map->tab_registers[1] = low;
        d_->map->tab_registers[2] = high;
    } else {
        MicroMotionRegisters(density, &low, &high);
        d_->map->tab_registers[0xF8] = low;
        d_->map->tab_registers[0xF9] = high;
    }
}

void ModbusMeterServer::setRegister(int address, uint16_t value)
{
    std::lock_guard<std::mutex> lock(d_->m);
    d_->map->tab_registers[address] = value;
}

uint16_t ModbusMeterServer::registerValue(int address) const
{
    std::lock_guard<std::mutex> lock(d_->m);
    return d_->map->tab_registers[address];
}

std::vector<MeterBytes> ModbusMeterServer::requests() const
{
    std::lock_guard<std::mutex> lock(d_->m);
    return d_->requests;
}

// Stops answering and closes both pty ends so the program's port loses its peer. The register map
// stays readable until destruction.
void ModbusMeterServer::unplug()
{
    d_->halt();
    d_->pty.close();
}

// ---- The scripted peer ---------------------------------------------------------------------

struct ScriptedMeterPeer::Impl {
    Pty pty;
    // A self-pipe: halt writes one byte to wake[1] so that a poll with no time limit returns at
    // once.
    int wake[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stop{false};

    mutable std::mutex m;
    mutable std::condition_variable changed;
    Handler handler;
    std::deque<std::optional<MeterBytes>> replies;
    std::vector<MeterBytes> requests;

    void run()
    {
        MeterBytes frame;
        Clock::time_point last;
        while (!stop.load()) {
            // With no partial frame, poll waits without limit; with one, it waits only until
            // kFrameGap has passed since the last byte, rounded up to whole milliseconds and never
            // below 0.
            int waitMs = -1;
            if (!frame.empty()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(last + kFrameGap - Clock::now());
                waitMs = static_cast<int>(std::max<int64_t>(left.count(), 0));
            }
            pollfd p[2] = {{pty.master, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int r = ::poll(p, 2, waitMs);
            if (r < 0 && errno != EINTR)
                return;
            // Any event on the wake pipe ends the thread, even when a partial frame is left
            // unanswered.
            if (p[1].revents)
                return;
            if (r > 0 && (p[0].revents & POLLIN)) {
                uint8_t chunk[512];
                const ssize_t n = ::read(pty.master, chunk, sizeof chunk);
                if (n > 0) {
                    frame.insert(frame.end(), chunk, chunk + n);
                    last = Clock::now();
                }
                // Every request the link sends is eight bytes: cut there too, so two requests
                // that meet in one read (this thread held up past the link's time-out) stay two.
                while (frame.size() >= kRequestLength) {
                    answer(MeterBytes(frame.begin(), frame.begin() + kRequestLength));
                    frame.erase(frame.begin(), frame.begin() + kRequestLength);
                }
                // After reading data the loop starts over, so the gap is measured from the newest
                // byte.
                continue;
            }
            // A leftover shorter than eight bytes that stays quiet for kFrameGap is answered as
            // one request, so short frames still get a reply.
            if (!frame.empty() && Clock::now() >= last + kFrameGap) {
                answer(frame);
                frame.clear();
            }
        }
    }

    void answer(const MeterBytes& request)
    {
        // A queued reply wins over the handler, and a queued nullopt means silence for that
        // request. The handler runs with m held, so it must not call the peer's own methods.
        std::optional<MeterBytes> reply;
        {
            std::lock_guard<std::mutex> lock(m);
            if (!replies.empty()) {
                reply = replies.front();
                replies.pop_front();
            } else if (handler) {
                reply = handler(request);
            }
        }
        if (reply)
            WriteAll(pty.master, *reply);
        // A request is logged only after its reply is written, so once waitForRequests sees n
        // requests, n replies have been sent.
        std::lock_guard<std::mutex> lock(m);
        requests.push_back(request);
        changed.notify_all();
    }

    void halt()
    {
        stop = true;
        if (wake[1] >= 0) {
            const uint8_t b = 1;
            [[maybe_unused]] ssize_t n = ::write(wake[1], &b, 1);
        }
        if (thread.joinable())
            thread.join();
    }
};

ScriptedMeterPeer::ScriptedMeterPeer() : d_(std::make_unique<Impl>())
{
    if (pipe2(d_->wake, O_CLOEXEC) != 0)
        ThrowErrno("pipe2");
    d_->thread = std::thread([impl = d_.get()] { impl->run(); });
}

ScriptedMeterPeer::~ScriptedMeterPeer()
{
    d_->halt();
    d_->pty.close();
    // The pipe is closed only after halt has joined the thread, so poll never watches a closed
    // descriptor.
    for (int& fd : d_->wake)
        if (fd >= 0)
            ::close(fd);
}

const std::string& ScriptedMeterPeer::portPath() const { return d_->pty.path; }

void ScriptedMeterPeer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(d_->m);
    d_->handler = std::move(handler);
}

void ScriptedMeterPeer::pushReply(std::optional<MeterBytes> reply)
{
    std::lock_guard<std::mutex> lock(d_->m);
    d_->replies.push_back(std::move(reply));
}

std::vector<MeterBytes> ScriptedMeterPeer::requests() const
{
    std::lock_guard<std::mutex> lock(d_->m);
    return d_->requests;
}

// Waits on changed until at least n requests are logged; returns false when the time-out passes
// first. After clearRequests, the count starts again from zero.
bool ScriptedMeterPeer::waitForRequests(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(d_->m);
    return d_->changed.wait_for(lock, timeout, [&] { return d_->requests.size() >= n; });
}

void ScriptedMeterPeer::clearRequests()
{
    std::lock_guard<std::mutex> lock(d_->m);
    d_->requests.clear();
}

void ScriptedMeterPeer::unplug()
{
    d_->halt();
    d_->pty.close();
}
