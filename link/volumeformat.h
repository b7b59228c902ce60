#pragma once
// Volumes travel as whole numbers of the device's smallest unit and are shown with the
// decimals of the display format (5/0, 4/1 or 3/2). These conversions are pure text work;
// each takes the decimals explicitly, and the short forms use the current display format.

#include <QString>

// The display format: 0 = 5/0, 1 = 4/1, 2 = 3/2. Process-wide; safe to read from any thread.
int DisplayFormatIndex();
// Values outside 0 to 2 are ignored.
void SetDisplayFormatIndex(int index);
// Decimals of a format index (0 for an index outside 0 to 2) and of the current format.
int FormatDecimals(int index);
int CurrentFormatDecimals();

// The classic codes whose values are volumes: 0x39, 0x3A, 0x48 and 0x5A.
bool IsVolumeFormatCode(int code);

// Device digits to display text: with 2 decimals 1250 gives "12,5", 5 gives "0,05".
QString FormatDigitsToText(const QString& digits, int decimals);
// Display text ("," or "." as separator) to device digits for a volume code, or any code with
// `force`; further decimals are cut, not rounded. Other codes come back unchanged.
QString TextToFormatDigits(int code, const QString& text, bool force, int decimals);
// The step of a volume code's value: with 2 decimals and text "1", "0,01".
QString FormatDiscreteness(int code, const QString& text, int decimals);

QString FormatDigitsToText(const QString& digits);
QString TextToFormatDigits(int code, const QString& text, bool force = false);
QString FormatDiscreteness(int code, const QString& text);
