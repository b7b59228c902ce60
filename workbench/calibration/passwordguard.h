#pragma once
// Operations under the device's calibration access password (classic parameter 0x4A): the
// password is written first, the guarded request follows, and 0x4A is read back, now holding
// the result code of the request. The line is held (PortBusy) from the first frame to the last
// reply, so nothing can come between the three; it is let go before any box is shown.
//
// Every caller brings its own request, its own texts and its own result table; the frames of
// the password write and of the result read can be replaced as well (the password change
// builds its own).

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>

// The calibration password as typed: blanks around it are ignored, then only decimal digits
// for a number from 0 to 9999 (the device takes four digits). nullopt for anything else, empty
// text included; each caller refuses it with its own message before anything is sent.
std::optional<int> ParseCalibPassword(const QString& text);

// The last row of every result table: "Неизвестный код ошибки " and the code in decimal.
QString UnknownResultCodeText(uint64_t code);

// What one step of the operation came to. A failed step may leave a report (a box, as a rule)
// that runs once the line has been let go.
struct GuardedStep {
    bool ok = true;
    std::function<void()> report;

    static GuardedStep Done() { return {}; }
    static GuardedStep Failed(std::function<void()> report = {}) { return {false, std::move(report)}; }
    // Failed, reported by a plain message box with `text` (nothing when it is empty).
    static GuardedStep FailedWithBox(const QString& text);
};

struct GuardedOperation {
    int addr = 0;      // post address 1 to 255
    int password = 0;  // 0 to 9999 (ParseCalibPassword)

    // Runs once the line is held, before the queues are purged and the password written (the
    // calibration window sends its administrator password here). Empty: nothing.
    std::function<GuardedStep()> before;
    // The password write. Empty: SendCmd(addr, 'O', 0x4A, 4, password), written when 141.
    std::function<bool()> writePassword;
    // The plain box when the password was not written (empty: none; the link has already put
    // its reason in the status bar).
    QString passwordFailedText;
    // The guarded request itself.
    std::function<GuardedStep()> request;
    // The result read. Empty: ReadParamBin(addr, 0x4A, ..., show errors), read when 48.
    std::function<bool(uint64_t& code)> readResult;
    // The plain box when the result could not be read (empty: none).
    QString resultFailedText;
    // The caller's result table: the text of a result code.
    std::function<QString(uint64_t code)> resultText;
    // How the result is shown, once the line is free. Empty: a plain box with the text.
    std::function<void(const QString& text, uint64_t code)> showResult;
    // How it is told that the line could not be had (stage LineHeld). Empty: a plain box,
    // shown once the exchange below that holds the line lets it go.
    std::function<void()> lineRefused;
    // How the line's failure is told when a transfer of the run found the line gone: the run
    // ends at that step and this takes the place of the step's own report (no refusal, no
    // result). Empty: the warning box of message 23, as the link's own boxes are.
    std::function<void()> lineLost;
};

enum class GuardedStage {
    LineHeld,  // the line is held by an exchange this very thread is running: nothing was sent,
               // and that was told (`lineRefused`)
    Before,    // stopped at `before`
    Password,  // the password was not written
    Request,   // the request failed
    Result,    // the result code could not be read
    Done,      // the result code was read and shown
};

struct GuardedOutcome {
    GuardedStage stage = GuardedStage::LineHeld;
    uint64_t code = 0;  // the result code, when stage is Done
    bool confirmed() const { return stage == GuardedStage::Done && code == 0; }
};

// Runs the operation on the window thread: lets pending events through, waits for the line
// (events keep flowing), holds it through `before`, the purge, the password, the request and
// the result read, then lets it go and shows what the step that ended the run left to show, or
// the line's failure when that step found the line gone.
GuardedOutcome RunPasswordGuarded(const GuardedOperation& op);
