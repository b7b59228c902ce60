#pragma once
// JPEG pictures through libjpeg.

#include <QByteArray>
#include <QImage>

// Decodes a JPEG picture (RGB32, or Grayscale8 for a grey one). Bad, truncated or
// oversized data gives a null image; libjpeg's error exits never leave this function.
QImage DecodeJpeg(const QByteArray& data);
