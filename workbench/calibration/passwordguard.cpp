/*
 * Parses the calibration password and runs one password-guarded operation. RunPasswordGuarded
 * takes the line, then goes through the optional `before` step, the purge, the password write, the
 * caller's request and the result read, in that order. The first step that fails records its stage
 * and the report it left. The report runs only after the line guard is released, and if the watch
 * saw the line lost, the line's failure is told instead. Empty callbacks of GuardedOperation fall
 * back to SendCmd, ReadParamBin and plain boxes.
 */
#include "workbench/calibration/passwordguard.h"

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/linkui.h"
#include "link/messages.h"
#include "link/resultids.h"
#include "platform/numbertext.h"
#include "platform/prompt.h"

namespace {

// The same parameter takes the password in and gives the result code back.
constexpr uint8_t kCalibPasswordParam = 0x4A;
constexpr int kPasswordDigits = 4;
constexpr int kMaxPassword = 9999;

void PlainBox(const QString& text)
{
    // An empty `passwordFailedText` or `resultFailedText` therefore shows no box at all.
    if (!text.isEmpty())
        Prompts().message(text, Prompt::Kind::Plain);
}

}  // namespace

std::optional<int> ParseCalibPassword(const QString& text)
{
    // A number above 9999, or any text that is not a whole number, gives nullopt.
    const std::optional<int64_t> value = ReadWholeNumber(text, {NumberBlanks::Any, false, 0, kMaxPassword});
    if (!value)
        return std::nullopt;
    return static_cast<int>(*value);
}

QString UnknownResultCodeText(uint64_t code)
{
    return QStringLiteral("Неизвестный код ошибки ") + QString::number(code);
}

GuardedStep GuardedStep::FailedWithBox(const QString& text)
{
    // The text is captured by value, so the report can run after the caller's string is gone.
    return Failed([text] { PlainBox(text); });
}

GuardedOutcome RunPasswordGuarded(const GuardedOperation& op)
{
    GuardedOutcome out;
    std::function<void()> report;
    {
        // Pending events go through before the guard, which may wait for the line.
        LinkUiSide().ProcessEvents();
        PortBusyGuard line(PortBusyGuard::Mode::Wait);
        if (!line) {
            // An exchange of this very thread is still running below us: nothing goes, and the
            // operator is told so.
            if (op.lineRefused)
                op.lineRefused();
            else
                ShowLinkBox(LineRefusedText(), false);
            // `out.stage` stays LineHeld: nothing was sent.
            return out;
        }

        // Every step after a lost line would fail alike and tell another cause: the run ends at
        // the step that met it, and the line's failure is told instead of that step's report.
        const LineLossWatch watch;
        // Records where the run ended and what to show. A line loss seen by the watch replaces the
        // step's report, even when that report is empty.
        auto stop = [&](GuardedStage stage, std::function<void()> r) {
            out.stage = stage;
            report = std::move(r);
            if (watch.lost())
                report = op.lineLost ? op.lineLost : [] { ShowMessageBox(kResultWriteError, QString()); };
        };
        // Runs once; each `break` jumps to the end with the guard still held, and the guard goes
        // at the closing brace.
        do {
            if (op.before) {
                GuardedStep s = op.before();
                // A step that succeeded but found the line gone also ends the run here.
                if (!s.ok || watch.lost()) {
                    stop(GuardedStage::Before, std::move(s.report));
                    break;
                }
            }
            PurgePort();
            const bool written = op.writePassword
                                     ? op.writePassword()
                                     : SendCmd(op.addr, 'O', kCalibPasswordParam, kPasswordDigits, op.password) ==
                                           kResultAccepted;
            // No separate loss test is needed here: `stop` itself swaps in the line's failure.
            if (!written) {
                stop(GuardedStage::Password, [t = op.passwordFailedText] { PlainBox(t); });
                break;
            }
            if (op.request) {
                GuardedStep s = op.request();
                if (!s.ok || watch.lost()) {
                    stop(GuardedStage::Request, std::move(s.report));
                    break;
                }
            }
            uint64_t code = 0;
            bool read = false;
            if (op.readResult) {
                read = op.readResult(code);
            } else {
                uint8_t digits = 0;
                // `digits` is read and not used; only a kResultRead outcome counts as read.
                read = ReadParamBin(op.addr, kCalibPasswordParam, code, digits, true) == kResultRead;
            }
            if (!read) {
                stop(GuardedStage::Result, [t = op.resultFailedText] { PlainBox(t); });
                break;
            }
            // Done is recorded for any code read, nonzero included; `confirmed()` keeps only code
            // 0.
            out.stage = GuardedStage::Done;
            out.code = code;
            // The text is built while the line is still held; only showing it waits.
            const QString text = op.resultText ? op.resultText(code) : UnknownResultCodeText(code);
            report = [text, code, show = op.showResult] {
                if (show)
                    show(text, code);
                else
                    PlainBox(text);
            };
        } while (false);
    }  // the line is free before anything is shown
    // The guard has gone by now, so a box cannot hold up the line.
    if (report)
        report();
    return out;
}
