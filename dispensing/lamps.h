#pragma once
// The lamps of the dispensing page: each is an "off" picture that always shows and an "on"
// picture laid over it, shown or hidden. The pictures are drawn by us once.

#include <QColor>
#include <QPixmap>

class QLabel;

// A round 20 x 20 lamp: lit in `color`, or dark.
QPixmap LampPicture(const QColor& color, bool lit);

// Gives the pair its pictures and lays `on` over `off`; `on` starts hidden.
void SetUpLamp(QLabel* off, QLabel* on, const QColor& litColor);

// Lamp colours by meaning.
inline const QColor kLampGreen(0x20, 0xC0, 0x30);
inline const QColor kLampRed(0xE0, 0x20, 0x20);
inline const QColor kLampYellow(0xF0, 0xD0, 0x20);
