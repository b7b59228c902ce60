// Times "Считать все" of the parameter page against the device emulator over a pseudo-terminal
// and prints what the program adds to the device's own time: the run's length beside the sum of
// the emulator's reply delays (and, for text reads, the one read interval time-out that ends
// each of them), and the longest gap between two ticks of a 10 ms timer while the run goes on.
//
//   bench_readall [reply delay in ms] [read interval in ms]     (defaults 2 and 200)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "support/device_model.h"
#include "support/test_app.h"
#include "workbench/parampage.h"
#include "workbench/windowlinkui.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Run {
    double totalMs = 0;
    double longestGapMs = 0;
    int ticks = 0;
};

// One click of "Считать все" with a 10 ms timer watching the event loop.
Run TimeReadAll(TParamPage& page)
{
    DeviceProtocolState = kProtocolUnknown;
    Run run;
    Clock::time_point last = Clock::now();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        run.longestGapMs = std::max(run.longestGapMs, Ms(now - last));
        last = now;
        ++run.ticks;
    });
    ticker.start(10);
    QApplication::processEvents();
    last = Clock::now();
    const Clock::time_point t0 = Clock::now();
    page.bbReadAllClick();
    run.totalMs = Ms(Clock::now() - t0);
    // The stretch after the last tick counts as a gap too.
    run.longestGapMs = std::max(run.longestGapMs, Ms(Clock::now() - last));
    ticker.stop();
    return run;
}

bool AllRead(const TParamPage& page, bool extendedToo)
{
    for (const ParamRow& row : page.model()->rows()) {
        const bool wanted = extendedToo || IsClassicCode(row.codeNumber());
        if (wanted && (row.ReadValue().isEmpty() || row.ReadValue() == kReadFailedText))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const double delayMs = argc > 1 ? std::max(0.0, std::atof(argv[1])) : 2.0;
    const int intervalMs = argc > 2 ? std::max(10, std::atoi(argv[2])) : static_cast<int>(DeviceTimeouts().readInterval);
    EnsureTestApplication();
    EnsureMessageTable();

    EmulatedLink link;
    if (!link.open()) {
        std::fprintf(stderr, "cannot open %s\n", link.emu.portPath().c_str());
        return 1;
    }
    // The window side of the link, as in the program: every terminal line and status text of
    // the worker goes to the window thread and back.
    InstallWindowLinkUi();
    SerialTimeouts timeouts = DeviceTimeouts();
    timeouts.readInterval = static_cast<uint32_t>(intervalMs);
    DevicePortHandle.setTimeouts(timeouts);
    link.emu.setReplyDelay(std::chrono::microseconds(static_cast<long long>(delayMs * 1000)));

    TParamPage page;
    page.BuildParamTable();
    page.resize(900, 560);
    page.show();
    for (const ParamRow& row : page.model()->rows()) {
        const int code = row.codeNumber();
        if (IsClassicCode(code))
            link.model.setClassic(static_cast<uint8_t>(code), "1");
        else
            link.model.setExtended(code, "A1");
    }
    for (int volume : {0x39, 0x3A, 0x48, 0x5A})
        link.model.setExtended(volume, "A100");
    const int rows = page.model()->count();

    // Every row answers; the text rows end by the interval time-out.
    const Run full = TimeReadAll(page);
    if (!AllRead(page, true)) {
        std::fprintf(stderr, "not every row was read\n");
        return 1;
    }
    int textRows = 0;
    for (const ParamRow& row : page.model()->rows())
        textRows += ReadsByText(row.codeNumber());
    const int replies = rows + 1;          // the protocol probe first
    const int textReplies = textRows + 1;  // the probe is a text read
    const double floorFull = replies * delayMs + textReplies * intervalMs;

    // The same device without the text protocol: every extended read is refused at once, so
    // the run is made of exchanges that end as soon as their bytes are in.
    link.model.setTextProtocol(false);
    const Run classic = TimeReadAll(page);
    if (!AllRead(page, false)) {
        std::fprintf(stderr, "not every classic row was read\n");
        return 1;
    }
    const double floorClassic = replies * delayMs;

    std::printf("\"Считать все\" of %d rows, emulator reply delay %.1f ms, read interval time-out %d ms\n", rows,
                delayMs, intervalMs);
    std::printf("\nevery row answers (%d by the text protocol):\n", textRows);
    std::printf("  %-46s %9.1f ms\n", "time of the run:", full.totalMs);
    std::printf("  %-46s %9.1f ms  (%d replies x %.1f ms + %d text replies x %d ms)\n",
                "device's own time (reply delays + intervals):", floorFull, replies, delayMs, textReplies,
                intervalMs);
    std::printf("  %-46s %9.1f ms  (%.2f ms per exchange)\n", "program's overhead:", full.totalMs - floorFull,
                (full.totalMs - floorFull) / replies);
    std::printf("  %-46s %9.1f ms  (%d ticks; target: under 50 ms)\n",
                "longest gap between ticks of a 10 ms timer:", full.longestGapMs, full.ticks);

    std::printf("\nclassic rows only (extended ones refused at once):\n");
    std::printf("  %-46s %9.1f ms\n", "time of the run:", classic.totalMs);
    std::printf("  %-46s %9.1f ms  (%d replies x %.1f ms)\n", "sum of the emulator's reply delays:", floorClassic,
                replies, delayMs);
    const double perExchange = (classic.totalMs - floorClassic) / replies;
    std::printf("  %-46s %9.1f ms  (%.2f ms per exchange; target: under 1 ms: %s)\n", "program's overhead:",
                classic.totalMs - floorClassic, perExchange, perExchange < 1.0 ? "met" : "NOT MET");
    std::printf("  %-46s %9.1f ms  (%d ticks; target: under 50 ms: %s)\n",
                "longest gap between ticks of a 10 ms timer:", classic.longestGapMs, classic.ticks,
                std::max(full.longestGapMs, classic.longestGapMs) < 50.0 ? "met" : "NOT MET");
    RemoveWindowLinkUi();
    return 0;
}
