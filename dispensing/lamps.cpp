/*
 * Draws lamp pictures and pairs them on labels: LampPicture draws each colour and lit state once
 * and reuses it, and SetUpLamp lays the lit picture over the dark one.
 */
#include "dispensing/lamps.h"

#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>

namespace {
constexpr int kLampSize = 20;
}

QPixmap LampPicture(const QColor& color, bool lit)
{
    // Keyed by colour name plus '+' or '-', so a lit red and a dark red lamp are two entries.
    static QHash<QString, QPixmap> drawn;
    const QString key = color.name() + (lit ? QLatin1Char('+') : QLatin1Char('-'));
    auto it = drawn.constFind(key);
    if (it != drawn.constEnd())
        return it.value();
    QPixmap pm(kLampSize, kLampSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A dark lamp is grey whatever its colour, so the dark pictures of all colours look alike.
    const QColor base = lit ? color : QColor(0x70, 0x70, 0x70);
    QRadialGradient g(QPointF(7.5, 7.0), 11.0);
    g.setColorAt(0.0, base.lighter(lit ? 170 : 140));
    g.setColorAt(1.0, base.darker(lit ? 130 : 170));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.0));
    p.drawEllipse(QRectF(1.5, 1.5, kLampSize - 3, kLampSize - 3));
    p.end();
    drawn.insert(key, pm);
    return pm;
}

void SetUpLamp(QLabel* off, QLabel* on, const QColor& litColor)
{
    off->setPixmap(LampPicture(litColor, false));
    on->setPixmap(LampPicture(litColor, true));
    // The geometry is copied only here; if off is moved later, on stays where it was.
    on->setGeometry(off->geometry());
    on->raise();
    on->hide();
}
