/*
 * Turns painting into a placeable Windows metafile in two layers. WmfWriter appends each record to
 * one byte buffer as soon as it is asked for a shape, and creates a pen, brush or font object only
 * when the wanted one differs from the one last selected; data() later wraps that buffer in the
 * two headers and the end record. WmfPaintEngine takes QPainter calls, maps them through the
 * current transform into device pixels, clips them to one rectangle, multiplies them by the
 * units-per-pixel scale and hands them to the writer. It holds back one polyline so that segments
 * drawn one after another become a single record. WmfPaintDevice bounds the size, picks the scale
 * and owns the engine, so its data() is complete only after the painter has ended.
 */
#include "platform/wmfwriter.h"

#include <QGradient>
#include <QPaintEngine>
#include <QPainterPath>
#include <QTextItem>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/codepage.h"

namespace {

// Record functions and constants of the metafile format.
constexpr quint16 kEof = 0x0000;
constexpr quint16 kSetBkMode = 0x0102;
constexpr quint16 kSetPolyFillMode = 0x0106;
constexpr quint16 kSetTextAlign = 0x012E;
constexpr quint16 kSelectObject = 0x012D;
constexpr quint16 kDeleteObject = 0x01F0;
constexpr quint16 kSetTextColor = 0x0209;
constexpr quint16 kSetWindowOrg = 0x020B;
constexpr quint16 kSetWindowExt = 0x020C;
constexpr quint16 kCreatePenIndirect = 0x02FA;
constexpr quint16 kCreateFontIndirect = 0x02FB;
constexpr quint16 kCreateBrushIndirect = 0x02FC;
constexpr quint16 kPolygon = 0x0324;
constexpr quint16 kPolyline = 0x0325;
constexpr quint16 kRectangle = 0x041B;
constexpr quint16 kTextOut = 0x0521;

constexpr quint16 kTransparent = 1;
constexpr quint16 kAlternate = 1;
constexpr quint16 kTaBaseline = 24;
// A null pen draws no outline; setPen maps every Qt style other than dash, dot and none to solid.
constexpr quint16 kPsSolid = 0, kPsDash = 1, kPsDot = 2, kPsNull = 5;
constexpr quint16 kBsSolid = 0, kBsNull = 1;
constexpr quint8 kRussianCharset = 204;

// polyline splits longer point lists into pieces, and polygon thins them to this many corners.
constexpr int kMaxPoints = 32767;     // a point count is a 16-bit number
constexpr int kMaxTextBytes = 4096;   // a sane limit for one text record

// Out-of-range values saturate instead of wrapping: Word(40000) gives 32767, while Word(-1) gives
// 0xFFFF, the 16-bit form of -1.
quint16 Word(int v) { return quint16(std::clamp(v, -32768, 32767)); }

// Little-endian, low byte first: 0x1234 becomes the bytes 0x34, 0x12.
void PutWord(QByteArray& out, quint16 w)
{
    out.append(char(w & 0xFF));
    out.append(char(w >> 8));
}

// The low word goes first, so the whole dword is little-endian too.
void PutDword(QByteArray& out, quint32 d)
{
    PutWord(out, quint16(d & 0xFFFF));
    PutWord(out, quint16(d >> 16));
}

// Two words: red in the low byte and green in the high byte of the first, blue alone in the
// second. For example (255, 128, 0) gives 0x80FF, 0x0000.
void PutColor(std::vector<quint16>& params, const QColor& c)
{
    params.push_back(quint16(c.red() | (c.green() << 8)));
    params.push_back(quint16(c.blue()));
}

}  // namespace

// ---- The writer ------------------------------------------------------------------------

WmfWriter::WmfWriter(int width, int height, int unitsPerInch)
    : width_(std::clamp(width, 1, 32767)), height_(std::clamp(height, 1, 32767)),
      unitsPerInch_(std::clamp(unitsPerInch, 1, 65535))
{
    // Each picture starts with these five records. The window spans 0..width by 0..height logical
    // units, backgrounds behind text are not painted, polygons fill by the alternate rule and text
    // is placed by its base line.
    record(kSetWindowOrg, {0, 0});
    // The record lists its values in reverse, so height comes before width; rectangles and text
    // positions use the same reversed order.
    record(kSetWindowExt, {Word(height_), Word(width_)});
    record(kSetBkMode, {kTransparent});
    record(kSetPolyFillMode, {kAlternate});
    record(kSetTextAlign, {kTaBaseline});
    // Until setPen is called, the pen is solid black of width 1. brush_ stays an invalid colour,
    // so nothing is filled until setBrush gives one.
    pen_.color = Qt::black;
    font_.family = QStringLiteral("Arial");
}

void WmfWriter::record(quint16 function, const std::vector<quint16>& params)
{
    // The size counts 16-bit words: two for the size dword, one for the function and one for each
    // parameter. A SetWindowExt with two parameters is therefore 5 words, or 10 bytes.
    const quint32 size = 3 + quint32(params.size());
    PutDword(records_, size);
    PutWord(records_, function);
    for (quint16 p : params) PutWord(records_, p);
    // data() writes the largest record size into the metafile header.
    maxRecord_ = std::max(maxRecord_, size);
}

int WmfWriter::createObject(quint16 function, const std::vector<quint16>& params)
{
    // A new object takes the lowest free slot of the table, as readers expect.
    const auto it = std::find(slots_.begin(), slots_.end(), false);
    // When no slot is free, the index equals the table size, and the push_back below creates that
    // slot. The table only grows, and data() reports its size as the object count.
    const int index = int(it - slots_.begin());
    if (it == slots_.end())
        slots_.push_back(true);
    else
        *it = true;
    // Each object is selected as soon as it is created, so it is the current one for the shapes
    // that follow.
    record(function, params);
    record(kSelectObject, {quint16(index)});
    return index;
}

void WmfWriter::deleteObject(int index)
{
    // The -1 held before any object was created means there is nothing to delete.
    if (index < 0) return;
    record(kDeleteObject, {quint16(index)});
    // The slot is freed, so the next createObject can reuse it.
    slots_[size_t(index)] = false;
}

void WmfWriter::setPen(const QColor& color, int width, Qt::PenStyle style)
{
    Pen p;
    // Colours are stored as RGB so that equality checks in selectPen compare like with like.
    p.color = color.isValid() ? color.toRgb() : QColor();
    p.width = std::max(1, width);
    p.style = (!color.isValid() || style == Qt::NoPen) ? kPsNull
              : style == Qt::DashLine                   ? kPsDash
              : style == Qt::DotLine                    ? kPsDot
                                                        : kPsSolid;
    // Every null pen is normalised to one value. Two no-outline requests with different widths or
    // colours then compare equal, and no new pen object is written.
    if (p.style == kPsNull) p = Pen{QColor(), 1, kPsNull};
    pen_ = p;
}

void WmfWriter::setBrush(const QColor& color) { brush_ = color.isValid() ? color.toRgb() : QColor(); }

void WmfWriter::setFont(const WmfFont& font) { font_ = font; }

// Unlike the brush, an invalid text colour falls back to black instead of meaning "no text".
void WmfWriter::setTextColor(const QColor& color) { textColor_ = color.isValid() ? color.toRgb() : QColor(Qt::black); }

void WmfWriter::selectPen()
{
    // A pen is written only when it differs from the one last written. Runs of shapes with the
    // same pen add no object records.
    if (penSelected_ && pen_ == selectedPen_) return;
    // The parameters are style, width as the x of a point, 0 for its y, then the colour.
    std::vector<quint16> params{quint16(pen_.style), Word(pen_.width), 0};
    // A null pen's colour is invalid, so a fixed black is written in its place.
    PutColor(params, pen_.style == kPsNull ? QColor(Qt::black) : pen_.color);
    // The new pen is created before the old one is deleted, so it takes a different slot. For
    // example, a first pen in slot 0 and a brush in slot 1 mean a second pen lands in slot 2, and
    // then slot 0 is freed.
    const int old = penObject_;
    penObject_ = createObject(kCreatePenIndirect, params);
    deleteObject(old);
    selectedPen_ = pen_;
    penSelected_ = true;
}

void WmfWriter::selectBrush()
{
    if (brushSelected_ && brush_ == selectedBrush_) return;
    // An invalid brush becomes a null brush style. Its colour is not used, but a fixed white fills
    // the colour words so the record keeps its length.
    std::vector<quint16> params{brush_.isValid() ? kBsSolid : kBsNull};
    PutColor(params, brush_.isValid() ? brush_ : QColor(Qt::white));
    // The last word is the hatch, which is unused for solid and null brushes.
    params.push_back(0);
    const int old = brushObject_;
    brushObject_ = createObject(kCreateBrushIndirect, params);
    deleteObject(old);
    selectedBrush_ = brush_;
    brushSelected_ = true;
}

void WmfWriter::selectFont()
{
    if (fontSelected_ && font_ == selectedFont_) return;
    // A negative height asks for the character height, matching WmfFont's field. Width 0 leaves
    // the width to the reader. Escapement and orientation get the same angle, and weight is
    // clamped to 0..1000.
    std::vector<quint16> params{Word(-std::abs(font_.height)), 0, Word(font_.escapement), Word(font_.escapement),
                                Word(std::clamp(font_.weight, 0, 1000))};
    const auto bytes = [&params](quint8 lo, quint8 hi) { params.push_back(quint16(lo | (hi << 8))); };
    bytes(font_.italic ? 1 : 0, 0);    // italic, underline
    bytes(0, kRussianCharset);         // strike-out, character set
    bytes(0, 0);                       // output and clip precision
    bytes(0, 0);                       // quality, pitch and family
    // The face name is converted to code page 1251, cut to 31 bytes and zero-terminated. It is
    // then padded to whole words: "Arial" is 5 bytes plus the zero, so 3 words; "Tahoma" is 6 plus
    // the zero, padded to 8 bytes, so 4 words.
    QByteArray face = ToCp1251(font_.family).left(31);
    face.append('\0');
    if (face.size() % 2) face.append('\0');
    for (qsizetype i = 0; i < face.size(); i += 2) bytes(quint8(face[i]), quint8(face[i + 1]));
    const int old = fontObject_;
    fontObject_ = createObject(kCreateFontIndirect, params);
    deleteObject(old);
    selectedFont_ = font_;
    fontSelected_ = true;
}

void WmfWriter::selectTextColor()
{
    // No object is involved, only a SetTextColor record. Both members start black, so black text
    // never writes one.
    if (textColor_ == selectedTextColor_) return;
    std::vector<quint16> params;
    PutColor(params, textColor_);
    record(kSetTextColor, params);
    selectedTextColor_ = textColor_;
}

void WmfWriter::points(quint16 function, const std::vector<QPoint>& pts)
{
    // The count comes first, then x, y pairs. Callers keep the count at or below kMaxPoints, so it
    // fits in a word.
    std::vector<quint16> params{quint16(pts.size())};
    for (const QPoint& p : pts) {
        params.push_back(Word(p.x()));
        params.push_back(Word(p.y()));
    }
    record(function, params);
}

void WmfWriter::polyline(const std::vector<QPoint>& pts)
{
    // Nothing is written for fewer than two points or when the outline is null, and then no pen
    // object is created either.
    if (pts.size() < 2 || pen_.style == kPsNull) return;
    selectPen();
    // Long lines go in pieces that share their end points.
    for (size_t from = 0; from + 1 < pts.size(); from += kMaxPoints - 1) {
        // Consecutive pieces start one index back, at the previous piece's end. For 40000 points
        // the pieces are indices 0..32766 and 32766..39999, with 32767 and 7234 points.
        const size_t to = std::min(pts.size(), from + kMaxPoints);
        points(kPolyline, std::vector<QPoint>(pts.begin() + std::ptrdiff_t(from), pts.begin() + std::ptrdiff_t(to)));
    }
}

void WmfWriter::polygon(const std::vector<QPoint>& pts)
{
    // A polygon with neither outline nor filling would draw nothing, so no record or object is
    // written.
    if (pts.size() < 3 || (pen_.style == kPsNull && !brush_.isValid())) return;
    selectPen();
    selectBrush();
    if (pts.size() <= size_t(kMaxPoints)) {
        points(kPolygon, pts);
        return;
    }
    // Too many corners for one record: keep an even spread of them.
    std::vector<QPoint> fewer;
    // Points are picked at fractional steps from index 0. For 65534 corners the step is 2, so
    // every other corner is kept; i * step stays below the size, so indexing remains in range.
    const double step = double(pts.size()) / kMaxPoints;
    for (int i = 0; i < kMaxPoints; ++i) fewer.push_back(pts[size_t(i * step)]);
    points(kPolygon, fewer);
}

void WmfWriter::rectangle(const QRect& r)
{
    if (pen_.style == kPsNull && !brush_.isValid()) return;
    selectPen();
    selectBrush();
    // Bottom, right, top, left; the right and bottom edges are exclusive.
    record(kRectangle, {Word(r.y() + r.height()), Word(r.x() + r.width()), Word(r.y()), Word(r.x())});
}

void WmfWriter::text(const QPoint& baseline, const QString& text)
{
    // Text is converted to 1251 and cut to kMaxTextBytes bytes. Text with no bytes writes nothing,
    // not even a font or colour change.
    QByteArray bytes = ToCp1251(text).left(kMaxTextBytes);
    if (bytes.isEmpty()) return;
    selectFont();
    selectTextColor();
    // The count is the byte length before padding. An odd string gets a zero byte to fill its last
    // word, which is not counted: "abc" records 3 and then the words 'a'|'b'<<8 and 'c'.
    std::vector<quint16> params{quint16(bytes.size())};
    if (bytes.size() % 2) bytes.append('\0');
    for (qsizetype i = 0; i < bytes.size(); i += 2)
        params.push_back(quint16(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8)));
    // The position comes after the string, y before x.
    params.push_back(Word(baseline.y()));
    params.push_back(Word(baseline.x()));
    record(kTextOut, params);
}

QByteArray WmfWriter::data() const
{
    QByteArray out;
    // The placeable header: key, no handle, bounding box, units per inch, reserved, checksum
    // (the exclusive-or of the ten words before it).
    QByteArray placeable;
    // The key, handle and bounding box left and top come first. Right and bottom are the picture
    // size, so the box starts at the origin.
    PutDword(placeable, 0x9AC6CDD7u);
    PutWord(placeable, 0);
    PutWord(placeable, 0);
    PutWord(placeable, 0);
    PutWord(placeable, Word(width_));
    PutWord(placeable, Word(height_));
    PutWord(placeable, quint16(unitsPerInch_));
    PutDword(placeable, 0);
    quint16 checksum = 0;
    // The loop covers the first 20 bytes, which are the ten words before the checksum, read
    // little-endian as they were written.
    for (int i = 0; i < 20; i += 2)
        checksum ^= quint16(quint8(placeable[i]) | (quint8(placeable[i + 1]) << 8));
    PutWord(placeable, checksum);
    out += placeable;

    const quint32 eofWords = 3;
    // records_ only ever receives whole words, so halving its byte count gives its word count. The
    // file size in words adds the 9-word header and the 3-word end record.
    const quint32 totalWords = 9 + quint32(records_.size() / 2) + eofWords;
    PutWord(out, 1);       // in memory
    PutWord(out, 9);       // header size in words
    PutWord(out, 0x0300);  // version
    PutDword(out, totalWords);
    // The object count is the table size, at least 1 even when no object was created.
    PutWord(out, quint16(std::max<size_t>(slots_.size(), 1)));
    // The end record itself is 3 words, so the maximum record size is never below that.
    PutDword(out, std::max(maxRecord_, eofWords));
    PutWord(out, 0);
    out += records_;
    PutDword(out, eofWords);
    PutWord(out, kEof);
    return out;
}

// ---- The paint device ------------------------------------------------------------------

namespace {

// A colour as it shows on white paper: the metafile has no transparency.
std::optional<QColor> OnWhite(const QColor& c)
{
    // A fully transparent or invalid colour returns no colour, which callers read as "draw
    // nothing".
    if (!c.isValid() || c.alpha() == 0) return std::nullopt;
    if (c.alpha() == 255) return c.toRgb();
    const double a = c.alphaF();
    // Each channel is blended over white by alpha. Red (255, 0, 0) at alpha 128 (about 0.502)
    // becomes (255, 127, 127): 0 * 0.502 + 255 * 0.498 gives 127.
    auto mix = [a](int v) { return int(std::lround(v * a + 255 * (1 - a))); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

std::optional<QColor> BrushColor(const QBrush& b)
{
    if (b.style() == Qt::NoBrush) return std::nullopt;
    if (const QGradient* g = b.gradient()) {
        // One colour stands for the gradient: the middle of its stops.
        const QGradientStops stops = g->stops();
        if (stops.isEmpty()) return std::nullopt;
        // With three stops this picks index 1; with two it picks the second stop.
        return OnWhite(stops[stops.size() / 2].second);
    }
    return OnWhite(b.color());
}

// Clips a segment to `r` (Liang-Barsky); false when nothing of it is inside.
bool ClipSegment(QPointF& a, QPointF& b, const QRectF& r)
{
    // t runs from 0 at a to 1 at b. t0 and t1 narrow to the part inside the rectangle, and the
    // segment is rejected once they cross.
    double t0 = 0, t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        // A zero direction means the segment runs parallel to that edge. It is then wholly in or
        // wholly out, depending on the sign of q.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
    }
    // Both ends are computed from the original a, because a is overwritten first. For a = (-5, 5),
    // b = (5, 5) in (0, 0, 10, 10): t0 = 0.5 and t1 = 1, so a becomes (0, 5) and b stays (5, 5).
    const QPointF start = a;
    a = start + QPointF(dx, dy) * t0;
    b = start + QPointF(dx, dy) * t1;
    return true;
}

// Clips a closed polygon to `r` (Sutherland-Hodgman, one edge of the rectangle at a time).
QPolygonF ClipPolygon(const QPolygonF& poly, const QRectF& r)
{
    QPolygonF out = poly;
    // Each pass clips against one side of the rectangle. Once the polygon is empty, the later
    // passes are skipped.
    for (int edge = 0; edge < 4 && !out.isEmpty(); ++edge) {
        auto inside = [&](const QPointF& p) {
            switch (edge) {
            case 0: return p.x() >= r.left();
            case 1: return p.x() <= r.right();
            case 2: return p.y() >= r.top();
            default: return p.y() <= r.bottom();
            }
        };
        // cross is only called when one end is inside and the other outside that edge. Their
        // coordinates on that axis therefore differ, and the division has a non-zero denominator.
        auto cross = [&](const QPointF& a, const QPointF& b) {
            double t = 0;
            switch (edge) {
            case 0: t = (r.left() - a.x()) / (b.x() - a.x()); break;
            case 1: t = (r.right() - a.x()) / (b.x() - a.x()); break;
            case 2: t = (r.top() - a.y()) / (b.y() - a.y()); break;
            default: t = (r.bottom() - a.y()) / (b.y() - a.y()); break;
            }
            return a + (b - a) * t;
        };
        const QPolygonF in = out;
        out.clear();
        for (qsizetype i = 0; i < in.size(); ++i) {
            const QPointF& cur = in[i];
            // prev wraps to the last vertex for i = 0, so the closing edge is clipped too.
            const QPointF& prev = in[(i + in.size() - 1) % in.size()];
            if (inside(cur)) {
                if (!inside(prev)) out << cross(prev, cur);
                out << cur;
            } else if (inside(prev)) {
                out << cross(prev, cur);
            }
        }
    }
    return out;
}

}  // namespace

// The engine keeps the painter's pen, brush, transform and clip rectangle. It converts each
// drawing call to device pixels, then to logical units at scale_ per pixel, and passes the result
// to writer_.
class WmfPaintEngine : public QPaintEngine {
public:
    // Units per inch are 96 times the scale, so the picture keeps its size at 96 pixels per inch.
    // An 800×600 device at scale 10 becomes 8000×6000 units at 960 per inch.
    WmfPaintEngine(const QSize& size, int scale)
        : QPaintEngine(QPaintEngine::AllFeatures), scale_(scale),
          writer_(size.width() * scale, size.height() * scale, 96 * scale)
    {
    }

    bool begin(QPaintDevice*) override { return true; }
    bool end() override
    {
        // The held polyline would otherwise be lost, because it is written only when the next
        // shape or end() comes.
        flushLine();
        return true;
    }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState& s) override
    {
        const DirtyFlags f = s.state();
        if (f & DirtyPen) pen_ = s.pen();
        if (f & DirtyBrush) brush_ = s.brush();
        if (f & DirtyFont) font_ = s.font();
        if (f & DirtyTransform) transform_ = s.transform();
        if (f & DirtyClipEnabled) clipEnabled_ = s.isClipEnabled();
        // Only the clip's bounding rectangle is kept, so clipping is always rectangular.
        if (f & (DirtyClipRegion | DirtyClipPath)) {
            // The clip is given in the coordinates in force when it was set.
            const QRectF r = s.transform().mapRect((f & DirtyClipPath) ? s.clipPath().boundingRect()
                                                                        : QRectF(s.clipRegion().boundingRect()));
            // IntersectClip with no earlier clip takes the new rectangle as it is. Setting a clip
            // also switches clipping on.
            switch (s.clipOperation()) {
            case Qt::NoClip:
                clip_.reset();
                break;
            case Qt::ReplaceClip:
                clip_ = r;
                clipEnabled_ = true;
                break;
            case Qt::IntersectClip:
                clip_ = clip_ ? clip_->intersected(r) : r;
                clipEnabled_ = true;
                break;
            }
        }
    }

    void drawPath(const QPainterPath& path) override
    {
        // Curves are flattened into polygons already mapped to device pixels, so transform_ is not
        // applied again below.
        const QList<QPolygonF> polys = path.toSubpathPolygons(transform_);
        // All subpaths are filled before any is stroked, so a later fill cannot cover an earlier
        // outline.
        if (BrushColor(brush_)) {
            for (const QPolygonF& poly : polys) fill(poly);
        }
        for (const QPolygonF& poly : polys) stroke(poly);
    }

    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
    {
        QPolygonF poly;
        for (int i = 0; i < count; ++i) poly << transform_.map(points[i]);
        if (mode == PolylineMode) {
            stroke(poly);
            return;
        }
        fill(poly);
        // The first point is appended, so the outline closes back to its start; the fill does not
        // need it.
        if (!poly.isEmpty()) poly << poly.first();
        stroke(poly);
    }

    void drawLines(const QLineF* lines, int count) override
    {
        // Each line is stroked on its own. line() then joins a line that starts where the previous
        // one ended.
        for (int i = 0; i < count; ++i) stroke(QPolygonF{transform_.map(lines[i].p1()), transform_.map(lines[i].p2())});
    }

    void drawRects(const QRectF* rects, int count) override
    {
        for (int i = 0; i < count; ++i) {
            // A rotated rectangle is no longer axis-aligned, so it goes through drawPath as a
            // polygon.
            if (transform_.isRotating()) {
                QPainterPath path;
                path.addRect(rects[i]);
                drawPath(path);
                continue;
            }
            QRectF r = transform_.mapRect(rects[i]);
            if (clipping()) r = r.intersected(*clip_);
            if (r.isEmpty()) continue;
            // The held line is written first, so the metafile keeps the painting order.
            flushLine();
            applyPen();
            const std::optional<QColor> b = BrushColor(brush_);
            writer_.setBrush(b ? *b : QColor());
            // A QRect built from two corners includes the bottom-right point, so the record's
            // exclusive edges lie one unit past it.
            writer_.rectangle(QRect(units(r.topLeft()), units(r.bottomRight())).normalized());
        }
    }

    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        flushLine();
        const QString text = item.text();
        const QPointF at = transform_.map(p);
        // Whitespace-only text is skipped. So is an item whose anchor lies outside the clip, since
        // text is dropped whole rather than cut.
        if (text.trimmed().isEmpty() || (clipping() && !clip_->contains(at))) return;
        const QFont f = item.font();
        // Point sizes are converted at 96 per inch: 12 pt gives 16 pixels.
        const double pixels = f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF() * 96.0 / 72.0;
        // The square root of the determinant turns the transform's area scale into a length scale.
        // scale(2, 2) has determinant 4, so zoom 2, and a 16-pixel font at scale 10 becomes 320
        // units.
        const double zoom = std::sqrt(std::abs(transform_.determinant()));
        const double angle = qRadiansToDegrees(std::atan2(transform_.m12(), transform_.m11()));
        WmfFont font;
        font.family = f.family();
        font.height = std::max(1, int(std::lround(pixels * zoom * scale_)));
        font.weight = f.weight();
        font.italic = f.italic();
        // Qt's y axis points down, so a positive Qt rotation turns clockwise on screen. Its
        // negative, in tenths, gives the counterclockwise escapement: 30 degrees becomes -300.
        font.escapement = int(std::lround(-angle * 10));
        writer_.setFont(font);
        // Text takes the pen's colour, blended over white, and a transparent pen falls back to
        // black.
        const std::optional<QColor> c = OnWhite(pen_.color());
        writer_.setTextColor(c ? *c : QColor(Qt::black));
        writer_.text(units(at), text);
    }

    // Pictures have no place in these metafiles.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}

    const WmfWriter& writer() const { return writer_; }

private:
    // Both a rectangle and the enabled flag are needed. A clip can be switched off without losing
    // the rectangle, which comes back when it is enabled again.
    bool clipping() const { return clipEnabled_ && clip_.has_value(); }

    // Rounding to whole units loses less than half a pixel divided by scale_.
    QPoint units(const QPointF& p) const { return QPoint(int(std::lround(p.x() * scale_)), int(std::lround(p.y() * scale_))); }

    std::vector<QPoint> units(const QPolygonF& poly) const
    {
        std::vector<QPoint> out;
        for (const QPointF& p : poly) {
            const QPoint u = units(p);
            // Consecutive points that round to the same unit are dropped: at scale 10, (0.01, 0)
            // and (0.02, 0) both become (0, 0).
            if (out.empty() || out.back() != u) out.push_back(u);
        }
        return out;
    }

    // Sets the writer's pen from the painter's; false when nothing is to be outlined.
    bool applyPen()
    {
        const std::optional<QColor> c = OnWhite(pen_.color());
        // A no-pen style, a transparent colour or a pen without a brush all clear the writer's pen
        // and report that no outline is drawn.
        if (pen_.style() == Qt::NoPen || !c || pen_.brush().style() == Qt::NoBrush) {
            writer_.setPen(QColor());
            return false;
        }
        double w = pen_.widthF();
        // A cosmetic pen keeps its width in device pixels; any other pen scales with the
        // transform. Widths under one pixel are raised to one. Width 2 under scale(1.5) gives 3
        // pixels, or 30 units at scale 10.
        if (!pen_.isCosmetic()) w *= std::sqrt(std::abs(transform_.determinant()));
        writer_.setPen(*c, std::max(1, int(std::lround(std::max(w, 1.0) * scale_))), pen_.style());
        return true;
    }

    void stroke(const QPolygonF& poly)
    {
        if (poly.size() < 2 || !applyPen()) return;
        if (!clipping()) {
            line(units(poly));
            return;
        }
        // Inside the clip the line goes on in one piece; it breaks where it leaves it.
        QPolygonF piece;
        for (qsizetype i = 0; i + 1 < poly.size(); ++i) {
            QPointF a = poly[i], b = poly[i + 1];
            if (!ClipSegment(a, b, *clip_)) continue;
            // A clipped segment whose start is not the end of the current piece begins a new
            // piece, and the finished piece is passed to line().
            if (piece.isEmpty() || piece.last() != a) {
                if (piece.size() > 1) line(units(piece));
                piece = QPolygonF{a};
            }
            piece << b;
        }
        if (piece.size() > 1) line(units(piece));
    }

    // A curve that is drawn segment by segment goes into the metafile as one polyline: a piece
    // of the same pen that starts where the one before ended is held and written with it.
    void line(std::vector<QPoint> pts)
    {
        if (pts.size() < 2) return;
        // Merging needs the same pen and transform because applyPen derives the width from both.
        // It also needs the new piece to start exactly where the held one ends. The shared point
        // is added only once.
        if (pendingLine_.size() > 1 && pendingPen_ == pen_ && pendingTransform_ == transform_ &&
            pendingLine_.back() == pts.front()) {
            pendingLine_.insert(pendingLine_.end(), pts.begin() + 1, pts.end());
            return;
        }
        flushLine();
        pendingLine_ = std::move(pts);
        pendingPen_ = pen_;
        pendingTransform_ = transform_;
    }

    // Writes the line held, before anything else is drawn over it.
    void flushLine()
    {
        if (pendingLine_.size() < 2) return;
        // The pen and transform held with the line are swapped in so applyPen computes the width
        // the line was drawn with. The current ones are restored afterwards.
        const QPen pen = pen_;
        const QTransform transform = transform_;
        pen_ = pendingPen_;
        transform_ = pendingTransform_;
        if (applyPen()) writer_.polyline(pendingLine_);
        pen_ = pen;
        transform_ = transform;
        // The line is cleared even when applyPen declined it, so it is never written later.
        pendingLine_.clear();
    }

    void fill(const QPolygonF& poly)
    {
        flushLine();
        const std::optional<QColor> b = BrushColor(brush_);
        if (!b || poly.size() < 3) return;
        // Polygons are clipped whole against the rectangle rather than edge by edge as in stroke.
        const QPolygonF shape = clipping() ? ClipPolygon(poly, *clip_) : poly;
        // The outline is cleared because stroke draws the outline separately. Otherwise the
        // polygon record would also outline in whatever pen was last set.
        writer_.setPen(QColor());
        writer_.setBrush(*b);
        writer_.polygon(units(shape));
    }

    int scale_;
    WmfWriter writer_;
    QPen pen_;
    QBrush brush_;
    QFont font_;
    QTransform transform_;
    bool clipEnabled_ = false;
    // Held in device pixels, already mapped by the transform that was in force when the clip was
    // set.
    std::optional<QRectF> clip_;
    std::vector<QPoint> pendingLine_;  // in logical units
    QPen pendingPen_;
    // The pen and transform the held line was drawn with; flushLine writes the line with them even
    // if the painter's have changed since.
    QTransform pendingTransform_;  // the pen's width scales with it
};

namespace {
// Several logical units per pixel, as many as the 16-bit coordinates allow up to ten.
int UnitsPerPixel(const QSize& size)
{
    // The 1 keeps the division defined for a zero size.
    const int longest = std::max({size.width(), size.height(), 1});
    // The scale keeps the longest side times the scale at or below 32000, within the 16-bit
    // coordinates. 1000 pixels gives 32, clamped to 10; 5000 gives 6; 32000 gives 1.
    return std::clamp(32000 / longest, 1, 10);
}
}  // namespace

// scale_ is computed from size_, already bounded, and the engine from both. This depends on the
// header declaring size_, scale_ and engine_ in that order.
WmfPaintDevice::WmfPaintDevice(const QSize& size)
    : size_(size.expandedTo(QSize(1, 1)).boundedTo(QSize(32000, 32000))), scale_(UnitsPerPixel(size_)),
      engine_(std::make_unique<WmfPaintEngine>(size_, scale_))
{
}

WmfPaintDevice::~WmfPaintDevice() = default;

QPaintEngine* WmfPaintDevice::paintEngine() const { return engine_.get(); }

// A polyline still held by the engine is missing until the painter ends, because end() writes it.
QByteArray WmfPaintDevice::data() const { return engine_->writer().data(); }

int WmfPaintDevice::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth: return size_.width();
    case PdmHeight: return size_.height();
    // Millimetres follow from 96 pixels per inch: 800 pixels gives 800 × 25.4 / 96 = 211.67,
    // rounded to 212.
    case PdmWidthMM: return int(std::lround(size_.width() * 25.4 / 96));
    case PdmHeightMM: return int(std::lround(size_.height() * 25.4 / 96));
    case PdmNumColors: return 0x7FFFFFFF;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return 96;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
    default: return QPaintDevice::metric(metric);
    }
}
