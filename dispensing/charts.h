#pragma once
// What the charts window shows, without the window: the four curves of a dispensing made from
// its samples, the names of the chart pictures, and the chart data file (an INI file in code
// page 1251 with one section per curve: "Count", then X0, Y0, X1, Y1, ...).

#include <array>
#include <optional>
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

// Writes "Count" and each point's X and Y into `section`. Keys of the file that are not
// rewritten stay (a section that held more points keeps its extra keys).
bool SaveSeries(IniFile& ini, const QString& section, const ChartSeries& series);
// Reads `section` into `series`: "Count" (0 when absent or no number; out of range: none),
// then X and Y of each point (0 when absent or no number), all in the series' own colour.
bool LoadSeries(const IniFile& ini, const QString& section, ChartSeries& series);

// The four curves into the file at `path`, keeping what else the file holds. False when the
// file could not be read or written; the file is then unchanged.
bool SaveChartData(const QString& path, const ChartCurves& curves);
// The four curves from the file at `path`. False when the file could not be read; the curves
// are then unchanged.
bool LoadChartData(const QString& path, ChartCurves& curves);
