// Times "Записать все" of the parameter page against the device emulator over a pseudo-terminal
// and prints what the program adds to the device's own time: the run's length beside the sum of
// the emulator's reply delays (two per row: the write and its read-back, and for text
// read-backs the one read interval time-out that ends each of them), and the longest gap
// between two ticks of a 10 ms timer while the run goes on.
//
//   bench_writeall [reply delay in ms] [read interval in ms]     (defaults 2 and 200)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QTimer>

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "support/device_model.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"
#include "workbench/parampage.h"
#include "workbench/paramwrite.h"
#include "workbench/windowlinkui.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Run {
    double totalMs = 0;
    double longestGapMs = 0;
    int ticks = 0;
};

// A value every row can take: the first item of a list, "1-1" for a display format, else 1.
QString BenchValue(const ParamRow& row)
{
    if (row.isList())
        return SplitItems(row.Items()).value(0);
    const int code = row.codeNumber();
    if (code >= 714 && code <= 717)
        return QStringLiteral("1-1");
    return QStringLiteral("1");
}

void FillWriteColumn(TParamPage& page)
{
    for (int i = 0; i < page.model()->count(); ++i)
        page.model()->setField(i, kFieldWriteValue, BenchValue(page.model()->row(i)));
}

// One click of "Записать все" with a 10 ms timer watching the event loop.
Run TimeWriteAll(TParamPage& page)
{
    DeviceProtocolState = kProtocolUnknown;
    FillWriteColumn(page);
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
    page.bbWriteAllClick();
    run.totalMs = Ms(Clock::now() - t0);
    // The stretch after the last tick counts as a gap too.
    run.longestGapMs = std::max(run.longestGapMs, Ms(Clock::now() - last));
    ticker.stop();
    return run;
}

// Rows whose value the conversion takes, and of them those going by the text protocol, for the
// protocol state `state`.
void CountRows(const TParamPage& page, uint8_t state, int& sent, int& byText)
{
    const uint8_t saved = DeviceProtocolState.load();
    DeviceProtocolState = state;
    sent = byText = 0;
    for (const ParamRow& row : page.model()->rows()) {
        const auto value = ConvertWriteValue(row, BenchValue(row), SplitItems(row.Items()).indexOf(BenchValue(row)));
        if (!value)
            continue;
        ++sent;
        byText += value->textRoad;
    }
    DeviceProtocolState = saved;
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
    // The window side of the link, as in the program; the summary box of the rows refused is
    // answered at once.
    InstallWindowLinkUi();
    ScriptedPrompt prompt;
    ScopedPrompts prompts(prompt);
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
            link.model.setClassic(static_cast<uint8_t>(code), "0");
        else
            link.model.setExtended(code, "A0");
    }
    for (int volume : {0x39, 0x3A, 0x48, 0x5A})
        link.model.setExtended(volume, "A0");
    const int rows = page.model()->count();

    // Every row answers; the text read-backs end by the interval time-out.
    int sent = 0;
    int byText = 0;
    CountRows(page, kProtocolText, sent, byText);
    const Run full = TimeWriteAll(page);
    int written = 0;
    for (const ParamRow& row : page.model()->rows())
        written += !row.ReadValue().isEmpty();
    if (written != sent) {
        std::fprintf(stderr, "%d of %d rows were written\n", written, sent);
        return 1;
    }
    // The protocol probe, then a write and a read-back per row sent.
    const int replies = 1 + 2 * sent;
    const int textReplies = 1 + byText;
    const double floorFull = replies * delayMs + textReplies * intervalMs;

    // The same device without the text protocol: every extended write is refused at once, the
    // classic rows are written and read back; each exchange ends as soon as its bytes are in.
    link.model.setTextProtocol(false);
    int classicSent = 0;
    int classicByText = 0;
    CountRows(page, kProtocolClassicOnly, classicSent, classicByText);
    const Run classic = TimeWriteAll(page);
    // The probe and every extended write end with one NAK; a classic row is a write and a read.
    const int classicReplies = 1 + 2 * (classicSent - classicByText) + classicByText;
    const double floorClassic = classicReplies * delayMs;

    std::printf("\"Записать все\" of %d rows, emulator reply delay %.1f ms, read interval time-out %d ms\n", rows,
                delayMs, intervalMs);
    std::printf("\nevery row answers (%d rows sent, %d by the text protocol; %d refused before sending):\n", sent,
                byText, rows - sent);
    std::printf("  %-46s %9.1f ms\n", "time of the run:", full.totalMs);
    std::printf("  %-46s %9.1f ms  (%d replies x %.1f ms + %d text read-backs x %d ms)\n",
                "device's own time (reply delays + intervals):", floorFull, replies, delayMs, textReplies,
                intervalMs);
    std::printf("  %-46s %9.1f ms  (%.2f ms per exchange)\n", "program's overhead:", full.totalMs - floorFull,
                (full.totalMs - floorFull) / replies);
    std::printf("  %-46s %9.1f ms  (%d ticks; target: under 50 ms)\n",
                "longest gap between ticks of a 10 ms timer:", full.longestGapMs, full.ticks);

    std::printf("\nclassic rows only (extended writes refused at once):\n");
    std::printf("  %-46s %9.1f ms\n", "time of the run:", classic.totalMs);
    std::printf("  %-46s %9.1f ms  (%d replies x %.1f ms)\n", "sum of the emulator's reply delays:",
                floorClassic, classicReplies, delayMs);
    const double perExchange = (classic.totalMs - floorClassic) / classicReplies;
    std::printf("  %-46s %9.1f ms  (%.2f ms per exchange; target: under 1 ms: %s)\n", "program's overhead:",
                classic.totalMs - floorClassic, perExchange, perExchange < 1.0 ? "met" : "NOT MET");
    std::printf("  %-46s %9.1f ms  (%d ticks; target: under 50 ms: %s)\n",
                "longest gap between ticks of a 10 ms timer:", classic.longestGapMs, classic.ticks,
                std::max(full.longestGapMs, classic.longestGapMs) < 50.0 ? "met" : "NOT MET");
    RemoveWindowLinkUi();
    return 0;
}
