/*
 * Shared bench helpers. They time a step and reduce the samples to median, 95th percentile and
 * longest. EmulatedDevice installs the models on the emulator and opens the device port onto it,
 * while BarePort reaches the same pseudo-terminal with raw system calls. GapWatch measures the
 * longest stall of the window thread. PageBench owns an EmulatedDevice and the parameter page:
 * run() resets the protocol state so that each click includes its probe and is timed through
 * TimeOnWindowThread, and print() sets both runs against the emulator's own delays.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QString>

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/frame.h"
#include "link/messages.h"
#include "support/test_app.h"
#include "workbench/params/parampage.h"
#include "workbench/params/paramtable.h"
#include "workbench/windowlinkui.h"

// ---- Time and figures ------------------------------------------------------------------------

double TimeUs(const std::function<bool()>& run)
{
    const auto t0 = Clock::now();
    if (!run()) {
        std::fprintf(stderr, "a timed run failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

Figures Summarize(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    // Indices by truncation: with 200 samples the median is element 100, the p95 element 190 and
    // the longest element 199; a single sample gives all three the same value.
    return {samples[samples.size() / 2], samples[samples.size() * 95 / 100], samples.back()};
}

Figures Measure(int count, const std::function<bool()>& run)
{
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        us.push_back(TimeUs(run));
    return Summarize(std::move(us));
}

// Only median and p95 are given, so the result's longest stays zero.
Figures Difference(const Figures& a, const Figures& b) { return {a.median - b.median, a.p95 - b.p95}; }

void PrintFigures(int width, const char* label, const Figures& f)
{
    std::printf("  %-*s median %8.1f us   p95 %8.1f us\n", width, label, f.median, f.p95);
}

void PrintAgainstBare(int width, const char* programLabel, const Figures& program, const char* bareLabel,
                      const Figures& bare)
{
    PrintFigures(width, programLabel, program);
    PrintFigures(width, bareLabel, bare);
    PrintFigures(width, "program overhead:", Difference(program, bare));
}

// ---- The emulated device ---------------------------------------------------------------------

EmulatedDevice::EmulatedDevice(Answers answers)
{
    // Ack installs no model and leaves the emulator's own answers, Parameters installs the device
    // model, and Dispensing adds the dispensing cycle on top of that same model.
    if (answers != Answers::Ack)
        model.install(emu);
    if (answers == Answers::Dispensing)
        dispensing.install(emu, &model);
}

EmulatedDevice::~EmulatedDevice() { closePort(); }

bool EmulatedDevice::openPort()
{
    open_ = OpenDevicePort(QString::fromStdString(path()));
    if (!open_)
        std::fprintf(stderr, "cannot open %s\n", path().c_str());
    return open_;
}

void EmulatedDevice::closePort()
{
    // The device port is closed only after this object's own openPort succeeded, so the destructor
    // after a failed open leaves the port alone.
    if (open_)
        CloseDevicePortNow();
    open_ = false;
}

BarePort::BarePort(const std::string& path)
{
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) {
        std::perror("open");
        return;
    }
    // Raw mode keeps the terminal from echoing or translating bytes, so frames pass through
    // unchanged.
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
}

BarePort::~BarePort()
{
    if (fd_ >= 0)
        close(fd_);
}

bool BarePort::request(const uint8_t* frame, size_t length, size_t replyLength, uint8_t* reply)
{
    uint8_t buf[128];
    // The reply must fit the 128-byte buffer; a short write fails at once.
    if (replyLength > sizeof buf || write(fd_, frame, length) != static_cast<ssize_t>(length))
        return false;
    size_t got = 0;
    while (got < replyLength) {
        pollfd p{fd_, POLLIN, 0};
        // Each wait for more bytes is bounded by 2 s; a time-out or poll error ends the request as
        // failed.
        if (poll(&p, 1, 2000) != 1)
            return false;
        // A read may bring more than was asked for, up to the buffer's end; such a surplus makes
        // `got` differ from `replyLength` and fails the request below.
        const ssize_t n = read(fd_, buf + got, sizeof buf - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    if (got != replyLength)
        return false;
    if (reply)
        std::memcpy(reply, buf, replyLength);
    return true;
}

// ---- The window thread -----------------------------------------------------------------------

GapWatch::GapWatch(int periodMs) : periodMs_(periodMs)
{
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const Clock::time_point now = Clock::now();
        // Each tick closes the gap since the previous tick, or since start() for the first one.
        longestMs_ = std::max(longestMs_, Ms(now - last_));
        last_ = now;
        ++ticks_;
    });
}

void GapWatch::start()
{
    longestMs_ = 0;
    ticks_ = 0;
    timer_.start(periodMs_);
    // The reference time is taken after the timer starts, so the first gap is measured from the
    // start of the watch.
    last_ = Clock::now();
}

void GapWatch::stop()
{
    // The stretch since the last tick is counted too, so a run that blocks the thread until its
    // end still shows its full gap.
    longestMs_ = std::max(longestMs_, Ms(Clock::now() - last_));
    timer_.stop();
}

WindowRun TimeOnWindowThread(const std::function<void()>& run)
{
    GapWatch watch(10);
    // Events already pending are served before the watch starts, so they do not count as part of
    // the run.
    QCoreApplication::processEvents();
    watch.start();
    const Clock::time_point t0 = Clock::now();
    run();
    WindowRun result;
    result.totalMs = Ms(Clock::now() - t0);
    watch.stop();
    result.longestGapMs = watch.longestMs();
    result.ticks = watch.ticks();
    return result;
}

// ---- The parameter page's whole-table runs ---------------------------------------------------

PageBench::PageBench(int argc, char** argv, const DeviceValues& values)
    : device(EmulatedDevice::Answers::Parameters),
      delayMs_(argc > 1 ? std::max(0.0, std::atof(argv[1])) : 2.0),
      intervalMs_(argc > 2 ? std::max(10, std::atoi(argv[2])) : static_cast<int>(DeviceTimeouts().readInterval))
{
    EnsureTestApplication();
    EnsureMessageTable();
    if (!device.openPort())
        return;
    // The window side of the link, as in the program: every terminal line and status text of
    // the worker goes to the window thread and back.
    InstallWindowLinkUi();
    SerialTimeouts timeouts = DeviceTimeouts();
    // Only the read interval is replaced; the other time-outs keep the device's defaults.
    timeouts.readInterval = static_cast<uint32_t>(intervalMs_);
    DevicePortHandle.setTimeouts(timeouts);
    // The delay is given in milliseconds and may be fractional: 2.5 ms becomes 2500 us.
    device.emu.setReplyDelay(std::chrono::microseconds(static_cast<long long>(delayMs_ * 1000)));

    page_ = std::make_unique<TParamPage>();
    page_->BuildParamTable();
    page_->resize(900, 560);
    page_->show();
    for (const ParamRow& row : page_->model()->rows()) {
        const int code = row.codeNumber();
        if (IsClassicCode(code))
            device.model.setClassic(static_cast<uint8_t>(code), values.classic);
        else
            device.model.setExtended(code, values.extended);
    }
    // The four volume parameters get their own value, whether or not the page shows them as rows.
    for (int volume : {0x39, 0x3A, 0x48, 0x5A})
        device.model.setExtended(volume, values.volumes);
    ready_ = true;
}

PageBench::~PageBench()
{
    // The window link UI goes first and then the page; the device member is destroyed after this
    // body, so its port closes last.
    RemoveWindowLinkUi();
    page_.reset();
}

WindowRun PageBench::run(const std::function<void(TParamPage&)>& click)
{
    // With the protocol unknown, every run starts with the probe, which the report counts as one
    // more reply.
    DeviceProtocolState = kProtocolUnknown;
    return TimeOnWindowThread([&] { click(*page_); });
}

void PageBench::print(const PageRunsReport& r) const
{
    const WindowRun& full = r.full;
    const WindowRun& classic = r.classic;
    // Example: 10 replies at 2 ms and 4 text replies at 200 ms give a floor of 10*2 + 4*200 = 820
    // ms.
    const double floorFull = r.fullReplies * delayMs_ + r.textReplies * intervalMs_;
    const double floorClassic = r.classicReplies * delayMs_;

    std::printf("%s of %d rows, emulator reply delay %.1f ms, read interval time-out %d ms\n", r.button,
                page_->model()->count(), delayMs_, intervalMs_);
    std::printf("\nevery row answers (%s):\n", r.everyRowAnswers.c_str());
    std::printf("  %-46s %9.1f ms\n", "time of the run:", full.totalMs);
    std::printf("  %-46s %9.1f ms  (%d replies x %.1f ms + %d %s x %d ms)\n",
                "device's own time (reply delays + intervals):", floorFull, r.fullReplies, delayMs_, r.textReplies,
                r.textReplyName, intervalMs_);
    std::printf("  %-46s %9.1f ms  (%.2f ms per exchange)\n", "program's overhead:", full.totalMs - floorFull,
                (full.totalMs - floorFull) / r.fullReplies);
    std::printf("  %-46s %9.1f ms  (%d ticks; target: under 50 ms)\n",
                "longest gap between ticks of a 10 ms timer:", full.longestGapMs, full.ticks);

    std::printf("\nclassic rows only (%s):\n", r.classicOnly);
    std::printf("  %-46s %9.1f ms\n", "time of the run:", classic.totalMs);
    std::printf("  %-46s %9.1f ms  (%d replies x %.1f ms)\n", "sum of the emulator's reply delays:", floorClassic,
                r.classicReplies, delayMs_);
    // Overhead per exchange: a 40 ms run with 30 replies at 1 ms gives (40 - 30) / 30 ≈ 0.33 ms.
    const double perExchange = (classic.totalMs - floorClassic) / r.classicReplies;
    std::printf("  %-46s %9.1f ms  (%.2f ms per exchange; target: under 1 ms: %s)\n", "program's overhead:",
                classic.totalMs - floorClassic, perExchange, perExchange < 1.0 ? "met" : "NOT MET");
    // The gap verdict takes the worse of the two runs, while the value printed on this line is the
    // classic run's own gap.
    std::printf("  %-46s %9.1f ms  (%d ticks; target: under 50 ms: %s)\n",
                "longest gap between ticks of a 10 ms timer:", classic.longestGapMs, classic.ticks,
                std::max(full.longestGapMs, classic.longestGapMs) < 50.0 ? "met" : "NOT MET");
}
