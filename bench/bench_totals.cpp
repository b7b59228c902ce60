// Times "Чтение суммарных счётчиков" of the totalizer group against the device emulator over a
// pseudo-terminal: the run's length beside the emulator's reply delays (and, for the extended
// reads, the read interval time-out that ends each of them), and the longest gap between two
// ticks of a 10 ms timer of the window thread while the run goes on. For comparison, the same
// read made in place on the window thread, each field's exchange holding it.
//
//   bench_totals [reply delay in ms] [read interval in ms]     (defaults 150 and 200)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <QPushButton>

#include "bench_support.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "support/test_app.h"
#include "support/totals_device_model.h"
#include "workbench/identification/totalizers.h"
#include "workbench/windowlinkui.h"

namespace {

bool AllRead(const TotalizersGroup& group, bool moneyToo)
{
    for (int f = 0; f < kTotalizerFieldCount; ++f) {
        if (f == kTotalMoney && !moneyToo)
            continue;
        const QString text = group.fieldText(f);
        if (text.isEmpty() || text == QStringLiteral("-") || text == QStringLiteral("???"))
            return false;
    }
    return true;
}

struct RoadReport {
    WindowRun onWorker;
    WindowRun inPlace;
    int replies = 0;
    int textReplies = 0;  // of them, those ended by the read interval
};

void Print(const char* heading, const RoadReport& r, double delayMs, int intervalMs)
{
    const double floor = r.replies * delayMs + r.textReplies * intervalMs;
    std::printf("\n%s:\n", heading);
    std::printf("  %-46s %9.1f ms\n", "time of the run:", r.onWorker.totalMs);
    std::printf("  %-46s %9.1f ms  (%d replies x %.1f ms + %d text replies x %d ms)\n",
                "device's own time (reply delays + intervals):", floor, r.replies, delayMs, r.textReplies,
                intervalMs);
    std::printf("  %-46s %9.1f ms  (%d ticks; target: under 50 ms: %s)\n",
                "longest gap between ticks of a 10 ms timer:", r.onWorker.longestGapMs, r.onWorker.ticks,
                r.onWorker.longestGapMs < 50.0 ? "met" : "NOT MET");
    std::printf("  %-46s %9.1f ms  (run %.1f ms)\n", "longest gap, read in place (window thread):",
                r.inPlace.longestGapMs, r.inPlace.totalMs);
}

}  // namespace

int main(int argc, char** argv)
{
    const double delayMs = argc > 1 ? std::max(0.0, std::atof(argv[1])) : 150.0;
    const int intervalMs = argc > 2 ? std::max(10, std::atoi(argv[2])) : static_cast<int>(DeviceTimeouts().readInterval);

    EnsureTestApplication();
    EnsureMessageTable();
    TotalsDeviceModel totals;  // before the device, so that it outlives the emulator's thread
    EmulatedDevice device(EmulatedDevice::Answers::Parameters);
    totals.install(device.emu, &device.model);
    if (!device.openPort())
        return 1;
    // The window side of the link, as in the program.
    InstallWindowLinkUi();
    SerialTimeouts timeouts = DeviceTimeouts();
    timeouts.readInterval = static_cast<uint32_t>(intervalMs);
    DevicePortHandle.setTimeouts(timeouts);
    device.emu.setReplyDelay(std::chrono::microseconds(static_cast<long long>(delayMs * 1000)));

    device.model.setExtended(323, "A1234567D1");
    device.model.setExtended(26, "A98765");
    device.model.setExtended(27, "A7654321");
    device.model.setExtended(66, "A123");
    device.model.setExtended(392, "A4567");
    device.model.setClassic(0x46, "00012345");
    device.model.setClassic(0x42, "00123");
    device.model.setClassic(0x5C, "00004567");
    totals.setLitres(123456789, true);

    auto group = std::make_unique<TotalizersGroup>();
    group->hooks.selectedPostAddress = [] { return std::optional<QString>(QStringLiteral("1")); };
    group->hooks.displayDecimals = [] { return 2; };
    group->resize(420, 200);
    group->show();
    auto* button = group->findChild<QPushButton*>(QStringLiteral("Button1"));
    const auto click = [&] { button->click(); };
    const auto inPlace = [] { ReadTotalizers(1, 2, {}); };

    std::printf("\"Чтение суммарных счётчиков\", emulator reply delay %.1f ms, read interval time-out %d ms\n",
                delayMs, intervalMs);

    // Every field by the extended road: five text reads, each ended by the interval time-out.
    RoadReport extended;
    extended.onWorker = TimeOnWindowThread(click);
    if (!AllRead(*group, true)) {
        std::fprintf(stderr, "not every field was read\n");
        return 1;
    }
    extended.inPlace = TimeOnWindowThread(inPlace);
    extended.replies = extended.textReplies = kTotalizerFieldCount;
    Print("every field by the extended road", extended, delayMs, intervalMs);

    // The device without the text protocol: each extended read refused at once, then the
    // classic road, whose exchanges end as soon as their bytes are in.
    device.model.setTextProtocol(false);
    RoadReport classic;
    classic.onWorker = TimeOnWindowThread(click);
    if (!AllRead(*group, false)) {
        std::fprintf(stderr, "not every classic field was read\n");
        return 1;
    }
    classic.inPlace = TimeOnWindowThread(inPlace);
    classic.replies = 8;  // four refusals, the totals and three classic reads
    Print("every field by the classic road (extended reads refused at once)", classic, delayMs, intervalMs);

    group.reset();
    RemoveWindowLinkUi();
    return 0;
}
