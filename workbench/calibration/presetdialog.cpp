/*
 * Presets a litre or kilogram totalizer under the calibration password. RunTotalizerPreset checks
 * the typed password and value. It then gives RunPasswordGuarded a request that sends the '6'
 * frame and reads its one-byte answer through SendTotalizerPreset, with PresetResultText as the
 * result table. TfSetTotalizers is the dialog around it: it takes the post address from the page
 * it was opened from, runs the preset on Button1 and clears the password whenever it is hidden.
 */
#include "workbench/calibration/presetdialog.h"

#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>

#include "link/deviceport.h"
#include "link/frame.h"
#include "link/idcommands.h"
#include "link/messages.h"
#include "platform/numbertext.h"
#include "platform/prompt.h"
#include "platform/safeapplication.h"
#include "workbench/longrun.h"

#include "ui_presetdialog.h"

namespace {

constexpr uint8_t kPresetCommand = '6';
// 10^8, the split between the low and high digits of the value.
constexpr uint32_t kLowPart = 100000000;  // the frame's eight low digits
// Addresses above this keep the spin box's current value (PresetDialogAddress).
constexpr int kMaxDialogAddress = 225;

const QString kNoPassword = QStringLiteral("Не введен пароль");
const QString kBadInput = QStringLiteral("Введены некорректные данные");
const QString kPasswordNotWritten = QStringLiteral("Ошибка при записи пароля.\nПредустановка НЕ произведена");
const QString kResultNotRead = QStringLiteral("Ошибка при чтении подтверждения парольной операции");

}  // namespace

std::optional<uint32_t> ParsePresetValue(const QString& text)
{
    // The largest value, 4294967295, has 42 as its high part, so the two high digits always
    // suffice.
    const std::optional<int64_t> value = ReadWholeNumber(text, {NumberBlanks::Any, false, 0, UINT32_MAX});
    if (!value)
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

size_t BuildTotalizerPresetFrame(int addr, int type, uint32_t value)
{
    // Any other type gives length 0.
    if (type != kLitreTotalizer && type != kKilogramTotalizer)
        return 0;
    FrameBuilder f(TxBuffer, kPortBufferSize);
    f.start(addr, kPresetCommand);
    f.payload(static_cast<uint8_t>('0' + type));
    // For value 1234567890, 34567890 goes as eight digits, then 12 as two. A value of 5000 carries
    // only the eight-digit field.
    f.digits(value % kLowPart, 8);
    // A value of more than eight digits carries its two high digits after the low ones.
    if (value >= kLowPart)
        f.digits(value / kLowPart, 2);
    return f.finish();
}

bool SendTotalizerPreset(int addr, int type, uint32_t value, int* failure)
{
    // With a `failure` pointer the message id is stored for the caller to show later; without one
    // it is boxed at once. Either way the send reports false.
    auto fail = [failure](int id) {
        if (failure)
            *failure = id;
        else
            ShowMessageBox(id, QString());
        return false;
    };
    // Cleared first, so a success leaves 0.
    if (failure)
        *failure = 0;
    const size_t length = BuildTotalizerPresetFrame(addr, type, value);
    PurgePort();
    // Any nonzero result of SendFrame is itself the message id of the failure.
    if (const int r = SendFrame(length))
        return fail(r);
    ReceiveBytes(1, 0);
    // No byte received within the wait: no answer.
    if (BytesDone.load() == 0)
        return fail(kResultNoAnswer);
    // A DEL first byte is followed by one more read, and that byte, again in RxBuffer[0], is taken
    // as the answer.
    if (RxBuffer[0] == ctl::DEL) {
        ReceiveBytes(1, 0);
        if (BytesDone.load() == 0)
            return fail(kResultReadError);
    }
    switch (RxBuffer[0]) {
    case ctl::ACK:
        return true;
    case ctl::CAN:
        return fail(kResultRefused);
    // Any byte other than ACK or CAN is a failure.
    default:
        return fail(102);
    }
}

QString PresetResultText(int type, uint64_t code)
{
    switch (code) {
    // Code 0 is the success text for the totalizer type that was preset.
    case 0:
        return type == kKilogramTotalizer
                   ? QStringLiteral("Предустановка килограммового суммарника успешно произведена")
                   : QStringLiteral("Предустановка литрового суммарника успешно произведена");
    case 1:
        return QStringLiteral("Ошибка без указания причины");
    case 2:
        return QStringLiteral("Неверный пароль");
    default:
        return UnknownResultCodeText(code);
    }
}

std::optional<GuardedOutcome> RunTotalizerPreset(int addr, const QString& passwordText, int typeIndex,
                                                 const QString& valueText)
{
    // A password of blanks only counts as missing, not as wrong.
    if (passwordText.trimmed().isEmpty()) {
        Prompts().message(kNoPassword, Prompt::Kind::Plain);
        return std::nullopt;
    }
    const std::optional<int> password = ParseCalibPassword(passwordText);
    const std::optional<uint32_t> value = ParsePresetValue(valueText);
    // A bad password or a bad value gets the same box, and nothing is sent.
    if (!password || !value) {
        Prompts().message(kBadInput, Prompt::Kind::Plain);
        return std::nullopt;
    }
    // Index 0 is the litre totalizer; every other index is the kilogram one.
    const int type = typeIndex == 0 ? kLitreTotalizer : kKilogramTotalizer;

    GuardedOperation op;
    op.addr = addr;
    op.password = *password;
    op.passwordFailedText = kPasswordNotWritten;
    // The failure id travels in the report, so its box comes only after the line is free.
    op.request = [addr, type, v = *value] {
        int failure = 0;
        if (SendTotalizerPreset(addr, type, v, &failure))
            return GuardedStep::Done();
        return GuardedStep::Failed([failure] { ShowMessageBox(failure, QString()); });
    };
    op.resultFailedText = kResultNotRead;
    op.resultText = [type](uint64_t code) { return PresetResultText(type, code); };
    // No `before` step: the default password write and result read are used.
    return RunPasswordGuarded(op);
}

int PresetDialogAddress(int page, int current, const PresetAddressSources& sources)
{
    switch (page) {
    case 0: {
        // Page 0 uses the post selected in the list. A missing or unparsable address keeps the
        // current one.
        const std::optional<QString> text =
            sources.selectedPostAddress ? sources.selectedPostAddress() : std::optional<QString>();
        if (!text)
            return current;
        const int addr = ParseNetAddress(*text);
        if (addr < 0)
            return current;
        // Posts are set up from 1 to 225 only: a larger address would be cut to another post's.
        if (addr > kMaxDialogAddress) {
            ShowStatusMessage(29);
            return current;
        }
        return addr;
    }
    case 1:
        // Pages 1 and up ask their hooks; an empty hook keeps the current address.
        return sources.parameterPageAddress ? sources.parameterPageAddress() : current;
    default:
        return sources.dispensingPageAddress ? sources.dispensingPageAddress() : current;
    }
}

TfSetTotalizers::TfSetTotalizers(QWidget* parent) : QDialog(parent), ui(new Ui::TfSetTotalizers)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The style's own bullet differs between styles; the program shows "*".
    ui->ePass->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    // The address is chosen with the arrows only: its text takes no typing, deleting or pasting.
    if (QLineEdit* edit = ui->seAddr->findChild<QLineEdit*>()) {
        edit->setReadOnly(true);
        edit->setContextMenuPolicy(Qt::NoContextMenu);
    }
    connect(ui->Button1, &QPushButton::clicked, this, GuardedSlot([this](bool) { Button1Click(); }));
    // A long run of any window holds off the preset.
    FollowLongRunsWithWidgets(this, {ui->Button1});
    // The size is fixed after setup, from the laid-out size hint.
    setFixedSize(sizeHint());
}

TfSetTotalizers::~TfSetTotalizers() { delete ui; }

void TfSetTotalizers::TakeAddress(int page)
{
    const int current = ui->seAddr->value();
    const int addr = PresetDialogAddress(page, current, hooks);
    // The spin box is set only when the address changes.
    if (addr != current)
        ui->seAddr->setValue(addr);
}

void TfSetTotalizers::aSetTotalsExecute(int page)
{
    TakeAddress(page);
    // Modal: this returns once the dialog is closed.
    exec();
}

void TfSetTotalizers::Button1Click()
{
    // A click that arrives while the preset waits for the line is not a second preset.
    if (running_)
        return;
    // The rollback puts `running_` back to false however the preset returns.
    const QScopedValueRollback<bool> running(running_, true);
    RunTotalizerPreset(ui->seAddr->value(), ui->ePass->text(), ui->rgTypeLitre->isChecked() ? 0 : 1,
                       ui->eValue->text());
}

void TfSetTotalizers::FormClose() { ui->ePass->clear(); }

void TfSetTotalizers::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        // Esc closes the dialog, and the hide that follows clears the password.
        close();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TfSetTotalizers::hideEvent(QHideEvent* e)
{
    // Runs on every hide, so the password is not kept until the next opening.
    Guarded([this] { FormClose(); });
    QDialog::hideEvent(e);
}
