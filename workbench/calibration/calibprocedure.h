#pragma once
// The calibration of the device's flow measurement, free of any window: the expected
// calibration coefficient from a test dose and a measuring-can reading, the input rules of
// those two fields, and the two calibration writes under the calibration password (the
// measuring-can reading goes to the device, which corrects its coefficient; for the sibling
// model only the password goes, and the device works its coefficient out itself). The device
// tells the outcome as a result code in classic parameter 0x4A.

#include <cstdint>
#include <optional>

#include <QChar>
#include <QString>

#include "workbench/calibration/passwordguard.h"

// The sibling model, as the window names it.
inline const QString kSiblingModelName = QStringLiteral("Зорен-458Р2Б");

// ---- Input ------------------------------------------------------------------------------

// The key filter of the dose field: digits, Backspace (8) and Ctrl+V (22) pass; the reading
// field also takes "," and ".". Every other character is dropped.
bool CalibDoseCharAllowed(QChar c);
bool CalibReadingCharAllowed(QChar c);

// A decimal text (blanks around it ignored; an optional sign, digits with at most one "," or
// "." among them, at least one digit) times 10^scale, truncated towards zero, computed exactly
// on the digits. nullopt for any other text or a result beyond 64 bits.
std::optional<int64_t> TruncatedDecimal(const QString& text, int scale);

// The measuring-can reading as typed: blanks around it ignored, the first "." taken as the
// decimal comma, the number stored in single precision. nullopt when it is no decimal number.
std::optional<float> ReadingValue(const QString& text);

// The whole number of the dose field: an optional sign and digits, blanks around them ignored;
// -1 for any other text.
int DoseValue(const QString& text);

// ---- The expected coefficient -----------------------------------------------------------

// Edit43Change: the text of the expected coefficient, or "" when there is none to show.
// `coefficientText` is the first calibration row's value (the calibration coefficient as
// read, "---" when not read); `format41` is the display format 4 / 1 (readings in hundredths,
// else tenths). The coefficient is 0.0001 x K4 x M / (dose x S), with K4 and M truncated from
// the typed texts exactly (so "102,2" counts as the 1022 tenths the device receives), stored in
// single precision, shown with 4 decimals when it lies from 0.9 up to below 1.1.
QString ExpectedCoefficientText(const QString& coefficientText, const QString& doseText, const QString& readingText,
                                bool format41);

// ---- The result codes -------------------------------------------------------------------

// The result code that 0x4A reads back after a calibration write or a guarded value write.
QString CalibResultText(uint64_t code);
// The same after the sibling model's calibration, which knows fewer codes.
QString SiblingCalibResultText(uint64_t code);

// ---- The writes -------------------------------------------------------------------------

// Before a write of the calibration window: the administrator password, when one is known,
// written to post `addr` (by ID number when `id` is not 0). A refusal is shown in the
// calibration window's status line and gives false; true when nothing had to be sent or the
// device took it.
bool SendAdminPasswordCalib(int addr, uint32_t id);
// The same as the first step of a guarded write: the administrator password to `addr`.
GuardedStep CalibAdminPasswordStep(int addr);
// A guarded write of the calibration window with `password`: the administrator password
// first, `passwordFailedText` when the calibration password is not written, and a refused line
// or one found gone (message 23) told in the window's status line. The caller adds its request
// and result table.
GuardedOperation CalibGuardedOperation(int addr, int password, const QString& passwordFailedText);

// The reading in the device's units, prepared from the reading field's text: tenths, or
// hundredths under format 4 / 1 ("12,3" gives 123, or 1230 under 4 / 1; "45,67" under 4 / 1
// gives 4567). A text that cannot go is refused with the text of its message box.
struct ReadingForDevice {
    int64_t value = -100;
    QString refusal;  // "" when the value stands
};
ReadingForDevice PrepareReadingForDevice(const QString& readingText, bool format41);

// The calibration write (BitBtn2): the password and the reading are checked first (a box, and
// nothing sent, when they do not hold); then, with the line held, the administrator password,
// the calibration password, the reading (extended parameter 75 first, classic 0x4B when the
// device does not take that) and the result read. Every failure after that is told in a box,
// the result too. nullopt when the input was refused.
std::optional<GuardedOutcome> RunCalibrationWrite(int addr, const QString& passwordText, const QString& readingText,
                                                  bool format41);

// The sibling model's calibration (BitBtn4): the password alone, then the result read.
std::optional<GuardedOutcome> RunSiblingCalibration(int addr, const QString& passwordText);
