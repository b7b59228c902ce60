/*
 * Checks WmfWriter and WmfPaintDevice by the bytes they produce. Records walks the placeable
 * metafile, checking its headers, record sizes and object table as it goes. Polylines extracts the
 * point lists from the returned records. ReadBackWmf converts the file with wmf2svg so that
 * colours, shapes and text positions can be compared, through InSvg, with what was drawn.
 * WmfPaintDevice output is expected at unitsPerPixel times its pixel size, with 96 times that per
 * inch.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

#include "platform/codepage.h"
#include "platform/wmfwriter.h"
#include "support/test_app.h"
#include "support/wmf_readback.h"

namespace {

// Creates the test application once before any test runs, because QPainter and QPixmap below need
// an application object.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { EnsureTestApplication(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// These are little-endian reads: U16 treats the byte after `at` as the high byte, and U32 places
// the word at at+2 above the one at `at`. Neither checks bounds, so callers must first make sure
// the bytes exist.
quint16 U16(const QByteArray& b, qsizetype at) { return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8)); }
quint32 U32(const QByteArray& b, qsizetype at) { return U16(b, at) | (quint32(U16(b, at + 2)) << 16); }

// A record as Records returns it: its function code, followed by the signed 16-bit words that come
// after the three-word size and function prefix.
struct Record {
    quint16 function;
    std::vector<qint16> params;
};

// Walks the file the way a reader does and checks its frame on the way: the placeable header
// and its checksum, the metafile header's sizes, record sizes that end exactly at the end
// record, and an object table in which every selection and deletion names a live object.
std::vector<Record> Records(const QByteArray& wmf, const QSize& expectedBox, int expectedInch)
{
    std::vector<Record> records;
    // The smallest possible file is a 22-byte placeable header, an 18-byte metafile header and a
    // 6-byte end record. Shorter input returns no records instead of reading past the end.
    EXPECT_GE(wmf.size(), 22 + 18 + 6);
    if (wmf.size() < 22 + 18 + 6) return records;
    EXPECT_EQ(U32(wmf, 0), 0x9AC6CDD7u);
    quint16 checksum = 0;
    // The checksum is the XOR of the first ten 16-bit words, and it is stored in the eleventh word
    // at byte 20.
    for (int i = 0; i < 20; i += 2) checksum ^= U16(wmf, i);
    EXPECT_EQ(U16(wmf, 20), checksum);
    EXPECT_EQ(qint16(U16(wmf, 6)), 0);
    EXPECT_EQ(qint16(U16(wmf, 8)), 0);
    EXPECT_EQ(qint16(U16(wmf, 10)), expectedBox.width());
    EXPECT_EQ(qint16(U16(wmf, 12)), expectedBox.height());
    EXPECT_EQ(U16(wmf, 14), expectedInch);

    const qsizetype h = 22;
    EXPECT_EQ(U16(wmf, h), 1);
    EXPECT_EQ(U16(wmf, h + 2), 9);
    EXPECT_EQ(U16(wmf, h + 4), 0x0300);
    // The metafile header gives the file size in 16-bit words, excluding the placeable header, so
    // twice that value must equal the number of bytes after byte 22.
    EXPECT_EQ(qint64(U32(wmf, h + 6)) * 2, wmf.size() - 22);
    const int objectTable = U16(wmf, h + 10);
    const quint32 maxRecord = U32(wmf, h + 12);

    // There is one slot per object-table entry, marked while an object occupies it. The size comes
    // from the header, so creating more objects than it declares is reported.
    std::vector<bool> live(size_t(objectTable), false);
    quint32 largest = 0;
    qsizetype at = h + 18;
    while (at + 6 <= wmf.size()) {
        const quint32 size = U32(wmf, at);
        const quint16 function = U16(wmf, at + 4);
        EXPECT_GE(size, 3u);
        EXPECT_LE(at + qsizetype(size) * 2, wmf.size());
        // The walk stops on a size under 3 words or one that runs past the end, because the next
        // offset could not be trusted.
        if (size < 3 || at + qsizetype(size) * 2 > wmf.size()) break;
        largest = std::max(largest, size);
        Record r{function, {}};
        for (quint32 i = 3; i < size; ++i) r.params.push_back(qint16(U16(wmf, at + qsizetype(i) * 2)));
        at += qsizetype(size) * 2;
        // Each of these three codes creates an object, which is placed in the lowest free slot.
        if (function == 0x02FA || function == 0x02FB || function == 0x02FC) {
            const auto free = std::find(live.begin(), live.end(), false);
            EXPECT_NE(free, live.end()) << "more objects than the table holds";
            if (free != live.end()) *free = true;
        } else if (function == 0x012D || function == 0x01F0) {
            const size_t index = size_t(quint16(r.params.at(0)));
            EXPECT_LT(index, live.size());
            if (index < live.size()) {
                EXPECT_TRUE(live[index]) << "object " << index << " used while free";
                if (function == 0x01F0) live[index] = false;
            }
        }
        records.push_back(r);
        // Function 0 ends the walk, and the check below then requires that record to be the last
        // one in the file.
        if (function == 0) break;
    }
    EXPECT_EQ(at, wmf.size()) << "the end record is the last";
    EXPECT_FALSE(records.empty());
    if (!records.empty()) {
        EXPECT_EQ(records.back().function, 0);
    }
    // The header's largest-record field must equal the largest record size actually seen.
    EXPECT_EQ(largest, maxRecord);
    return records;
}

std::vector<std::vector<QPoint>> Polylines(const std::vector<Record>& records)
{
    std::vector<std::vector<QPoint>> out;
    for (const Record& r : records) {
        if (r.function != 0x0325) continue;
        std::vector<QPoint> pts;
        // The first parameter is the point count, followed by that many x,y pairs.
        for (int i = 0; i < r.params[0]; ++i) pts.emplace_back(r.params[size_t(1 + 2 * i)], r.params[size_t(2 + 2 * i)]);
        out.push_back(pts);
    }
    return out;
}

// A point of the metafile where wmf2svg puts it (the picture is framed, so it fills the SVG).
QPointF InSvg(const SvgPicture& svg, const QPoint& p, const QSize& size)
{
    return QPointF(p.x() * svg.width / size.width(), p.y() * svg.height / size.height());
}

void ExpectNear(const QPointF& a, const QPointF& b, double tolerance)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
}

}  // namespace

TEST(WmfWriter, WritesAPlaceableMetafileThatReadersCanWalk)
{
    const QSize size(4000, 3000);
    WmfWriter w(size.width(), size.height(), 960);
    // Many changes of pen, brush and font: objects are made, swapped and deleted each time.
    for (int i = 0; i < 20; ++i) {
        // The pen width cycles from 1 to 3 and the style alternates, and every third brush is an
        // invalid QColor, so each round changes all three objects.
        w.setPen(QColor(i * 10, 0, 0), 1 + i % 3, i % 2 ? Qt::DashLine : Qt::SolidLine);
        w.setBrush(i % 3 ? QColor(0, i * 10, 0) : QColor());
        w.rectangle(QRect(i, i, 100, 100));
        WmfFont f;
        f.family = QStringLiteral("Arial");
        f.height = 100 + i;
        w.setFont(f);
        w.text(QPoint(10, 10 * i), QStringLiteral("t%1").arg(i));
    }
    // A line too long for one record goes in pieces that share their ends.
    std::vector<QPoint> longLine;
    // x runs from 0 to 3999 ten times while y rises by one every 40 points, giving 40000 points in
    // all.
    for (int i = 0; i < 40000; ++i) longLine.emplace_back(i % 4000, i / 40);
    w.setPen(Qt::red, 1);
    w.polyline(longLine);
    w.polyline({QPoint(1, 1)});  // a single point draws nothing

    const std::vector<Record> records = Records(w.data(), size, 960);
    const auto lines = Polylines(records);
    ASSERT_EQ(lines.size(), 2u);
    // Worked numbers: the first piece holds 32767 points, and the second starts on its last point,
    // so it holds 40000 - 32767 + 1 = 7234. The one-point polyline adds no third record.
    EXPECT_EQ(lines[0].size(), 32767u);
    EXPECT_EQ(lines[1].front(), lines[0].back());
    EXPECT_EQ(lines[0].size() + lines[1].size() - 1, longLine.size());
    EXPECT_EQ(lines[1].back(), longLine.back());
}

TEST(WmfWriter, Wmf2svgReadsBackLinesShapesAndText)
{
    const QSize size(4000, 3000);
    WmfWriter w(size.width(), size.height(), 960);
    // An invalid pen colour draws no outline, which is why the polygon below reads back with
    // stroke none.
    w.setPen(QColor());
    w.setBrush(Qt::white);
    w.rectangle(QRect(QPoint(0, 0), size));  // the frame: the whole picture
    const std::vector<QPoint> line{{100, 100}, {2000, 1500}, {3000, 200}};
    w.setPen(Qt::red, 20);
    w.polyline(line);
    w.setPen(Qt::blue, 10);
    w.setBrush(QColor(192, 192, 192));
    w.rectangle(QRect(500, 500, 1000, 800));
    w.setPen(QColor());
    w.setBrush(QColor(0, 255, 0));
    w.polygon({{3000, 2000}, {3500, 2900}, {2500, 2900}});
    WmfFont font;
    font.family = QStringLiteral("Arial");
    font.height = 120;
    w.setFont(font);
    w.setTextColor(QColor(0, 128, 0));
    const QString title = QStringLiteral("Зависимость массы от времени");
    w.text(QPoint(200, 2500), title);
    font.escapement = 900;
    w.setFont(font);
    w.setTextColor(QColor(128, 0, 128));
    w.text(QPoint(100, 2800), QStringLiteral("Масса, кг"));

    QString error;
    const auto svg = ReadBackWmf(w.data(), &error);
    ASSERT_TRUE(svg) << error.toStdString();
    const double tolerance = svg->width * 0.01;

    const auto polylines = svg->of("polyline");
    ASSERT_EQ(polylines.size(), 1u);
    EXPECT_EQ(polylines[0].stroke, "red");
    ASSERT_EQ(polylines[0].points.size(), line.size());
    for (size_t i = 0; i < line.size(); ++i) ExpectNear(polylines[0].points[i], InSvg(*svg, line[i], size), tolerance);

    const auto rects = svg->of("rect");
    // The white frame comes first, and the grey rectangle checked below comes second.
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[1].fill, "silver");
    EXPECT_EQ(rects[1].stroke, "blue");
    ExpectNear(rects[1].rect.topLeft(), InSvg(*svg, QPoint(500, 500), size), tolerance);
    ExpectNear(rects[1].rect.bottomRight(), InSvg(*svg, QPoint(1500, 1300), size), tolerance);

    const auto polygons = svg->of("polygon");
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons[0].fill, "lime");
    EXPECT_EQ(polygons[0].stroke, "none");

    const auto texts = svg->of("text");
    ASSERT_EQ(texts.size(), 2u);
    // The first text is compared as the raw Windows-1251 bytes that wmf2svg passes through, while
    // the second is decoded with FromCp1251.
    EXPECT_EQ(texts[0].text, ToCp1251(title));  // the metafile's own 1251 bytes
    EXPECT_EQ(texts[0].fill, "green");
    EXPECT_FALSE(texts[0].vertical);
    ExpectNear(texts[0].at, InSvg(*svg, QPoint(200, 2500), size), tolerance);
    EXPECT_EQ(FromCp1251(texts[1].text), QStringLiteral("Масса, кг"));
    EXPECT_EQ(texts[1].fill, "purple");
    // Setting escapement to 900 before the second text is what makes it read back as vertical.
    EXPECT_TRUE(texts[1].vertical);
}

TEST(WmfPaintDevice, RecordsWhatAPainterDrawsClippedToItsClip)
{
    const QSize size(400, 300);
    WmfPaintDevice device(size);
    const int u = device.unitsPerPixel();
    // With 10 units per pixel, the 400 by 300 device expects a 4000 by 3000 box and 960 units per
    // inch, which are the values handed to Records below.
    EXPECT_EQ(u, 10);
    {
        QPainter p(&device);
        p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
        p.setPen(QPen(Qt::red, 0));
        p.drawLine(QPointF(10, 20), QPointF(390, 20));
        p.save();
        p.setClipRect(QRectF(100, 100, 200, 100));
        p.setPen(QPen(Qt::blue, 0));
        p.drawLine(QPointF(0, 150), QPointF(400, 150));      // cut at both sides of the clip
        p.drawLine(QPointF(0, 250), QPointF(400, 250));      // wholly outside: nothing
        p.drawText(QPointF(50, 150), QStringLiteral("out"));  // starts outside: left out
        p.drawText(QPointF(150, 150), QStringLiteral("Плотность"));
        p.restore();
        p.translate(30, 200);
        p.rotate(-90);
        p.drawText(QPointF(0, 0), QStringLiteral("Время, с"));
        p.drawPixmap(0, 0, QPixmap(10, 10));  // pictures are left out
    }
    const QByteArray wmf = device.data();
    const auto records = Records(wmf, size * u, 96 * u);
    const auto lines = Polylines(records);
    // Two lines remain: the red one, and the blue one at y 150, cut to the clip's x range of 100
    // to 300. The line at y 250 lies outside the clip's y range of 100 to 200.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (std::vector<QPoint>{{10 * u, 20 * u}, {390 * u, 20 * u}}));
    EXPECT_EQ(lines[1], (std::vector<QPoint>{{100 * u, 150 * u}, {300 * u, 150 * u}}));

    QString error;
    const auto svg = ReadBackWmf(wmf, &error);
    ASSERT_TRUE(svg) << error.toStdString();
    // Only the text inside the clip and the rotated text are written; the text starting at x 50
    // and the pixmap leave nothing behind.
    EXPECT_EQ(svg->texts(), (std::vector<QString>{QStringLiteral("Плотность"), QStringLiteral("Время, с")}));
    const auto texts = svg->of("text");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_FALSE(texts[0].vertical);
    EXPECT_TRUE(texts[1].vertical);
    ExpectNear(texts[1].at, InSvg(*svg, QPoint(30 * u, 200 * u), size * u), svg->width * 0.01);
}

TEST(WmfPaintDevice, ACurveDrawnSegmentBySegmentIsOnePolyline)
{
    // A chart draws its curves one segment after the other; the metafile holds each curve as
    // one line, broken only where the pen changes, the line does not go on from where it ended,
    // or something else is drawn meanwhile.
    const QSize size(400, 300);
    WmfPaintDevice device(size);
    const int u = device.unitsPerPixel();
    {
        QPainter p(&device);
        p.setPen(QPen(Qt::red, 0));
        p.drawLine(QPointF(10, 10), QPointF(50, 20));
        p.drawLine(QPointF(50, 20), QPointF(90, 10));
        p.drawLine(QPointF(90, 10), QPointF(130, 40));
        p.drawLine(QPointF(10, 100), QPointF(50, 100));  // starts elsewhere
        p.setPen(QPen(Qt::blue, 0));
        p.drawLine(QPointF(50, 100), QPointF(90, 120));  // another pen
        p.drawText(QPointF(100, 200), QStringLiteral("34,1"));
        p.drawLine(QPointF(90, 120), QPointF(130, 100));  // after the text
        p.save();
        p.setClipRect(QRectF(200, 0, 100, 300));
        p.drawLine(QPointF(150, 50), QPointF(250, 50));  // enters the clip
        p.drawLine(QPointF(250, 50), QPointF(350, 60));  // and leaves it
        p.drawLine(QPointF(350, 60), QPointF(250, 70));  // then comes back
        p.restore();
    }
    const auto records = Records(device.data(), size * u, 96 * u);
    const auto lines = Polylines(records);
    const auto U = [u](int x, int y) { return QPoint(x * u, y * u); };
    // There are six lines, and each break traces back to a drawing call: a start elsewhere, a pen
    // change, the text, and the clip.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], (std::vector<QPoint>{U(10, 10), U(50, 20), U(90, 10), U(130, 40)}));
    EXPECT_EQ(lines[1], (std::vector<QPoint>{U(10, 100), U(50, 100)}));
    EXPECT_EQ(lines[2], (std::vector<QPoint>{U(50, 100), U(90, 120)}));
    EXPECT_EQ(lines[3], (std::vector<QPoint>{U(90, 120), U(130, 100)}));
    // Clipped to x 200 to 300, the first segment begins at 200,50. The second leaves at x 300,
    // halfway along, so y is 50 + 10/2 = 55.
    EXPECT_EQ(lines[4], (std::vector<QPoint>{U(200, 50), U(250, 50), U(300, 55)}));
    // The third segment re-enters at x 300, halfway between 60 and 70, so y is 65. That is not
    // 300,55, where the previous piece ended, so a new line starts.
    EXPECT_EQ(lines[5], (std::vector<QPoint>{U(300, 65), U(250, 70)}));
    // Everything in the order drawn: the text between the blue lines.
    std::vector<quint16> drawing;
    for (const Record& r : records)
        if (r.function == 0x0325 || r.function == 0x0521) drawing.push_back(r.function);
    // 0x0325 is the code Polylines reads, and 0x0521 is the other code. It is collected once, at
    // the place of the drawText between the blue lines.
    EXPECT_EQ(drawing, (std::vector<quint16>{0x0325, 0x0325, 0x0325, 0x0521, 0x0325, 0x0325, 0x0325}));
}
