#pragma once
// Writes under the calibration password, free of any window: the three-frame exchange that
// changes the calibration password itself (password, new value, result read, each frame
// built here), and the write of a value edited in the calibration list (password, the value
// by the command functions, result read). The line is held from the first frame to the last
// reply; boxes come once it is free.

#include <cstddef>
#include <cstdint>
#include <functional>

#include <QString>

#include "workbench/calibration/passwordguard.h"

// The terminal headings of the three stages.
extern const QString kThreeStageHeading1;
extern const QString kThreeStageHeading2;
extern const QString kThreeStageHeading3;

// At TxBuffer[position]: `code` and its 7-bit complement, then for `n` from 1 to 9 the `n`
// decimal digits of `value` from the 10^(n-1) digit down, each as ASCII followed by its
// complement (for `n` of 0 or of 10 and more only the code pair). `position` advances past
// what was written. False, with nothing written, when `value` is not below 10^n or the field
// would not fit the buffer.
bool AppendDigitField(uint8_t code, uint8_t n, uint32_t value, int& position);

// The frames of the exchange in TxBuffer, for post `addr` (1 to 255): a write 'O' with the
// digit field of `code` (stages 1 and 2), and the read 'N' of 0x4A (stage 3, 11 bytes).
// Each returns its length, 0 when it cannot be made.
size_t BuildThreeStageWriteFrame(int addr, uint8_t code, int ndigits, uint32_t value);
size_t BuildThreeStageReadFrame(int addr);

// The three-stage write of `value` (`ndigits` digits) to classic parameter `code`, codes 0x30
// to 0x5D. With the line held: `before` (the administrator password), the supported-parameter
// request into CalibParamBitmap (cleared before it, so a silent post keeps no other post's
// marks), the support test of `supportCode`, then the three stages. Every outcome is shown in
// the calibration status line; a refusal by the device also by the box of its reason. A line
// found gone ends the write at that step with message 23 there.
struct ThreeStageWrite {
    int addr = 0;            // the calibration window's post address
    uint8_t code = 0;        // the parameter of stage 2
    uint32_t value = 0;
    int ndigits = 0;
    int password = 0;        // the current calibration password, 0 to 9999 (stage 1)
    int supportCode = 0x4B;  // the device must list it: the calibration list's first code
    std::function<GuardedStep()> before;
};
// 1 written and confirmed, 2 not supported (message 43, no stage sent), 0 any other failure.
// A value that does not fit its digits is refused with message 38 before anything is sent.
int WriteParamThreeStage(const ThreeStageWrite& write);

// The password change (SpeedButton1): the current password from `passwordText` (0 to 9999,
// checked before anything is sent), the new one asked in the input box that starts with the
// current text. A missing password shows message 164, a wrong one or a cancelled box 168, in
// the calibration status line; then the administrator password and the three-stage write of
// the new password to 0x4A. Returns WriteParamThreeStage's result, -1 when nothing was sent.
int ChangeCalibPassword(int addr, const QString& passwordText, int supportCode = 0x4B);

// The write of an edited list value under the calibration password: the administrator
// password, the calibration password, the value (codes outside 0x30 to 0x8B by the text
// protocol, classic codes as a whole number of as many digits as the text has characters), the
// result read. The password is checked before anything is sent ("Не введён пароль!" or message
// 168 in a box). True only when the device confirmed with result code 0; the result's text is
// shown in the calibration status line.
bool WriteCalibParamWithPassword(int addr, const QString& passwordText, int code, const QString& text);
