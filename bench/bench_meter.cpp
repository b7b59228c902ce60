// Times the density meter's queries over pseudo-terminals and prints what the window sees of
// them: the query time against a libmodbus RTU server (the Plot3M read ends once its reply is
// in; the Micro Motion query holds its four 50 ms pauses), and the longest gap between events
// of the window thread while a query to a silent meter runs through RunMeterCall, and while
// a whole density tick runs with a silent meter (and, for comparison, with one that answers).
//
//   bench_meter [queries]      (default 200)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QWidget>

#include "bench_support.h"
#include "dispensing/densitydialog.h"
#include "dispensing/densitygroup.h"
#include "dispensing/densitymeter.h"
#include "dispensing/densityport.h"
#include "dispensing/densitysupply.h"
#include "platform/serialport.h"
#include "support/modbus_meter.h"
#include "support/test_app.h"

namespace {

void Open(SerialPort& port, const std::string& path, int type)
{
    if (!port.open(path, DensityLineSettings(type), DensityTimeouts(type))) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
}

void TimeQueries(const char* name, ModbusMeterServer::Kind kind, int type, int count)
{
    ModbusMeterServer meter(kind, 1);
    meter.setDensity(845.5f);
    SerialPort port;
    Open(port, meter.portPath(), type);
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (Plot3m::ReadDensity(port, 1, type) != 845.5f) {
            std::fprintf(stderr, "%s: query %d failed\n", name, i);
            std::exit(1);
        }
        ms.push_back(Ms(Clock::now() - t0));
    }
    const Figures f = Summarize(ms);
    std::printf("%-28s median %8.2f ms   p95 %8.2f ms   (%d queries)\n", name, f.median, f.p95, count);
}

// The longest wait of a 5 ms timer on the window thread while a silent meter is asked.
void EventGap(const char* name, int type)
{
    ScriptedMeterPeer silent;
    Open(DensityPortHandle, silent.portPath(), type);
    GapWatch gaps(5);
    gaps.start();
    const auto t0 = Clock::now();
    float d = 0;
    RunMeterCall([&] { d = Plot3m::ReadDensity(DensityPortHandle, 1, type); });
    const auto took = Clock::now() - t0;
    gaps.stop();
    CloseDensityPort();
    std::printf("%-28s query %7.1f ms (%s)   longest event gap %6.2f ms\n", name, Ms(took),
                d == -1.0f ? "no answer" : "answer?", gaps.longestMs());
}

// The longest wait of a 5 ms timer on the window thread during whole density ticks of the
// density group: the meter read, the loss count-down, the elapsed time and the samples (no
// device port: the send is refused at once).
void TickGap(const char* name, bool silent, int ticks)
{
    std::unique_ptr<ScriptedMeterPeer> quiet;
    std::unique_ptr<ModbusMeterServer> meter;
    std::string path;
    if (silent) {
        quiet = std::make_unique<ScriptedMeterPeer>();
        path = quiet->portPath();
    } else {
        meter = std::make_unique<ModbusMeterServer>(ModbusMeterServer::Kind::Plot3M, 1);
        meter->setDensity(845.5f);
        path = meter->portPath();
    }
    TForm7 dialog;
    dialog.setMeterType(kMeterPlot3M);
    QWidget frame;
    DensityGroup group(&frame);
    group.setMeterDialog(&dialog);
    Open(DensityPortHandle, path, kMeterPlot3M);
    group.densityDialogClosed(true);
    DensityLossCountdown = 1000;  // the meter is not given up while measuring

    GapWatch gaps(5);
    gaps.start();
    std::vector<double> ms;
    for (int i = 0; i < ticks; ++i) {
        const auto t0 = Clock::now();
        group.Timer3Timer();
        ms.push_back(Ms(Clock::now() - t0));
    }
    gaps.stop();
    CloseDensityPort();
    std::printf("%-28s tick median %7.1f ms   longest event gap %6.2f ms   (%d ticks)\n", name,
                Summarize(ms).median, gaps.longestMs(), ticks);
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    EnsureTestApplication();
    TimeQueries("Plot3M query", ModbusMeterServer::Kind::Plot3M, kMeterPlot3M, count);
    TimeQueries("Micro Motion query", ModbusMeterServer::Kind::MicroMotion, kMeterMicroMotion,
                std::max(1, count / 10));
    EventGap("silent Plot3M, window", kMeterPlot3M);
    EventGap("silent Micro Motion, window", kMeterMicroMotion);
    TickGap("density tick, silent meter", true, 5);
    TickGap("density tick, Plot3M answers", false, std::max(5, count / 10));
    return 0;
}
