/*
 * Holds the rules and widgets of the post dialog's address field, and the dialog that returns an
 * address and a working mode. The spin box accepts up to three typed digits while its arrows stay
 * within 1 to 225. Each text change passes through CorrectedAddressText, and the write button
 * checks the text again with CheckAddressForWrite before it requires a mode. Edit fills the
 * fields, resets the results and runs the dialog modally, after which address() and mode() hold
 * what the write accepted. Enter in the address field writes on key release, and Esc cancels.
 */
#include "workbench/identification/postdialog.h"

#include <climits>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "platform/keyfilter.h"
#include "platform/numbertext.h"
#include "platform/safeapplication.h"
#include "ui_postdialog.h"

namespace {
// The field takes three digits, so 300 can be typed and turned into 225.
constexpr int kTypedMax = 999;

// The field's text as a number: any int, with a sign and blanks around it.
std::optional<int64_t> AddressNumber(const QString& text)
{
    // Range checks are left to the callers, which each apply their own limits.
    return ReadWholeNumber(text, {NumberBlanks::Ascii, true, INT_MIN, INT_MAX});
}
}  // namespace

std::optional<QString> CorrectedAddressText(const QString& text, int current)
{
    if (text.isEmpty())
        return std::nullopt;
    const std::optional<int64_t> value = AddressNumber(text);
    // A text that does not parse is replaced with the spin box's current value as text.
    if (!value)
        return QString::number(current);
    // Example: typing 300 gives 225, while 0 passes here and is stopped only at the write.
    if (*value < 0 || *value > kPostAddressMax)
        return QString::number(kPostAddressMax);
    return std::nullopt;
}

AddressForWrite CheckAddressForWrite(const QString& text)
{
    const std::optional<int64_t> value = AddressNumber(text);
    if (!value)
        return AddressForWrite::Restore;
    // A 0, which the change rule lets stand, is ignored here, so the dialog stays open with 0 in
    // the field.
    if (*value < kPostAddressMin || *value > kPostAddressMax)
        return AddressForWrite::Ignore;
    return AddressForWrite::Accept;
}

bool AddressCharAllowed(QChar c)
{
    const ushort u = c.unicode();
    // 8 is the Backspace character code, and every other character, signs included, is refused.
    return (u >= '0' && u <= '9') || u == 8;
}

PostAddressSpinBox::PostAddressSpinBox(QWidget* parent) : QSpinBox(parent)
{
    // The range up to 999 lets any three digits be typed, and the change handler then pulls the
    // number back to 225.
    setRange(0, kTypedMax);
    setValue(kPostAddressMin);
}

void PostAddressSpinBox::stepBy(int steps)
{
    // The arrows clamp to 1..225 rather than to the wider typing range, so 225 plus one step stays
    // 225.
    setValue(qBound(kPostAddressMin, value() + steps, kPostAddressMax));
    selectAll();
}

QAbstractSpinBox::StepEnabled PostAddressSpinBox::stepEnabled() const
{
    StepEnabled e = StepNone;
    // The arrows are greyed at the ends of 1..225, not at the ends of the typing range 0..999.
    if (value() < kPostAddressMax)
        e |= StepUpEnabled;
    if (value() > kPostAddressMin)
        e |= StepDownEnabled;
    return e;
}

TForm5::TForm5(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui_TForm5>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The ID number is shown, never edited.
    QPalette grey = ui->Edit1->palette();
    // The ID field takes the window's background colour so that it reads as not editable.
    grey.setColor(QPalette::Base, palette().color(QPalette::Window));
    ui->Edit1->setPalette(grey);

    // Refused keys beep and are dropped before the spin box sees them.
    InstallCharFilter(ui->CSpinEdit1, [](QChar c) {
        if (AddressCharAllowed(c))
            return true;
        QApplication::beep();
        return false;
    });
    ui->CSpinEdit1->installEventFilter(this);
    // The editor's text is watched rather than the spin box value, so corrections apply to every
    // keystroke.
    connect(ui->CSpinEdit1->editor(), &QLineEdit::textChanged, this,
            GuardedSlot([this](const QString& text) { CSpinEdit1Change(text); }));
    connect(ui->BitBtn1, &QPushButton::clicked, this, GuardedSlot([this](bool) { BitBtn1Click(); }));
    connect(ui->BitBtn2, &QPushButton::clicked, this, GuardedSlot([this](bool) { BitBtn2Click(); }));
}

TForm5::~TForm5() = default;

bool TForm5::Edit(const QString& idText, int address, int mode)
{
    ui->Edit1->setText(idText);
    // The incoming address is clamped, so an address of 0 shows as 1.
    ui->CSpinEdit1->setValue(qBound(kPostAddressMin, address, kPostAddressMax));
    // -1 leaves no mode chosen, which the write button later refuses by moving focus to the list.
    ui->ComboBox1->setCurrentIndex(mode >= 0 && mode < ui->ComboBox1->count() ? mode : -1);
    // The results are reset before exec, so a cancel leaves address 0 and mode -1.
    address_ = 0;
    mode_ = -1;
    return exec() == QDialog::Accepted;
}

void TForm5::BitBtn1Click() { reject(); }

void TForm5::BitBtn2Click()
{
    const QString text = ui->CSpinEdit1->editor()->text();
    switch (CheckAddressForWrite(text)) {
    case AddressForWrite::Ignore:
        return;
    case AddressForWrite::Restore:
        // The editor is rewritten from the spin box's last interpreted value.
        ui->CSpinEdit1->editor()->setText(QString::number(ui->CSpinEdit1->value()));
        return;
    case AddressForWrite::Accept:
        break;
    }
    // Without a working mode there is nothing to write: the choice is asked for.
    if (ui->ComboBox1->currentIndex() < 0) {
        ui->ComboBox1->setFocus();
        return;
    }
    // The text is read rather than value(), so the address is exactly what is shown. Accept means
    // the text parsed, so the fallback 0 is not taken.
    address_ = static_cast<int>(AddressNumber(text).value_or(0));
    mode_ = ui->ComboBox1->currentIndex();
    accept();
}

void TForm5::CSpinEdit1Change(const QString& text)
{
    const std::optional<QString> corrected = CorrectedAddressText(text, ui->CSpinEdit1->value());
    // Nothing is done when there is no correction, or when the correction matches the text already
    // shown.
    if (!corrected || *corrected == text)
        return;
    ui->CSpinEdit1->editor()->setText(*corrected);
    // interpretText makes the spin box value follow the corrected text, so value() and a later
    // Restore both see it.
    ui->CSpinEdit1->interpretText();
}

void TForm5::FormShow()
{
    ui->CSpinEdit1->setFocus();
    ui->CSpinEdit1->selectAll();
}

void TForm5::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The base show runs first, then focus goes to the address with its text selected, so typing
    // replaces it.
    Guarded([this] { FormShow(); });
}

void TForm5::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Esc goes through the cancel handler instead of QDialog's default handling.
        Guarded([this] { BitBtn1Click(); });
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TForm5::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->CSpinEdit1 && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter writes once the key is let go, from the write button as if it was clicked.
            if (event->type() == QEvent::KeyRelease && !key->isAutoRepeat()) {
                // Focus moves to the write button first, as it would on a click, before the write
                // runs.
                ui->BitBtn2->setFocus();
                Guarded([this] { BitBtn2Click(); });
            }
            // Both press and release of Enter are consumed, so the key never reaches the dialog.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
