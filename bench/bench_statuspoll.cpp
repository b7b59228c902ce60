// Times continuous polling against the device emulator over a pseudo-terminal, for several
// reply times of the device, while the window thread runs its own status requests in between,
// as an operator's clicks do.
//
//   bench_statuspoll [seconds per reply time]      (default 3)
//
// Figures per reply time: the polling thread's cycles per second alone and while a window user
// that waits for the line is stuck under a box (an event served during its wait opened one;
// the thread's first take after that leaves the line to it for the hand-over limit, which
// falls in the warm-up and is not counted), beside what the line allows (four exchanges of
// the measured length and the 10 ms pause of a cycle); then, with
// the window's requests between its cycles, how long such a request waited for PortBusy
// (median, p95, longest) against the longest exchange, and the longest gap between two
// events of the window thread (a request's own exchange runs on it, as the page's do).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "bench_support.h"
#include "dispensing/statusdecode.h"
#include "dispensing/statuspoll.h"
#include "dispensing/statusrequest.h"
#include "link/deviceport.h"
#include "link/linkui.h"
#include "link/messages.h"
#include "platform/runonui.h"
#include "support/line_holder.h"
#include "support/test_app.h"

namespace {

// The window side as the program has it for waits: events keep flowing; nothing is shown.
class QuietUi : public LinkUi {
public:
    void ProcessEvents() override
    {
        if (OnUiThread())
            QCoreApplication::processEvents();
    }
};

// One status request with its reply read, as the page's button runs it.
bool StatusExchange()
{
    uint32_t received = 0;
    StatusReply r;
    return RequestStatus(1, 0, &received) && DecodeStatusReply(RxBuffer, received, &r);
}

// Cycles per second between the first and the last cycle that ended (no rounding to whole
// cycles of the measuring time).
double CycleRate(const std::vector<Clock::time_point>& ends)
{
    if (ends.size() < 2)
        return 0.0;
    return static_cast<double>(ends.size() - 1) / std::chrono::duration<double>(ends.back() - ends.front()).count();
}

// Cycles per second of the running thread while a window user waiting for the line stands in
// a box: another thread holds the line so that the user has to wait, and the first event its
// wait serves opens the box, for `warmUp` seconds and then `seconds` counted. -1 when the box
// did not open inside the wait.
double CyclesUnderAStuckWaiter(std::vector<Clock::time_point>& cycleEnds, double warmUp, double seconds)
{
    LineHolder holder;
    WaitWhileProcessingEvents([&] { return holder.holding(); });
    double rate = -1.0;
    QTimer::singleShot(0, [&] {
        holder.release();
        QEventLoop box;
        QTimer::singleShot(static_cast<int>(warmUp * 1000), &box, [&] { cycleEnds.clear(); });
        QTimer::singleShot(static_cast<int>((warmUp + seconds) * 1000), &box, &QEventLoop::quit);
        box.exec();
        rate = CycleRate(cycleEnds);
    });
    {
        PortBusyGuard line;  // the waiting user
    }
    holder.join();
    return rate;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
    EnsureTestApplication();
    EnsureMessageTable();
    QuietUi ui;
    SetLinkUi(&ui);

    EmulatedDevice device(EmulatedDevice::Answers::Dispensing);
    device.model.setClassic(0x4F, "085025");
    device.model.setClassic(0x48, "0045");
    device.model.setExtended(560, "A5");
    if (!device.openPort())
        return 1;

    std::printf("continuous polling against the emulator, %.1f s per reply time\n", seconds);
    std::printf("%8s | %9s %19s %9s | %27s %9s | %9s\n", "reply", "exchange", "cycles/s", "line", "window wait for PortBusy",
                "longest", "event");
    std::printf("%8s | %9s %9s %9s %9s | %8s %8s %9s %9s | %9s\n", "time", "median", "thread", "stuck", "allows",
                "median", "p95", "longest", "exchange", "gap");
    for (const int delayMs : {0, 1, 2, 5, 10, 20}) {
        device.emu.setReplyDelay(std::chrono::milliseconds(delayMs));

        // One exchange alone, for what the line allows.
        std::vector<double> exchange;
        for (int i = 0; i < 30; ++i) {
            PortBusyGuard line;
            const auto t0 = Clock::now();
            if (!StatusExchange()) {
                std::fprintf(stderr, "the emulator did not answer\n");
                return 1;
            }
            exchange.push_back(Ms(Clock::now() - t0));
        }
        const double oneExchange = Summarize(exchange).median;
        const double allowed = 1000.0 / (4.0 * oneExchange + 10.0);

        std::vector<Clock::time_point> cycleEnds;  // window thread only
        PollWindow window;
        window.showFlowRate = [&](const QString&) { cycleEnds.push_back(Clock::now()); };
        std::vector<double> waits;
        std::vector<double> commandExchanges;
        GapWatch pulse(2);
        bool failed = false;
        double alone = 0.0;
        double stuck = 0.0;
        {
            TStatusPoll poll(window);
            // The thread alone first.
            auto end = Clock::now() + std::chrono::duration<double>(seconds / 2);
            WaitWhileProcessingEvents([&] { return Clock::now() >= end; });
            cycleEnds.clear();
            end = Clock::now() + std::chrono::duration<double>(seconds / 2);
            WaitWhileProcessingEvents([&] { return Clock::now() >= end; });
            alone = CycleRate(cycleEnds);

            stuck = CyclesUnderAStuckWaiter(cycleEnds, seconds / 2, seconds / 2);

            // Then the operator's requests at uneven moments, one at a time as the page's gate
            // lets them, each timed from the click to the line.
            QTimer clicks;
            int n = 0;
            bool running = false;
            QObject::connect(&clicks, &QTimer::timeout, [&] {
                clicks.setInterval(15 + (n++ * 7) % 40);
                if (running)
                    return;
                running = true;
                const auto t0 = Clock::now();
                PortBusyGuard line;
                const auto t1 = Clock::now();
                if (!line || !StatusExchange())
                    failed = true;
                waits.push_back(Ms(t1 - t0));
                commandExchanges.push_back(Ms(Clock::now() - t1));
                running = false;
            });
            clicks.start(20);
            // The window thread's pulse: the longest gap between two of its timer events.
            pulse.start();
            end = Clock::now() + std::chrono::duration<double>(seconds);
            WaitWhileProcessingEvents([&] { return Clock::now() >= end; });
            clicks.stop();
            pulse.stop();
            poll.Terminate();
            WaitWhileProcessingEvents([&] { return poll.isFinished(); });
        }
        if (failed) {
            std::fprintf(stderr, "a window command failed\n");
            return 1;
        }
        const Figures wait = Summarize(waits);
        std::printf("%5d ms | %6.2f ms %9.1f %9.1f %9.1f | %5.2f ms %5.2f ms %6.2f ms %6.2f ms | %6.2f ms\n", delayMs,
                    oneExchange, alone, stuck, allowed, wait.median, wait.p95, wait.longest,
                    Summarize(commandExchanges).longest, pulse.longestMs());
    }
    device.emu.setReplyDelay(std::chrono::milliseconds(0));
    device.closePort();
    SetLinkUi(nullptr);
    std::printf("target: a window request gets the line within one poll step (the thread's longest hold is\n"
                "two exchanges: its wait stays under that plus a few milliseconds); no event gap over 50 ms;\n"
                "with a window user stuck under a box the thread keeps within 10 %% of its rate alone\n");
    return 0;
}
