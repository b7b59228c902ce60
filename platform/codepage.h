#pragma once
// Files shared with other copies of the program are in code page 1251.
#include <QByteArray>
#include <QString>

QByteArray ToCp1251(const QString& text);
QString FromCp1251(const QByteArray& bytes);
