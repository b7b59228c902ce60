#pragma once
// Reads a metafile back with an independent reader, libwmf's wmf2svg, and gives the shapes of
// the SVG it makes. wmf2svg scales the picture to its own size and names colours by the
// nearest SVG colour name; its text is the metafile's bytes (code page 1251) unchanged.
#include <optional>
#include <vector>

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QString>

struct SvgShape {
    QString kind;                 // "polyline", "polygon", "rect" or "text"
    QString stroke, fill;         // colour names from the style; "none" or empty when absent
    std::vector<QPointF> points;  // polyline and polygon
    QRectF rect;                  // rect
    QByteArray text;              // text: the bytes between the tags
    QPointF at;                   // text: where its base line starts
    bool vertical = false;        // text: turned to run upwards
};

struct SvgPicture {
    double width = 0, height = 0;
    std::vector<SvgShape> shapes;

    std::vector<SvgShape> of(const QString& kind) const;
    // The texts, in drawing order, decoded from 1251.
    std::vector<QString> texts() const;
};

// Runs wmf2svg on `wmf`; nullopt (with the reason in `error`) when it fails or is missing.
std::optional<SvgPicture> ReadBackWmf(const QByteArray& wmf, QString* error = nullptr);
