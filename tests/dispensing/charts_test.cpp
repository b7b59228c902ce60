/*
 * Checks the dispensing charts code from the outside. It covers how samples fill the four curves
 * and their colours under each display format, and how default picture names and extensions are
 * formed. It covers saving and loading curve data in the INI file's own format, including partial,
 * malformed and very large files. It covers the extents and thinned views used for drawing.
 * Finally, it checks that ChartFileJobs runs saves and loads in order on another thread, handing
 * over only the last load.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "dispensing/charts.h"
#include "platform/codepage.h"
#include "platform/inifile.h"
#include "support/file_bytes.h"
#include "support/test_app.h"

namespace {

// The y values in order, so a whole curve compares with one EXPECT_EQ.
std::vector<double> Ys(const ChartSeries& s)
{
    std::vector<double> ys;
    for (const QPointF& p : s.points) ys.push_back(p.y());
    return ys;
}

// The x values in order, for checking how points were sorted.
std::vector<double> Xs(const ChartSeries& s)
{
    std::vector<double> xs;
    for (const QPointF& p : s.points) xs.push_back(p.x());
    return xs;
}

}  // namespace

// Each case gives samples, a display format index with its decimals, and the y values expected for
// volume, device mass and computed mass. A sample's third field feeds the volume curve and its
// fourth the device-mass curve. Computed mass is expected to add each volume step times the later
// density times 0.001: a step of 1000 at density 750 gives 750, and steps of +10 and -6 at density
// 1000 give 10 then 4. Format index 2 divides by 100 (4567 gives 45.67), and index 1 by 10.
TEST(ChartCurves, FilledFromSamplesUnderEachDisplayFormat)
{
    using Samples = std::vector<DispensingSample>;
    const struct {
        const char* name;
        Samples samples;
        int formatIndex, decimals;
        std::vector<double> volume, deviceMass, computedMass;
    } cases[] = {
        {"one sample: one point each, computed mass 0", {{0.5f, 800.0f, 1234, 987}}, 0, 0, {1234}, {987}, {0}},
        {"3 / 2: hundredths", {{1.0f, 800.0f, 4567, 3410}}, 2, 2, {45.67}, {34.1}, {0}},
        {"4 / 1: tenths", {{1.0f, 800.0f, 4567, 3410}}, 1, 1, {456.7}, {341}, {0}},
        {"the later sample's density counts", {{0, 800.0f, 0, 0}, {1, 750.0f, 1000, 760}}, 0, 0, {0, 1000}, {0, 760}, {0, 750}},
        {"computed mass scaled like the volume", {{0, 800.0f, 0, 0}, {1, 750.0f, 1000, 760}}, 2, 2, {0, 10}, {0, 7.6}, {0, 7.5}},
        {"a volume that goes back lowers the sum", {{0, 1000.0f, 0, 0}, {1, 1000.0f, 10, 0}, {2, 1000.0f, 4, 0}}, 0, 0,
         {0, 10, 4}, {0, 0, 0}, {0, 10, 4}},
        {"the widest volume step does not overflow", {{0, 1.0f, INT32_MIN, 0}, {1, 1.0f, INT32_MAX, 0}}, 0, 0,
         {double(INT32_MIN), double(INT32_MAX)}, {0, 0}, {0, double(float(4294967295.0 * 0.001))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChartCurves curves = EmptyChartCurves();
        FillChartCurves(curves, c.samples, c.formatIndex, c.decimals);
        // This is an ASSERT so the indexing below stays in range when a curve has the wrong
        // length.
        for (const ChartSeries& s : curves) ASSERT_EQ(s.points.size(), c.samples.size());
        for (size_t i = 0; i < c.samples.size(); ++i) {
            EXPECT_EQ(curves[kDensityCurve].points[i], QPointF(c.samples[i].ElapsedSeconds, c.samples[i].Density));
            EXPECT_DOUBLE_EQ(curves[kVolumeCurve].points[i].y(), c.volume[i]);
            EXPECT_DOUBLE_EQ(curves[kDeviceMassCurve].points[i].y(), c.deviceMass[i]);
            EXPECT_DOUBLE_EQ(curves[kComputedMassCurve].points[i].y(), c.computedMass[i]);
            // Every curve uses the sample's elapsed time as its x.
            for (const ChartSeries& s : curves) EXPECT_EQ(s.points[i].x(), double(c.samples[i].ElapsedSeconds));
        }
        // The colours are fixed for each curve, whatever the data.
        EXPECT_EQ(curves[kDensityCurve].color, QColor(0, 0, 255));
        EXPECT_EQ(curves[kVolumeCurve].color, QColor(128, 0, 128));
        EXPECT_EQ(curves[kComputedMassCurve].color, QColor(255, 0, 0));
        EXPECT_EQ(curves[kDeviceMassCurve].color, QColor(0, 128, 0));
    }
}

TEST(ChartCurves, TheComputedMassIsA32BitFloatSum)
{
    // Ten increments of 0.1 kg: a 32-bit sum ends a little above 1, a 64-bit one a little below.
    std::vector<DispensingSample> samples;
    // Each step adds volume 1 at density 100, which is 1 × 100 × 0.001 = 0.1 of computed mass.
    for (int i = 0; i <= 10; ++i) samples.push_back({float(i), 100.0f, i, 0});
    ChartCurves curves = EmptyChartCurves();
    FillChartCurves(curves, samples, 0, 0);
    // EXPECT_EQ rather than EXPECT_DOUBLE_EQ, because the exact bits of the 32-bit sum are what is
    // checked.
    EXPECT_EQ(curves[kComputedMassCurve].points.back().y(), 1.0000001192092896);
    // Only the division by the scale is done in full precision.
    FillChartCurves(curves, samples, 1, 1);
    EXPECT_EQ(curves[kComputedMassCurve].points.back().y(), 1.0000001192092896 / 10);
}

TEST(ChartCurves, NoSamplesGiveEmptyCurvesAndPointsKeepTheOrderOfX)
{
    ChartCurves curves = EmptyChartCurves();
    FillChartCurves(curves, std::vector<DispensingSample>{{1, 800, 5, 5}}, 0, 0);
    // Both no samples at all and an empty list are expected to clear every curve, including points
    // left by the earlier call.
    FillChartCurves(curves, std::nullopt, 0, 0);
    for (const ChartSeries& s : curves) EXPECT_TRUE(s.points.empty());
    FillChartCurves(curves, std::vector<DispensingSample>{}, 0, 0);
    for (const ChartSeries& s : curves) EXPECT_TRUE(s.points.empty());

    // A sample taken while no time ran (-1 s) goes first; equal times keep their order.
    FillChartCurves(curves, std::vector<DispensingSample>{{2, 800, 20, 0}, {-1, 800, 10, 0}, {2, 800, 30, 0}}, 0, 0);
    EXPECT_EQ(Xs(curves[kVolumeCurve]), (std::vector<double>{-1, 2, 2}));
    EXPECT_EQ(Ys(curves[kVolumeCurve]), (std::vector<double>{10, 20, 30}));
}

TEST(ChartPictures, DefaultNamesAndExtensions)
{
    const QDateTime time(QDate(2024, 2, 1), QTime(9, 5, 7));
    // The prefix carries the opening parenthesis. The time is expected as day.month.year with
    // spaces between hours, minutes and seconds, and the closing parenthesis is added.
    EXPECT_EQ(DefaultPictureName("Density (", time), "Density (01.02.2024 09 05 07)");
    EXPECT_EQ(DefaultPictureName("Mass (", time), "Mass (01.02.2024 09 05 07)");

    // Expected rule: a file's .bmp or .wmf extension, in any case, is replaced by the one the
    // filter gives; any other name, such as a.jpeg, gets the extension appended.
    const struct { const char* chosen; const char* extension; const char* expected; } cases[] = {
        // the dots of the date are no extension
        {"/home/op/Density (01.02.2024 09 05 07)", ".bmp", "/home/op/Density (01.02.2024 09 05 07).bmp"},
        {"/home/op/Volume (01.02.2024 09 05 07)", ".wmf", "/home/op/Volume (01.02.2024 09 05 07).wmf"},
        {"/home/op/chart.wmf", ".bmp", "/home/op/chart.bmp"},  // the filter decides
        {"/home/op/chart.BMP", ".bmp", "/home/op/chart.bmp"},
        {"/home/op/chart", ".wmf", "/home/op/chart.wmf"},
        {"/home/op/a.jpeg", ".bmp", "/home/op/a.jpeg.bmp"},
        {"x.bm", ".bmp", "x.bmp"},                              // too short to test: the extension is replaced
        {"abc", ".bmp", "abc.bmp"},
        {"/home/op/v1.2/d", ".bmp", "/home/op/v1.2/d.bmp"},    // a dot in a folder name is no extension
        {"/home/ab.c/d", ".wmf", "/home/ab.c/d.wmf"},
    };
    for (const auto& c : cases) EXPECT_EQ(PictureFileName(c.chosen, c.extension), QString(c.expected)) << c.chosen;
}

TEST(ChartData, SaveAndLoadRoundTripInTheFilesOwnFormat)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("dispensing.ini");
    // A file that already holds more points and a section of someone else's, in 1251.
    const QByteArray notes = ToCp1251(QStringLiteral("[Заметки]\r\nСтенд=Пост №2, дизель\r\n"));
    // The file starts with a Density section of three points and a notes section that is not part
    // of the curves. The save must rewrite the first and keep the second.
    ASSERT_TRUE(WriteAll(path, "[Density]\r\nCount=3\r\nX0=9\r\nY0=9\r\nX1=9\r\nY1=9\r\nX2=7\r\nY2=8\r\n" + notes));

    ChartCurves curves = EmptyChartCurves();
    FillChartCurves(curves,
                    std::vector<DispensingSample>{{0, 750.0f, 0, 0}, {1.5f, 749.25f, 4567, 3410}}, 2, 2);
    std::vector<QPointF> more = curves[kDeviceMassCurve].points;
    // A point with the smallest x is appended out of order, and its y needs an exponent in text.
    more.push_back({1.0 / 3, 1e-7});
    curves[kDeviceMassCurve].setPoints(more, curves[kDeviceMassCurve].color);
    ASSERT_TRUE(SaveChartData(path, curves));

    const QByteArray saved = ReadAll(path);
    // Numbers are expected with a decimal comma and CRLF line ends. Count drops to 2, but the old
    // X2 and Y2 lines stay, since the save only rewrites the keys it writes.
    EXPECT_TRUE(saved.startsWith("[Density]\r\nCount=2\r\nX0=0\r\nY0=750\r\nX1=1,5\r\nY1=749,25\r\n"
                                 "X2=7\r\nY2=8\r\n"))  // keys not rewritten stay
        << saved.toStdString();
    EXPECT_TRUE(saved.contains(notes));
    EXPECT_TRUE(saved.contains("[Volume]\r\nCount=2\r\nX0=0\r\nY0=0\r\nX1=1,5\r\nY1=45,67\r\n"));
    // The device-mass curve is stored under MassHW, with 1/3 written to fifteen digits.
    EXPECT_TRUE(saved.contains("[MassHW]\r\nCount=3\r\nX0=0\r\nY0=0\r\nX1=0,333333333333333\r\nY1=1E-7\r\n"
                               "X2=1,5\r\nY2=34,1\r\n"))  // the added point took its place by X
        << saved.toStdString();
    // Sections already in the file keep their place. The Volume, MassSW and MassHW sections follow
    // in that order.
    const qsizetype order[] = {saved.indexOf("[Density]"), saved.indexOf(ToCp1251(QStringLiteral("[Заметки]"))), saved.indexOf("[Volume]"),
                               saved.indexOf("[MassSW]"), saved.indexOf("[MassHW]")};
    EXPECT_TRUE(std::is_sorted(std::begin(order), std::end(order)));

    ChartCurves loaded = EmptyChartCurves();
    ASSERT_TRUE(LoadChartData(path, loaded));
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(loaded[i].points.size(), curves[i].points.size());
        for (size_t k = 0; k < curves[i].points.size(); ++k) {
            // Values are compared through FloatToText, so the round trip is judged on the saved
            // text.
            EXPECT_EQ(FloatToText(loaded[i].points[k].x()), FloatToText(curves[i].points[k].x()));
            EXPECT_EQ(FloatToText(loaded[i].points[k].y()), FloatToText(curves[i].points[k].y()));
        }
        EXPECT_EQ(loaded[i].color, loaded[i].ownColor);  // loaded points take the series' colour
    }
    // After loading, density and volume are expected in red, though the density curve was filled
    // in blue, while device mass stays green.
    EXPECT_EQ(loaded[kDensityCurve].color, QColor(255, 0, 0));
    EXPECT_EQ(loaded[kVolumeCurve].color, QColor(255, 0, 0));
    EXPECT_EQ(loaded[kDeviceMassCurve].color, QColor(0, 128, 0));
}

TEST(ChartData, MalformedSectionsLoadAsZerosOrEmptyCurves)
{
    // Each section is parsed under [Volume]. Count sets the number of points, points that are
    // missing or unreadable become zeros, and the result is sorted by x. With Count 3 and only
    // point 0 stored, two zero points sort before (2.5, 7). X0=1.5 reads as 0 because the file's
    // decimal separator is a comma. Count is accepted only from 1 to 1000000.
    const struct { const char* name; const char* section; std::vector<QPointF> expected; } cases[] = {
        {"Count 3 with one point stored", "Count=3\r\nX0=2,5\r\nY0=7\r\n", {{0, 0}, {0, 0}, {2.5, 7}}},
        {"values that are no numbers", "Count=2\r\nX0=1.5\r\nY0=abc\r\nX1=2\r\nY1=\r\n", {{0, 0}, {2, 0}}},
        {"points stored out of order", "Count=3\r\nX0=3\r\nY0=30\r\nX1=1\r\nY1=10\r\nX2=2\r\nY2=20\r\n",
         {{1, 10}, {2, 20}, {3, 30}}},
        {"keys in any case and order", "y0=5\r\ncount=1\r\nx0=4\r\n", {{4, 5}}},
        {"no Count", "X0=1\r\nY0=2\r\n", {}},
        {"Count no number", "Count=abc\r\nX0=1\r\nY0=2\r\n", {}},
        {"Count negative", "Count=-1\r\nX0=1\r\nY0=2\r\n", {}},
        {"Count out of range", "Count=1000001\r\nX0=1\r\nY0=2\r\n", {}},
        {"Count zero", "Count=0\r\nX0=1\r\nY0=2\r\n", {}},
        {"cut in the middle of a value", "Count=2\r\nX0=1\r\nY0=2,", {{0, 0}, {1, 2}}},
        {"a key given twice: its first line counts", "Count=1\r\nX0=abc\r\nx0=4\r\nY0=5\r\nY0=6\r\n", {{0, 5}}},
        {"keys that only look like a point's", "Count=2\r\nX01=9\r\nX 1=9\r\nY+1=9\r\nX1=3\r\nY1=4\r\nX2=9\r\n",
         {{0, 0}, {3, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniFile ini;
        ini.parse(QByteArray("[Volume]\r\n") + c.section);
        ChartSeries s = EmptyChartCurves()[kVolumeCurve];
        s.points = {{100, 100}};  // whatever it held before goes
        // LoadSeries is expected to succeed even when the section yields no points.
        EXPECT_TRUE(LoadSeries(ini, "Volume", s));
        EXPECT_EQ(s.points, c.expected);
    }
    // The largest Count allowed reads that many points.
    IniFile ini;
    ini.parse("[Density]\r\nCount=1000000\r\nX999999=5\r\nY999999=6\r\n");
    ChartSeries s = EmptyChartCurves()[kDensityCurve];
    LoadSeries(ini, "Density", s);
    ASSERT_EQ(s.points.size(), 1000000u);
    EXPECT_EQ(s.points.back(), QPointF(5, 6));

    // A file of none of the sections gives four empty curves; one that cannot be read changes nothing.
    QTemporaryDir dir;
    // Bytes before any section and an unknown section still count as a readable file.
    ASSERT_TRUE(WriteAll(dir.filePath("other.ini"), "\x01\x02garbage\r\n[Other]\r\nCount=5\r\n"));
    ChartCurves curves = EmptyChartCurves();
    curves[kVolumeCurve].points = {{1, 1}};
    EXPECT_TRUE(LoadChartData(dir.filePath("other.ini"), curves));
    for (const ChartSeries& c : curves) EXPECT_TRUE(c.points.empty());
    curves[kVolumeCurve].points = {{1, 1}};
    // A folder cannot be read as a file, so loading fails and the curves keep what they held.
    EXPECT_FALSE(LoadChartData(dir.path(), curves));
    EXPECT_EQ(curves[kVolumeCurve].points.size(), 1u);
}

TEST(ChartData, AFailedSaveLeavesTheFileAsItWas)
{
    QTemporaryDir dir;
    ChartCurves curves = EmptyChartCurves();
    curves[kVolumeCurve].points = {{1, 2}};
    // Neither a file in a missing folder nor a folder path can be saved.
    EXPECT_FALSE(SaveChartData(dir.filePath("missing/data.ini"), curves));
    EXPECT_FALSE(SaveChartData(dir.path(), curves));  // a folder is no data file
    // The failed save must not have replaced or removed the folder.
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());
}

TEST(ChartData, AFileOfAMillionPointsPerCurveIsNotRefusedForItsSize)
{
    // The longest line the program writes, in each of the two keys of every point of four curves.
    const qint64 longestLine = QByteArray("Y999999=").size() + FloatToText(-1.23456789012345e-300).size() + 2;
    EXPECT_GE(kMaxChartFileSize, 4 * 2 * qint64(kMaxChartPoints) * longestLine);

    // A file beyond the limit of other INI files opens and saves; one beyond its own does not.
    QTemporaryDir dir;
    const QString path = dir.filePath("long.ini");
    // A comment line of IniFile::kMaxFileSize dashes pushes the file past the general INI limit,
    // with one section before it and one after it.
    ASSERT_TRUE(WriteAll(path, "[Volume]\r\nCount=1\r\nX0=2,5\r\nY0=7\r\n; " + QByteArray(IniFile::kMaxFileSize, '-') +
                                   "\r\n[MassHW]\r\nCount=1\r\nX0=3\r\nY0=4\r\n"));
    ChartCurves curves = EmptyChartCurves();
    ASSERT_TRUE(LoadChartData(path, curves));
    EXPECT_EQ(curves[kVolumeCurve].points, (std::vector<QPointF>{{2.5, 7}}));
    EXPECT_EQ(curves[kDeviceMassCurve].points, (std::vector<QPointF>{{3, 4}}));
    curves[kDensityCurve].points = {{1, 750}};
    ASSERT_TRUE(SaveChartData(path, curves));
    EXPECT_GT(QFileInfo(path).size(), IniFile::kMaxFileSize);

    QFile huge(dir.filePath("huge.ini"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // resize leaves a file one byte past the charts' own limit without writing its contents.
    ASSERT_TRUE(huge.resize(kMaxChartFileSize + 1));
    huge.close();
    EXPECT_FALSE(LoadChartData(huge.fileName(), curves));
    EXPECT_FALSE(SaveChartData(huge.fileName(), curves));
    // The failed load left the curves as they were, with density still holding the one point set
    // above.
    EXPECT_EQ(curves[kDensityCurve].points.size(), 1u);
}

TEST(ChartView, WhereTheCurvesLie)
{
    ChartCurves curves = EmptyChartCurves();
    // The NaN point is expected to stay out of the y extremes, so the minimum and maximum come
    // from the other three points.
    curves[kDensityCurve].setPoints({{2, 750}, {0, 749.5}, {1, NAN}, {3, 751}}, Qt::blue);
    curves[kVolumeCurve].setPoints({{0.5, -1}}, Qt::blue);
    const CurveExtents e = ExtentsOf(curves);
    EXPECT_TRUE(e[kDensityCurve].any);
    EXPECT_EQ(e[kDensityCurve].lastX, 3);
    EXPECT_EQ(e[kDensityCurve].minY, 749.5);
    EXPECT_EQ(e[kDensityCurve].maxY, 751);
    EXPECT_TRUE(e[kVolumeCurve].any);
    EXPECT_EQ(e[kVolumeCurve].lastX, 0.5);
    EXPECT_EQ(e[kVolumeCurve].minY, -1);
    EXPECT_EQ(e[kVolumeCurve].maxY, -1);
    // Curves without points report no extents.
    EXPECT_FALSE(e[kComputedMassCurve].any);
    EXPECT_FALSE(e[kDeviceMassCurve].any);
}

TEST(ChartView, EveryPointWhileTheyFitTheColumnsAndEachColumnsExtremesBeyond)
{
    using Points = std::vector<QPointF>;
    const Points few = {{-1, 5}, {0, 1}, {1, 3}, {2, 2}, {5, 4}};
    // The range from..to is split into columns of equal width. While the points inside fit the
    // columns, all of them are kept, together with one neighbour on each side outside the range.
    // Beyond that, each column keeps its first, lowest, highest and last points. In "a lowest that
    // is also the first", column 0 keeps x 0, 0.2 and 0.3 and column 1 keeps 1.5 and 1.7, dropping
    // 1.6. Zero columns behave as one column.
    const struct { const char* name; Points points; double from, to; int columns; Points expected; bool everyPoint; } cases[] = {
        {"no points", {}, 0, 10, 100, {}, true},
        {"all in range", few, -1, 5, 100, few, true},
        {"with the neighbours outside the range", few, 0.5, 1.5, 100, {{0, 1}, {1, 3}, {2, 2}}, true},
        {"a range between two points", few, 3, 4, 100, {{2, 2}, {5, 4}}, true},
        {"past the last point", few, 6, 9, 100, {{5, 4}}, true},
        {"as many points as columns", few, -1, 5, 5, few, true},
        {"one column each: first, lowest, highest, last", {{0, 5}, {0.2, 9}, {0.4, 1}, {0.6, 4}, {1.1, 2}, {1.5, 3}}, 0, 2, 2,
         {{0, 5}, {0.2, 9}, {0.4, 1}, {0.6, 4}, {1.1, 2}, {1.5, 3}}, false},
        {"the inner points of a column go", {{0, 5}, {0.1, 6}, {0.2, 9}, {0.3, 7}, {0.4, 1}, {0.5, 2}, {0.6, 4}}, 0, 2, 2,
         {{0, 5}, {0.2, 9}, {0.4, 1}, {0.6, 4}}, false},
        {"a lowest that is also the first", {{0, 1}, {0.1, 6}, {0.2, 9}, {0.3, 7}, {1.5, 2}, {1.6, 2}, {1.7, 2}}, 0, 2, 2,
         {{0, 1}, {0.2, 9}, {0.3, 7}, {1.5, 2}, {1.7, 2}}, false},
        {"neighbours kept beyond the columns", {{-5, 0}, {0, 5}, {0.5, 6}, {1, 7}, {1.5, 8}, {9, 1}}, 0, 2, 1,
         {{-5, 0}, {0, 5}, {1.5, 8}, {9, 1}}, false},
        {"no columns counts as one", few, -1, 5, 0, {{-1, 5}, {0, 1}, {5, 4}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CurveView view = ViewOfCurve(c.points, c.from, c.to, c.columns);
        EXPECT_EQ(view.points, c.expected);
        EXPECT_EQ(view.everyPoint, c.everyPoint);
    }

    // A long curve over 800 columns: what each column shows is what all its points show.
    Points curve;
    // 200000 points spaced 0.015 apart reach x 2999.985, well past the range end.
    for (int i = 0; i < 200000; ++i) curve.emplace_back(i * 0.015, 700 + 50 * std::sin(i * 0.001) + (i % 97) * 0.01);
    const double from = 100, to = 2500;
    const int columns = 800;
    const CurveView view = ViewOfCurve(curve, from, to, columns);
    EXPECT_FALSE(view.everyPoint);
    // At most four points per column, plus the two neighbours outside the range.
    EXPECT_LE(view.points.size(), size_t(4 * columns + 2));
    EXPECT_TRUE(std::is_sorted(view.points.begin(), view.points.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
    for (const QPointF& p : view.points)
        EXPECT_TRUE(std::binary_search(curve.begin(), curve.end(), p, [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
    struct Column { double first = NAN, last = NAN, low = INFINITY, high = -INFINITY; };
    // Bins points into columns the way the view is expected to, with x equal to to going into the
    // last column. The thinned view must give each column the same first, last, lowest and highest
    // y as the full curve.
    const auto columnsOf = [&](const Points& pts) {
        std::vector<Column> out(columns);
        for (const QPointF& p : pts) {
            if (p.x() < from || p.x() > to) continue;
            Column& col = out[std::min(columns - 1, int((p.x() - from) * columns / (to - from)))];
            if (std::isnan(col.first)) col.first = p.y();
            col.last = p.y();
            col.low = std::min(col.low, p.y());
            col.high = std::max(col.high, p.y());
        }
        return out;
    };
    const std::vector<Column> all = columnsOf(curve), shown = columnsOf(view.points);
    for (int i = 0; i < columns; ++i) {
        EXPECT_EQ(shown[i].first, all[i].first) << i;
        EXPECT_EQ(shown[i].last, all[i].last) << i;
        EXPECT_EQ(shown[i].low, all[i].low) << i;
        EXPECT_EQ(shown[i].high, all[i].high) << i;
    }
    // from / 0.015 is 6666.67, so index 6666 at x 99.99 is the last point before the range.
    EXPECT_EQ(view.points.front(), curve[size_t(from / 0.015)]);  // the neighbour before the range
    EXPECT_LT(view.points.front().x(), from);
    EXPECT_GT(view.points.back().x(), to);
}

namespace {

// The outcomes a ChartFileJobs hands over, in order.
struct Outcomes {
    // The outcome names in the order they were handed over, and the curves of the last load.
    std::vector<std::string> seen;
    ChartCurves last;
    ChartFileJobs::LoadDone load(const std::string& name)
    {
        return [this, name](bool ok, ChartCurves&& curves, const CurveExtents& extents) {
            // Each load's extents must agree with the curves it hands over.
            EXPECT_EQ(extents[kVolumeCurve].any, !curves[kVolumeCurve].points.empty());
            if (extents[kVolumeCurve].any) {
                EXPECT_EQ(extents[kVolumeCurve].lastX, curves[kVolumeCurve].points.back().x());
            }
            seen.push_back(name + (ok ? " loaded" : " not loaded"));
            last = std::move(curves);
        };
    }
    ChartFileJobs::SaveDone save(const std::string& name)
    {
        return [this, name](bool ok) { seen.push_back(name + (ok ? " saved" : " not saved")); };
    }
};

// Every series gets the given number of points (i, y), for i from 0 upwards.
std::shared_ptr<const ChartCurves> CurvesOf(int points, double y)
{
    auto curves = std::make_shared<ChartCurves>(EmptyChartCurves());
    for (ChartSeries& s : *curves)
        for (int i = 0; i < points; ++i) s.points.emplace_back(i, y);
    return curves;
}

}  // namespace

TEST(ChartFileJobs, OneAfterTheOtherOffTheCallersThreadAndOnlyTheLastLoadHandedOver)
{
    EnsureTestApplication();
    QTemporaryDir dir;
    const QString a = dir.filePath("a.ini"), b = dir.filePath("b.ini");
    Outcomes out;
    int settled = 0;
    {
        // The callback counts settled jobs, dropped ones included: five jobs settle, though only
        // four outcomes are handed over.
        ChartFileJobs jobs([&settled] { ++settled; });
        jobs.save(a, CurvesOf(20000, 1), out.save("a"));
        jobs.save(b, CurvesOf(3, 2), out.save("b"));
        jobs.load(a, out.load("a"));  // dropped by the next
        jobs.load(b, out.load("b"));
        jobs.save(dir.filePath("missing/c.ini"), CurvesOf(1, 3), out.save("c"));
        // Nothing is handed over before the caller's thread takes its events.
        EXPECT_TRUE(out.seen.empty());
        EXPECT_EQ(jobs.pending(), 5u);
        ASSERT_TRUE(WaitUntil([&] { return jobs.pending() == 0; }));
        // The saves are expected in submission order. The load of a is dropped and the load of b
        // sees b's three points. The save into a missing folder fails.
        EXPECT_EQ(out.seen, (std::vector<std::string>{"a saved", "b saved", "b loaded", "c not saved"}));
        EXPECT_EQ(settled, 5);
        ASSERT_EQ(out.last[kVolumeCurve].points.size(), 3u);
        EXPECT_EQ(out.last[kVolumeCurve].points[2], QPointF(2, 2));
        EXPECT_EQ(out.last[kVolumeCurve].color, out.last[kVolumeCurve].ownColor);

        // Dropped while it runs or waits: never handed over; a load that fails says so.
        jobs.load(a, out.load("a again"));
        jobs.dropLoads();
        // Only the last of these loads is handed over, so this one, which would otherwise fail, is
        // dropped too.
        jobs.load(dir.filePath("none"), out.load("a folder"));
        jobs.load(dir.path(), out.load("the folder"));
        ASSERT_TRUE(WaitUntil([&] { return jobs.pending() == 0; }));
        EXPECT_EQ(out.seen.back(), "the folder not loaded");
        EXPECT_EQ(out.seen.size(), 5u);

        // Gone with a save queued behind a long load: the load is dropped, the save written.
        jobs.load(a, out.load("a at the end"));
        jobs.save(b, CurvesOf(50000, 5), out.save("b at the end"));
    }
    QCoreApplication::processEvents();
    // Events taken after the jobs are gone hand nothing over, not even the save's outcome.
    EXPECT_EQ(out.seen.size(), 5u);
    ChartCurves saved = EmptyChartCurves();
    // The save queued at destruction was still written in full.
    ASSERT_TRUE(LoadChartData(b, saved));
    ASSERT_EQ(saved[kDeviceMassCurve].points.size(), 50000u);
    EXPECT_EQ(saved[kDeviceMassCurve].points.back(), QPointF(49999, 5));
}
