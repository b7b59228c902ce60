// Times the charts window with long runs: filling the charts from the samples of a long
// polling run, a zoom, and saving and opening a chart data file with every X and Y key of its
// points, with the longest gap between two ticks of a 10 ms timer of the window thread
// meanwhile. The window is shown (offscreen unless QT_QPA_PLATFORM says otherwise) and each
// figure includes the paint of the three charts that follows.
//
//   bench_charts [minutes of samples] [points per curve in the file]     (defaults 60 and 1000000)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QFileInfo>
#include <QTemporaryDir>

#include "bench_support.h"
#include "dispensing/charts.h"
#include "dispensing/chartsamples.h"
#include "dispensing/chartwindow.h"
#include "dispensing/dispensingvalues.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"

namespace {

constexpr double kCyclesPerSecond = 67.0;  // the polling thread against a device that answers at once

void PaintCharts(TForm8& form)
{
    for (int c = 1; c <= 3; ++c) form.chartView(c)->viewport()->repaint();
}

// The samples of `minutes` of continuous polling through a dispensing: time, a density that
// wanders a little, a volume that grows about 0.6 l/s (display format 3 / 2) and its mass.
void MakeSamples(double minutes)
{
    const long count = std::lround(minutes * 60 * kCyclesPerSecond);
    ResetChartSamples();
    for (long i = 0; i < count; ++i) {
        const double t = i / kCyclesPerSecond;
        const float density = float(750.0 + 3.0 * std::sin(t / 50.0));
        SetElapsedSeconds(float(t));
        SetDensity(density);
        VolumeValue = std::int32_t(t * 60.0);
        MassValue = std::int32_t(t * 60.0 * density / 1000.0);
        AddChartSample();
    }
}

// Curves of `points` points each with values as a long run gives them (many digits).
ChartCurves MakeCurves(long points)
{
    ChartCurves curves = EmptyChartCurves();
    for (int c = 0; c < 4; ++c) {
        std::vector<QPointF> pts;
        pts.reserve(size_t(points));
        for (long i = 0; i < points; ++i) {
            const double t = double(float(i / kCyclesPerSecond));
            const double density = 750.0 + 3.0 * std::sin(t / 50.0), volume = t * 0.6;
            const double y = double(float(c == 0 ? density : c == 1 ? volume : volume * 0.75));
            pts.emplace_back(t, y);
        }
        curves[size_t(c)].setPoints(std::move(pts), curves[size_t(c)].ownColor);
    }
    return curves;
}

}  // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::max(0.0, std::atof(argv[1])) : 60.0;
    const long points = argc > 2 ? std::max(1L, std::atol(argv[2])) : 1000000L;
    EnsureTestApplication();
    ScriptedPrompt prompt;
    ScopedPrompts scoped(prompt);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    TForm8 form;
    form.resize(1000, 750);
    form.show();
    QApplication::processEvents();

    // The machine's own: the longest gap while the window has nothing to do.
    const double idleGap = TimeOnWindowThread([] {
        const Clock::time_point idleUntil = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < idleUntil) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }).longestGapMs;

    // Filling: as the chart button does it, then the paint.
    MakeSamples(minutes);
    const size_t samples = ChartSamplesSnapshot()->size();
    const WindowRun fill = TimeOnWindowThread([&] {
        form.FillFromSamples(ChartSamplesSnapshot(), 2, 2);
        QApplication::processEvents();
        PaintCharts(form);
    });

    // A zoom into a tenth of the time and back, each with its paint.
    QChart* volume = form.chartView(2)->chart();
    const WindowRun zoom = TimeOnWindowThread([&] {
        const QRectF area = volume->plotArea();
        volume->zoomIn(QRectF(area.left() + area.width() * 0.45, area.top(), area.width() * 0.1, area.height()));
        QApplication::processEvents();
        PaintCharts(form);
        volume->zoomReset();
        QApplication::processEvents();
        PaintCharts(form);
    });

    // The chart data file: curves of that many points each saved through "Сохранить", every key
    // present.
    const QString path = dir.filePath("long.ini");
    form.setCurves(MakeCurves(points));
    form.SaveDialog2.execute = [&path](QWidget*, ChartFileDialog& d) {
        d.fileName = path;
        return true;
    };
    const WindowRun save = TimeOnWindowThread([&] {
        form.findChild<QAction*>(QStringLiteral("N15"))->trigger();
        while (form.filesBusy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    });
    if (prompt.count(ScriptedPrompt::Type::Message) > 0) {
        std::fprintf(stderr, "the chart data file could not be written\n");
        return 1;
    }

    // Opening it through "Открыть" over the charts of the samples.
    form.FillFromSamples(ChartSamplesSnapshot(), 2, 2);
    form.OpenDialog1.execute = [&path](QWidget*, ChartFileDialog& d) {
        d.fileName = path;
        return true;
    };
    const WindowRun opening = TimeOnWindowThread([&] {
        form.findChild<QAction*>(QStringLiteral("N14"))->trigger();
        while (form.filesBusy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::processEvents();
        PaintCharts(form);
    });
    bool opened = prompt.count(ScriptedPrompt::Type::Message) == 0;
    for (const ChartSeries& s : form.curves()) opened = opened && long(s.points.size()) == points;

    std::printf("charts window, 1000 x 750, display format 3 / 2\n");
    std::printf("  %-44s %9.1f ms  (the machine's own)\n", "longest gap of a 10 ms timer, nothing to do:", idleGap);
    std::printf("\nfilling from %zu samples (%.1f min at %.0f cycles/s):\n", samples, minutes, kCyclesPerSecond);
    std::printf("  %-44s %9.1f ms  (target: under 1000 ms: %s)\n", "fill and paint:", fill.totalMs,
                fill.totalMs < 1000 ? "met" : "NOT MET");
    std::printf("  %-44s %9.1f ms\n", "longest gap between ticks of a 10 ms timer:", fill.longestGapMs);
    std::printf("  %-44s %9.1f ms  (longest gap %.1f ms)\n", "zoom into a tenth and back, with paints:", zoom.totalMs,
                zoom.longestGapMs);
    std::printf("\nchart data file, %ld points per curve, %.1f MB:\n", points, QFileInfo(path).size() / 1e6);
    std::printf("  %-44s %9.1f ms  (off the window thread)\n", "saved with the window's menu item in:", save.totalMs);
    std::printf("  %-44s %9.1f ms\n", "longest gap between ticks of a 10 ms timer:", save.longestGapMs);
    if (!opened) {
        std::printf("  %-44s %s\n", "opening:", "FAILED (the file was refused)");
        std::printf("  %-44s %9.1f ms\n", "longest gap between ticks of a 10 ms timer:", opening.longestGapMs);
        return 1;
    }
    std::printf("  %-44s %9.1f ms  (target: under 5000 ms: %s)\n", "opened with the menu item, shown, painted:",
                opening.totalMs, opening.totalMs < 5000 ? "met" : "NOT MET");
    std::printf("  %-44s %9.1f ms  (target: under 100 ms: %s)\n", "longest gap between ticks of a 10 ms timer:",
                opening.longestGapMs, opening.longestGapMs < 100 ? "met" : "NOT MET");
    return 0;
}
