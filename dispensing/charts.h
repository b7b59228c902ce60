#pragma once
// What the charts window shows, without the window: the four curves of a dispensing made from
// its samples, the names of the chart pictures, and the chart data file (an INI file in code
// page 1251 with one section per curve: "Count", then X0, Y0, X1, Y1, ...).

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QColor>
#include <QDateTime>
#include <QPointF>
#include <QString>

#include "dispensing/chartsamples.h"

class IniFile;

// One curve: its points in ascending order of X (equal X keep their order of arrival) and
// the colour they are drawn in.
struct ChartSeries {
    QColor ownColor;              // the series' colour; loaded points take it
    QColor color;                 // the colour of the points held now
    std::vector<QPointF> points;

    void clear() { points.clear(); }
    // Replaces the points, each put at the place of its X, all drawn in `pointColor`.
    void setPoints(std::vector<QPointF> pts, const QColor& pointColor);
};

// Series1 density, Series2 volume, Series3 mass computed by the program, Series4 mass reported
// by the device: indices 0 to 3.
enum ChartCurve { kDensityCurve = 0, kVolumeCurve = 1, kComputedMassCurve = 2, kDeviceMassCurve = 3 };
using ChartCurves = std::array<ChartSeries, 4>;

// The four curves, empty, in their own colours (red, red, red, green).
ChartCurves EmptyChartCurves();

// The colours of the curves filled from samples: density blue, volume purple, computed mass
// red, device mass green.
QColor SampleCurveColor(int curve);

// Volumes and masses are device numbers: litres or kilograms times this.
double ChartScale(int formatIndex, int formatDecimals);

// Fills the four curves from the samples (nullopt: no list yet). Volume and the device's mass
// are divided by the scale; the computed mass is the running 32-bit float sum of each volume
// increment times 0.001 times the later sample's density, divided by the scale, 0 at the
// first sample. No samples: four empty curves.
void FillChartCurves(ChartCurves& curves, const std::optional<std::vector<DispensingSample>>& samples,
                     int formatIndex, int formatDecimals);

// Where a curve's points lie: the time of the last (they are in ascending order of time) and
// the lowest and highest value; `any` false for a curve without points.
struct CurveExtent {
    bool any = false;
    double lastX = 0, minY = 0, maxY = 0;
};
using CurveExtents = std::array<CurveExtent, 4>;
CurveExtents ExtentsOf(const ChartCurves& curves);

// What a curve's line is drawn through in the time range [xMin, xMax] of a chart `columns`
// pixels wide. While the range holds no more points than there are columns: every point in it
// and the nearest one outside it on either side, each with its mark and value. Beyond that the
// marks and values could not be told apart, and the line runs through the first, lowest,
// highest and last point of each column (and the neighbours outside), which draws it as all of
// its points would: the cost stays that of the columns, whatever the number of points.
struct CurveView {
    std::vector<QPointF> points;
    bool everyPoint = true;  // the points are the curve's own, one by one: marks and values shown
};
CurveView ViewOfCurve(const std::vector<QPointF>& points, double xMin, double xMax, int columns);

// The proposed name of a chart picture: `prefix` (such as "Density ("), the time in the
// fixed date and time format, and ")", every ":" made a blank.
QString DefaultPictureName(const QString& prefix, const QDateTime& time);
// The picture's file name for the chosen filter's extension (".bmp" or ".wmf"): a name
// whose fourth character from the end is no "." gets the extension appended (so the dots of
// a date are not taken for one), then the extension is replaced by `extension`.
QString PictureFileName(const QString& chosen, const QString& extension);

// Chart data sections, in the order they are written and read.
extern const std::array<QString, 4> kChartSections;  // "Density", "Volume", "MassSW", "MassHW"
// The largest "Count" a section may give; a larger or negative one gives an empty curve.
inline constexpr int kMaxChartPoints = 1000000;
// The largest chart data file that is read: that many points in each of the four curves at
// the longest keys and numbers the program writes ("Y999999=", 22 characters, CR LF), and a
// megabyte for whatever else the file holds.
inline constexpr qint64 kMaxChartFileSize = 4LL * 2 * kMaxChartPoints * 32 + 1024 * 1024;

// Writes "Count" and each point's X and Y into `section`. Keys of the file that are not
// rewritten stay (a section that held more points keeps its extra keys).
bool SaveSeries(IniFile& ini, const QString& section, const ChartSeries& series);
// Reads `section` into `series`: "Count" (0 when absent or no number; out of range: none),
// then X and Y of each point (0 when absent or no number), all in the series' own colour.
bool LoadSeries(const IniFile& ini, const QString& section, ChartSeries& series);

// The four curves into the file at `path`, keeping what else the file holds. False when the
// file could not be read or written; the file is then unchanged.
bool SaveChartData(const QString& path, const ChartCurves& curves);
// The four curves from the file at `path`. False when the file could not be read (or `stop`
// was set meanwhile); the curves are then unchanged.
bool LoadChartData(const QString& path, ChartCurves& curves, const std::atomic<bool>* stop = nullptr);

// Chart data files read and written on a thread of their own, one job after the other in the
// order given, so that a file of a million points leaves the window free. Each job's outcome is
// handed over on the window thread, where this object is made and used.
class ChartFileJobs {
public:
    // The curves read, and where they lie (found off the caller's thread as well).
    using LoadDone = std::function<void(bool ok, ChartCurves&& curves, const CurveExtents& extents)>;
    using SaveDone = std::function<void(bool ok)>;

    // `settled` runs after each job is handed over or dropped.
    explicit ChartFileJobs(std::function<void()> settled = {});
    // Drops the loads and waits for the saves: a file begun is written whole.
    ~ChartFileJobs();
    ChartFileJobs(const ChartFileJobs&) = delete;
    ChartFileJobs& operator=(const ChartFileJobs&) = delete;

    // Reads the curves (in their own colours) from `path`. The loads asked for before are
    // dropped: only the last one asked for is handed over.
    void load(const QString& path, LoadDone done);
    // Writes `curves` into `path` (keeping what else the file holds).
    void save(const QString& path, std::shared_ptr<const ChartCurves> curves, SaveDone done);
    // Drops the loads queued or under way: their outcome is never handed over.
    void dropLoads();
    // Jobs not yet handed over or dropped.
    size_t pending() const { return waiting_.size(); }

private:
    struct Job;
    void submit(const std::shared_ptr<Job>& job);
    void run();
    void handOver(const std::shared_ptr<Job>& job);

    std::function<void()> settled_;
    std::vector<std::shared_ptr<Job>> waiting_;  // the owner's thread only
    // Window thread only: false once the owner has gone, for hand-overs still queued.
    std::shared_ptr<bool> alive_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;  // guarded by lock_
    bool closing_ = false;                     // guarded by lock_
    std::thread thread_;
};
