/*
 * Turns dispensing samples into four chart curves, thins a curve to what each pixel column can
 * show, builds picture file names, and moves the curves to and from an INI file with one section
 * per curve. FillChartCurves fills the curves, ExtentsOf and ViewOfCurve read them for drawing,
 * and SaveChartData and LoadChartData go through SaveSeries and LoadSeries. ChartFileJobs runs
 * those file calls on one worker thread, in the order they are submitted. submit records a job in
 * waiting_ on the owner's thread and queues it under lock_. run takes the jobs one at a time and
 * posts each result to the window thread, where handOver removes the job from waiting_ and calls
 * its callback and settled_.
 */
#include "dispensing/charts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/inifile.h"
#include "platform/runonui.h"

// The order matches the ChartCurve indices: saving and loading pair section i with curves[i].
const std::array<QString, 4> kChartSections = {QStringLiteral("Density"), QStringLiteral("Volume"),
                                               QStringLiteral("MassSW"), QStringLiteral("MassHW")};

namespace {
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kBlue(0, 0, 255);
const QColor kPurple(128, 0, 128);
}  // namespace

void ChartSeries::setPoints(std::vector<QPointF> pts, const QColor& pointColor)
{
    // Sorting all at once keeps a long file from costing a shift per point; samples and saved
    // curves come in order already.
    const auto byX = [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); };
    // stable_sort keeps points with equal X in their order of arrival. Input that is already
    // sorted skips the sort.
    if (!std::is_sorted(pts.begin(), pts.end(), byX)) std::stable_sort(pts.begin(), pts.end(), byX);
    points = std::move(pts);
    color = pointColor;
}

ChartCurves EmptyChartCurves()
{
    ChartCurves curves;
    // ownColor is the colour that loaded points take (see LoadSeries).
    const QColor own[4] = {kRed, kRed, kRed, kGreen};
    for (int i = 0; i < 4; ++i) curves[size_t(i)].ownColor = curves[size_t(i)].color = own[i];
    return curves;
}

QColor SampleCurveColor(int curve)
{
    switch (curve) {
    case kDensityCurve: return kBlue;
    case kVolumeCurve: return kPurple;
    case kComputedMassCurve: return kRed;
    default: return kGreen;
    }
}

double ChartScale(int formatIndex, int formatDecimals)
{
    // Format 0 uses the numbers as they are. Otherwise, for example, 2 decimals give a scale of
    // 100, so 12345 is drawn as 123.45.
    return formatIndex == 0 ? 1.0 : std::pow(10.0, formatDecimals);
}

void FillChartCurves(ChartCurves& curves, const std::optional<std::vector<DispensingSample>>& samples,
                     int formatIndex, int formatDecimals)
{
    for (ChartSeries& s : curves) s.clear();
    // The curves are cleared first, so no samples gives four empty curves rather than the previous
    // ones.
    if (!samples || samples->empty()) return;
    const double scale = ChartScale(formatIndex, formatDecimals);
    std::vector<QPointF> density, volume, computed, device;
    float sum = 0.0f;
    for (size_t i = 0; i < samples->size(); ++i) {
        const DispensingSample& s = (*samples)[i];
        const double t = s.ElapsedSeconds;
        density.emplace_back(t, double(s.Density));
        volume.emplace_back(t, s.VolumeValue / scale);
        device.emplace_back(t, s.MassValue / scale);
        // The first sample has no earlier volume, so the computed mass starts at 0.
        if (i == 0) {
            computed.emplace_back(t, 0.0);
            continue;
        }
        // The sum and its increments stay 32-bit floats, as the device's own arithmetic.
        const std::int64_t dv = std::int64_t(s.VolumeValue) - (*samples)[i - 1].VolumeValue;
        // Worked example: volumes 1000 then 1500 at density 0.8 add 500 × 0.001 × 0.8 = 0.4 to the
        // sum.
        const float increment = float(double(dv) * 0.001 * double(s.Density));
        sum = sum + increment;
        computed.emplace_back(t, double(sum) / scale);
    }
    curves[kDensityCurve].setPoints(std::move(density), SampleCurveColor(kDensityCurve));
    curves[kVolumeCurve].setPoints(std::move(volume), SampleCurveColor(kVolumeCurve));
    curves[kComputedMassCurve].setPoints(std::move(computed), SampleCurveColor(kComputedMassCurve));
    curves[kDeviceMassCurve].setPoints(std::move(device), SampleCurveColor(kDeviceMassCurve));
}

CurveExtents ExtentsOf(const ChartCurves& curves)
{
    CurveExtents extents;
    for (size_t i = 0; i < curves.size(); ++i) {
        const std::vector<QPointF>& points = curves[i].points;
        if (points.empty()) continue;
        CurveExtent& e = extents[i];
        e.any = true;
        // The points are in ascending X, so the last one holds the latest time.
        e.lastX = points.back().x();
        // A value that is no number is passed over.
        e.minY = std::numeric_limits<double>::max();
        // Both limits start at the opposite extreme, so the first real point sets both of them.
        e.maxY = std::numeric_limits<double>::lowest();
        for (const QPointF& p : points) {
            e.minY = std::min(e.minY, p.y());
            e.maxY = std::max(e.maxY, p.y());
        }
    }
    return extents;
}

CurveView ViewOfCurve(const std::vector<QPointF>& points, double xMin, double xMax, int columns)
{
    CurveView view;
    // Zero or negative widths become 1, so perColumn and the column index stay defined.
    columns = std::max(columns, 1);
    const auto first = std::lower_bound(points.begin(), points.end(), xMin,
                                        [](const QPointF& p, double x) { return p.x() < x; });
    // std::max keeps last from falling before first when xMax < xMin.
    const auto last = std::max(first, std::upper_bound(points.begin(), points.end(), xMax,
                                                       [](double x, const QPointF& p) { return x < p.x(); }));
    // The neighbours outside the range carry the line to the edges.
    const auto from = first == points.begin() ? first : first - 1;
    // from and to widen the range by one point on each side where such a point exists.
    const auto to = last == points.end() ? last : last + 1;
    // An empty or inverted range, or no more points than columns, returns every point from `from`
    // to `to`. For example, 10 points in range on 400 columns gives those 10 plus their
    // neighbours.
    if (last - first <= columns || !(xMax > xMin)) {
        view.points.assign(from, to);
        return view;
    }
    view.everyPoint = false;
    // At most four points per column, plus the two neighbours.
    view.points.reserve(size_t(4 * columns + 2));
    if (from != first) view.points.push_back(*from);
    // Example: the range 0 to 10 s on 200 columns gives 20 columns per second, so x = 2.57 falls
    // in column floor(51.4) = 51.
    const double perColumn = columns / (xMax - xMin);
    const auto columnOf = [&](double x) {
        const double c = std::floor((x - xMin) * perColumn);
        return c >= 0 ? (c < columns ? int(c) : columns - 1) : 0;  // a NaN lands in the first
    };
    for (auto begin = first; begin != last;) {
        const int column = columnOf(begin->x());
        // X ascends, so the column index never decreases, and each column's points form one run
        // that partition_point can find.
        const auto end = std::partition_point(begin, last, [&](const QPointF& p) { return columnOf(p.x()) == column; });
        auto lowest = begin, highest = begin;
        for (auto p = begin + 1; p != end; ++p) {
            if (p->y() < lowest->y()) lowest = p;
            if (p->y() > highest->y()) highest = p;
        }
        // The column's first, lowest, highest and last point, in their order along the curve.
        std::array<decltype(begin), 4> picks = {begin, lowest, highest, end - 1};
        // Sorting the iterators puts the picks back in curve order and makes repeated picks
        // adjacent.
        std::sort(picks.begin(), picks.end());
        // When a point is at once first, lowest, highest or last, it is pushed only once.
        for (size_t i = 0; i < picks.size(); ++i)
            if (i == 0 || picks[i] != picks[i - 1]) view.points.push_back(*picks[i]);
        begin = end;
    }
    // *last is the neighbour just after the range, because to is last + 1 here.
    if (to != last) view.points.push_back(*last);
    return view;
}

QString DefaultPictureName(const QString& prefix, const QDateTime& time)
{
    QString name = prefix + time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) + QLatin1Char(')');
    // Every ':' is replaced, including any in the prefix.
    return name.replace(QLatin1Char(':'), QLatin1Char(' '));
}

QString PictureFileName(const QString& chosen, const QString& extension)
{
    QString name = chosen;
    // Example: "chart" has 'h' fourth from the end, so it becomes "chart" + extension. A name of
    // four or fewer characters is never appended to here.
    if (name.size() > 4 && name[name.size() - 4] != QLatin1Char('.')) name += extension;
    // The extension runs from the last "." of the file's own name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // With no '/', lastIndexOf gives -1, so any dot counts. A dot only in a directory name gets
    // the extension appended instead. Example: "a.wmf" with ".bmp" becomes "a.bmp".
    if (dot > name.lastIndexOf(QLatin1Char('/')))
        name = name.left(dot) + extension;
    else
        name += extension;
    return name;
}

bool SaveSeries(IniFile& ini, const QString& section, const ChartSeries& series)
{
    // Writing `&& ok` after the call means every key is still written after an earlier failure,
    // and the result reports whether any write failed.
    bool ok = ini.writeInteger(section, QStringLiteral("Count"), int(series.points.size()));
    for (size_t i = 0; i < series.points.size(); ++i) {
        const QString n = QString::number(i);
        ok = ini.writeFloat(section, QLatin1Char('X') + n, series.points[i].x()) && ok;
        ok = ini.writeFloat(section, QLatin1Char('Y') + n, series.points[i].y()) && ok;
    }
    return ok;
}

bool LoadSeries(const IniFile& ini, const QString& section, ChartSeries& series)
{
    series.clear();
    const int count = ini.readInteger(section, QStringLiteral("Count"), 0);
    std::vector<QPointF> pts;
    // A count out of range leaves pts empty, so the series is cleared.
    if (count > 0 && count <= kMaxChartPoints) {
        // All the X and all the Y keys in one pass over the section each.
        const std::vector<double> xs = ini.readFloats(section, QStringLiteral("X"), count, 0.0);
        const std::vector<double> ys = ini.readFloats(section, QStringLiteral("Y"), count, 0.0);
        pts.reserve(size_t(count));
        for (size_t i = 0; i < size_t(count); ++i) pts.emplace_back(xs[i], ys[i]);
    }
    series.setPoints(std::move(pts), series.ownColor);
    // The result is true whatever the file held.
    return true;
}

bool SaveChartData(const QString& path, const ChartCurves& curves)
{
    IniFile ini;
    // Loading the existing file first keeps its other sections. A file that is too large or
    // unreadable is never rewritten.
    if (!ini.load(path, kMaxChartFileSize)) return false;
    for (size_t i = 0; i < curves.size(); ++i)
        if (!SaveSeries(ini, kChartSections[i], curves[i])) return false;
    return ini.save(path);
}

bool LoadChartData(const QString& path, ChartCurves& curves, const std::atomic<bool>* stop)
{
    const auto stopped = [stop] { return stop && stop->load(); };
    IniFile ini;
    if (!ini.load(path, kMaxChartFileSize) || stopped()) return false;
    // The work is done on a copy, so a failure or a stop leaves the caller's curves as they were,
    // and the copy keeps their colours.
    ChartCurves loaded = curves;
    for (size_t i = 0; i < loaded.size(); ++i) {
        LoadSeries(ini, kChartSections[i], loaded[i]);
        if (stopped()) return false;
    }
    curves = std::move(loaded);
    return true;
}

// One job is shared by waiting_, queue_ and the posted hand-over, and lives as long as any of them
// holds it.
struct ChartFileJobs::Job {
    bool isLoad = true;
    QString path;
    std::shared_ptr<const ChartCurves> curves;  // a save's
    LoadDone loadDone;
    SaveDone saveDone;
    // Atomic because the window thread sets it while the worker checks it inside LoadChartData.
    std::atomic<bool> dropped{false};
    // Set on the worker, read on the owner's thread after the hand-over.
    bool ok = false;
    ChartCurves loaded;
    CurveExtents extents;
};

// thread_ is the last member declared, so it starts only after the queue, lock and flags exist.
ChartFileJobs::ChartFileJobs(std::function<void()> settled)
    : settled_(std::move(settled)), alive_(std::make_shared<bool>(true)), thread_([this] { run(); })
{
}

ChartFileJobs::~ChartFileJobs()
{
    // A load under way stops at its next check, while queued saves still run: run returns only
    // once the queue is empty.
    dropLoads();
    {
        std::lock_guard<std::mutex> lock(lock_);
        closing_ = true;
    }
    wake_.notify_one();
    // After the join, *alive_ is set false so that hand-overs already posted find it false and do
    // nothing.
    thread_.join();
    *alive_ = false;
}

void ChartFileJobs::load(const QString& path, LoadDone done)
{
    // Earlier loads are dropped, so only this one reaches its callback.
    dropLoads();
    auto job = std::make_shared<Job>();
    job->path = path;
    job->loadDone = std::move(done);
    submit(job);
}

void ChartFileJobs::save(const QString& path, std::shared_ptr<const ChartCurves> curves, SaveDone done)
{
    auto job = std::make_shared<Job>();
    job->isLoad = false;
    job->path = path;
    job->curves = std::move(curves);
    job->saveDone = std::move(done);
    submit(job);
}

void ChartFileJobs::dropLoads()
{
    // waiting_ holds both queued jobs and the one running. Setting dropped also stops a running
    // LoadChartData.
    for (const auto& job : waiting_)
        if (job->isLoad) job->dropped = true;
}

void ChartFileJobs::submit(const std::shared_ptr<Job>& job)
{
    // waiting_ is touched without the lock because it is used only on the owner's thread.
    waiting_.push_back(job);
    {
        std::lock_guard<std::mutex> lock(lock_);
        queue_.push_back(job);
    }
    wake_.notify_one();
}

void ChartFileJobs::run()
{
    // Behind the window thread when the processors are busy: the window answers first.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(lock_);
            wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            // When closing, the jobs still queued run first, and only an empty queue ends the
            // loop.
            if (queue_.empty()) return;  // closing, and every save written
            job = queue_.front();
            queue_.pop_front();
        }
        if (job->isLoad) {
            // A load dropped before it starts is skipped but still handed over, so it leaves
            // waiting_ and settled_ runs.
            if (!job->dropped) {
                job->loaded = EmptyChartCurves();
                job->ok = LoadChartData(job->path, job->loaded, &job->dropped);
                if (job->ok) job->extents = ExtentsOf(job->loaded);
            }
        } else {
            // A save without curves fails without touching the file.
            job->ok = job->curves && SaveChartData(job->path, *job->curves);
        }
        // The job goes with its hand-over (moved, so this thread keeps no share of it): it ends
        // on the window thread, which used it last. A hand-over still queued when the owner has
        // gone is dropped there.
        PostToUi([this, alive = alive_, job = std::move(job)] {
            // alive is captured by value, so the flag can still be read after the owner is
            // destroyed.
            if (*alive) handOver(job);
        });
    }
}

void ChartFileJobs::handOver(const std::shared_ptr<Job>& job)
{
    // A dropped load is removed here too, so pending() counts it until its hand-over runs.
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), job), waiting_.end());
    if (job->isLoad) {
        // The curves are moved out to the callback. A dropped load's callback is never called.
        if (!job->dropped && job->loadDone) job->loadDone(job->ok, std::move(job->loaded), job->extents);
        // Resetting loaded frees the points even when the callback did not take them.
        job->loaded = ChartCurves();
    } else if (job->saveDone) {
        job->saveDone(job->ok);
    }
    // settled_ runs once for every job: loads, saves and dropped loads alike.
    if (settled_) settled_();
}
