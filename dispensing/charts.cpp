#include "dispensing/charts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/inifile.h"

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
    // Sorting all at once keeps a long file from costing a shift per point.
    std::stable_sort(pts.begin(), pts.end(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
    points = std::move(pts);
    color = pointColor;
}

ChartCurves EmptyChartCurves()
{
    ChartCurves curves;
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
    return formatIndex == 0 ? 1.0 : std::pow(10.0, formatDecimals);
}

void FillChartCurves(ChartCurves& curves, const std::optional<std::vector<DispensingSample>>& samples,
                     int formatIndex, int formatDecimals)
{
    for (ChartSeries& s : curves) s.clear();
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
        if (i == 0) {
            computed.emplace_back(t, 0.0);
            continue;
        }
        // The sum and its increments stay 32-bit floats, as the device's own arithmetic.
        const std::int64_t dv = std::int64_t(s.VolumeValue) - (*samples)[i - 1].VolumeValue;
        const float increment = float(double(dv) * 0.001 * double(s.Density));
        sum = sum + increment;
        computed.emplace_back(t, double(sum) / scale);
    }
    curves[kDensityCurve].setPoints(std::move(density), SampleCurveColor(kDensityCurve));
    curves[kVolumeCurve].setPoints(std::move(volume), SampleCurveColor(kVolumeCurve));
    curves[kComputedMassCurve].setPoints(std::move(computed), SampleCurveColor(kComputedMassCurve));
    curves[kDeviceMassCurve].setPoints(std::move(device), SampleCurveColor(kDeviceMassCurve));
}

QString DefaultPictureName(const QString& prefix, const QDateTime& time)
{
    QString name = prefix + time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) + QLatin1Char(')');
    return name.replace(QLatin1Char(':'), QLatin1Char(' '));
}

QString PictureFileName(const QString& chosen, const QString& extension)
{
    QString name = chosen;
    if (name.size() > 4 && name[name.size() - 4] != QLatin1Char('.')) name += extension;
    // The extension runs from the last "." of the file's own name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > name.lastIndexOf(QLatin1Char('/')))
        name = name.left(dot) + extension;
    else
        name += extension;
    return name;
}

bool SaveSeries(IniFile& ini, const QString& section, const ChartSeries& series)
{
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
    if (count > 0 && count <= kMaxChartPoints) {
        pts.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            const QString n = QString::number(i);
            pts.emplace_back(ini.readFloat(section, QLatin1Char('X') + n, 0.0),
                             ini.readFloat(section, QLatin1Char('Y') + n, 0.0));
        }
    }
    series.setPoints(std::move(pts), series.ownColor);
    return true;
}

bool SaveChartData(const QString& path, const ChartCurves& curves)
{
    IniFile ini;
    if (!ini.load(path)) return false;
    for (size_t i = 0; i < curves.size(); ++i)
        if (!SaveSeries(ini, kChartSections[i], curves[i])) return false;
    return ini.save(path);
}

bool LoadChartData(const QString& path, ChartCurves& curves)
{
    IniFile ini;
    if (!ini.load(path)) return false;
    for (size_t i = 0; i < curves.size(); ++i) LoadSeries(ini, kChartSections[i], curves[i]);
    return true;
}
