#pragma once
// Pictures as placeable Windows metafiles (16-bit WMF with the "placeable" header, not the
// enhanced format), the vector picture format that other programs on the workstation read.
// WmfWriter takes a plain description (pens, brushes, fonts, polylines, polygons, rectangles,
// text) in the metafile's own logical units; WmfPaintDevice records what a QPainter draws on
// it through such a writer, so a widget or scene renders straight into a metafile.

#include <memory>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QPaintDevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

struct WmfFont {
    QString family;
    int height = 12;        // character height in logical units
    int weight = 400;       // 100 to 900, 400 normal, 700 bold
    bool italic = false;
    int escapement = 0;     // direction of the text in tenths of a degree, counterclockwise
    bool operator==(const WmfFont& o) const
    {
        return family == o.family && height == o.height && weight == o.weight && italic == o.italic &&
               escapement == o.escapement;
    }
};

class WmfWriter {
public:
    // A picture of `width` x `height` logical units (at most 32767 each), `unitsPerInch` of
    // them to the inch.
    WmfWriter(int width, int height, int unitsPerInch = 96);

    // The outline of what follows. An invalid colour or Qt::NoPen draws no outline; a width
    // below 1 is 1. Dashed and dotted styles are kept, others are solid.
    void setPen(const QColor& color, int width = 1, Qt::PenStyle style = Qt::SolidLine);
    // The filling of polygons and rectangles; an invalid colour fills nothing.
    void setBrush(const QColor& color);
    void setFont(const WmfFont& font);
    void setTextColor(const QColor& color);

    void polyline(const std::vector<QPoint>& points);
    void polygon(const std::vector<QPoint>& points);
    void line(const QPoint& from, const QPoint& to) { polyline({from, to}); }
    void rectangle(const QRect& rect);
    // Text whose base line starts at `baseline`, in code page 1251.
    void text(const QPoint& baseline, const QString& text);

    // The whole file: placeable header, metafile header, records and the end record.
    QByteArray data() const;

    int width() const { return width_; }
    int height() const { return height_; }

private:
    struct Pen {
        QColor color;
        int width = 1;
        int style = 0;
        bool operator==(const Pen& o) const { return color == o.color && width == o.width && style == o.style; }
    };
    void record(quint16 function, const std::vector<quint16>& params);
    int createObject(quint16 function, const std::vector<quint16>& params);
    void deleteObject(int index);
    void selectPen();
    void selectBrush();
    void selectFont();
    void selectTextColor();
    void points(quint16 function, const std::vector<QPoint>& pts);

    int width_, height_, unitsPerInch_;
    QByteArray records_;
    quint32 maxRecord_ = 0;
    std::vector<bool> slots_;  // the metafile's object table: slot in use

    Pen pen_, selectedPen_;
    QColor brush_, selectedBrush_;
    WmfFont font_, selectedFont_;
    QColor textColor_ = Qt::black, selectedTextColor_ = Qt::black;
    int penObject_ = -1, brushObject_ = -1, fontObject_ = -1;
    bool penSelected_ = false, brushSelected_ = false, fontSelected_ = false;
};

class WmfPaintEngine;

// A paint device of `size` pixels (96 to the inch) that turns what is painted on it into
// metafile records: outlines and fills of paths, polygons, lines and rectangles, and text.
// Pictures (pixmaps, images) are left out. Rectangular clipping is applied to the shapes.
// The metafile counts several logical units per pixel so that fractional positions keep
// their place.
class WmfPaintDevice : public QPaintDevice {
public:
    explicit WmfPaintDevice(const QSize& size);
    ~WmfPaintDevice() override;

    QPaintEngine* paintEngine() const override;
    // The metafile of what was painted so far (end the painter first).
    QByteArray data() const;
    // Logical units per pixel.
    int unitsPerPixel() const { return scale_; }

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    QSize size_;
    int scale_;
    std::unique_ptr<WmfPaintEngine> engine_;
};
