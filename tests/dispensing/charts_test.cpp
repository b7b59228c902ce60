#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "dispensing/charts.h"
#include "platform/codepage.h"
#include "platform/inifile.h"
#include "support/file_bytes.h"

namespace {

std::vector<double> Ys(const ChartSeries& s)
{
    std::vector<double> ys;
    for (const QPointF& p : s.points) ys.push_back(p.y());
    return ys;
}

std::vector<double> Xs(const ChartSeries& s)
{
    std::vector<double> xs;
    for (const QPointF& p : s.points) xs.push_back(p.x());
    return xs;
}

}  // namespace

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
        for (const ChartSeries& s : curves) ASSERT_EQ(s.points.size(), c.samples.size());
        for (size_t i = 0; i < c.samples.size(); ++i) {
            EXPECT_EQ(curves[kDensityCurve].points[i], QPointF(c.samples[i].ElapsedSeconds, c.samples[i].Density));
            EXPECT_DOUBLE_EQ(curves[kVolumeCurve].points[i].y(), c.volume[i]);
            EXPECT_DOUBLE_EQ(curves[kDeviceMassCurve].points[i].y(), c.deviceMass[i]);
            EXPECT_DOUBLE_EQ(curves[kComputedMassCurve].points[i].y(), c.computedMass[i]);
            for (const ChartSeries& s : curves) EXPECT_EQ(s.points[i].x(), double(c.samples[i].ElapsedSeconds));
        }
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
    for (int i = 0; i <= 10; ++i) samples.push_back({float(i), 100.0f, i, 0});
    ChartCurves curves = EmptyChartCurves();
    FillChartCurves(curves, samples, 0, 0);
    EXPECT_EQ(curves[kComputedMassCurve].points.back().y(), 1.0000001192092896);
    // Only the division by the scale is done in full precision.
    FillChartCurves(curves, samples, 1, 1);
    EXPECT_EQ(curves[kComputedMassCurve].points.back().y(), 1.0000001192092896 / 10);
}

TEST(ChartCurves, NoSamplesGiveEmptyCurvesAndPointsKeepTheOrderOfX)
{
    ChartCurves curves = EmptyChartCurves();
    FillChartCurves(curves, std::vector<DispensingSample>{{1, 800, 5, 5}}, 0, 0);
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
    EXPECT_EQ(DefaultPictureName("Density (", time), "Density (01.02.2024 09 05 07)");
    EXPECT_EQ(DefaultPictureName("Mass (", time), "Mass (01.02.2024 09 05 07)");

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
    ASSERT_TRUE(WriteAll(path, "[Density]\r\nCount=3\r\nX0=9\r\nY0=9\r\nX1=9\r\nY1=9\r\nX2=7\r\nY2=8\r\n" + notes));

    ChartCurves curves = EmptyChartCurves();
    FillChartCurves(curves,
                    std::vector<DispensingSample>{{0, 750.0f, 0, 0}, {1.5f, 749.25f, 4567, 3410}}, 2, 2);
    std::vector<QPointF> more = curves[kDeviceMassCurve].points;
    more.push_back({1.0 / 3, 1e-7});
    curves[kDeviceMassCurve].setPoints(more, curves[kDeviceMassCurve].color);
    ASSERT_TRUE(SaveChartData(path, curves));

    const QByteArray saved = ReadAll(path);
    EXPECT_TRUE(saved.startsWith("[Density]\r\nCount=2\r\nX0=0\r\nY0=750\r\nX1=1,5\r\nY1=749,25\r\n"
                                 "X2=7\r\nY2=8\r\n"))  // keys not rewritten stay
        << saved.toStdString();
    EXPECT_TRUE(saved.contains(notes));
    EXPECT_TRUE(saved.contains("[Volume]\r\nCount=2\r\nX0=0\r\nY0=0\r\nX1=1,5\r\nY1=45,67\r\n"));
    EXPECT_TRUE(saved.contains("[MassHW]\r\nCount=3\r\nX0=0\r\nY0=0\r\nX1=0,333333333333333\r\nY1=1E-7\r\n"
                               "X2=1,5\r\nY2=34,1\r\n"))  // the added point took its place by X
        << saved.toStdString();
    const qsizetype order[] = {saved.indexOf("[Density]"), saved.indexOf(ToCp1251(QStringLiteral("[Заметки]"))), saved.indexOf("[Volume]"),
                               saved.indexOf("[MassSW]"), saved.indexOf("[MassHW]")};
    EXPECT_TRUE(std::is_sorted(std::begin(order), std::end(order)));

    ChartCurves loaded = EmptyChartCurves();
    ASSERT_TRUE(LoadChartData(path, loaded));
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(loaded[i].points.size(), curves[i].points.size());
        for (size_t k = 0; k < curves[i].points.size(); ++k) {
            EXPECT_EQ(FloatToText(loaded[i].points[k].x()), FloatToText(curves[i].points[k].x()));
            EXPECT_EQ(FloatToText(loaded[i].points[k].y()), FloatToText(curves[i].points[k].y()));
        }
        EXPECT_EQ(loaded[i].color, loaded[i].ownColor);  // loaded points take the series' colour
    }
    EXPECT_EQ(loaded[kDensityCurve].color, QColor(255, 0, 0));
    EXPECT_EQ(loaded[kVolumeCurve].color, QColor(255, 0, 0));
    EXPECT_EQ(loaded[kDeviceMassCurve].color, QColor(0, 128, 0));
}

TEST(ChartData, MalformedSectionsLoadAsZerosOrEmptyCurves)
{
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniFile ini;
        ini.parse(QByteArray("[Volume]\r\n") + c.section);
        ChartSeries s = EmptyChartCurves()[kVolumeCurve];
        s.points = {{100, 100}};  // whatever it held before goes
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
    ASSERT_TRUE(WriteAll(dir.filePath("other.ini"), "\x01\x02garbage\r\n[Other]\r\nCount=5\r\n"));
    ChartCurves curves = EmptyChartCurves();
    curves[kVolumeCurve].points = {{1, 1}};
    EXPECT_TRUE(LoadChartData(dir.filePath("other.ini"), curves));
    for (const ChartSeries& c : curves) EXPECT_TRUE(c.points.empty());
    curves[kVolumeCurve].points = {{1, 1}};
    EXPECT_FALSE(LoadChartData(dir.path(), curves));
    EXPECT_EQ(curves[kVolumeCurve].points.size(), 1u);
}

TEST(ChartData, AFailedSaveLeavesTheFileAsItWas)
{
    QTemporaryDir dir;
    ChartCurves curves = EmptyChartCurves();
    curves[kVolumeCurve].points = {{1, 2}};
    EXPECT_FALSE(SaveChartData(dir.filePath("missing/data.ini"), curves));
    EXPECT_FALSE(SaveChartData(dir.path(), curves));  // a folder is no data file
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());
}
