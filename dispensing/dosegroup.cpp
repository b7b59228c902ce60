/*
 * The dose group as a widget over its form. The constructor fits character filters to the dose and
 * injection fields, makes the dispenser address arrow-only, and wires the dose text and console
 * switch to their handlers. It then runs the switch handler once, so the console fields and the
 * address bound match the form's starting check. The getters read the form's widgets directly.
 * Outside code sets the buttons with setDoseButtons or setStartEnabled, and calls followDoseButton
 * afterwards so the dependent fields copy the dose button's state.
 */
#include "dispensing/dosegroup.h"

#include <algorithm>

#include <QLineEdit>

#include "dispensing/digits.h"
#include "platform/keyfilter.h"
#include "platform/prompt.h"
#include "platform/safeapplication.h"

#include "ui_dosegroup.h"

// Example: value 20 and bound 15 leave the maximum at 20 with bound_ 15, while value 10 and bound
// 15 set the maximum to 15.
void DispenserAddressSpin::setBound(int bound)
{
    bound_ = bound;
    // A narrower range would bring the value down to it: the range stretches to keep it.
    setMaximum(std::max(bound, value()));
}

void DispenserAddressSpin::stepBy(int steps)
{
    // From 20 with bound 15, lowering the maximum clamps the value to 15 and the step itself is
    // dropped, whichever direction it went.
    if (value() > bound_) {
        setMaximum(bound_);  // lands on the bound
        return;
    }
    // Here the maximum already equals the bound, so ordinary steps stay inside it.
    QSpinBox::stepBy(steps);
}

DoseGroup::DoseGroup(QWidget* parent) : QWidget(parent), ui(new Ui_DoseGroup)
{
    ui->setupUi(this);
    InstallCharFilter(ui->Edit8, NumberFieldCharAllowed);
    InstallCharFilter(ui->eInjection, NumberFieldCharAllowed);
    // The dispenser address moves by its arrows only.
    if (auto* edit = ui->CSpinEdit2->findChild<QLineEdit*>())
        edit->setReadOnly(true);
    connect(ui->Edit8, &QLineEdit::textChanged, this, GuardedSlot([this](const QString&) { Edit8Change(); }));
    connect(ui->CheckBox3, &QCheckBox::toggled, this, GuardedSlot([this](bool) { CheckBox3Click(); }));
    // Without this call the console fields and the address bound would keep the form's defaults
    // until the first toggle.
    CheckBox3Click();
}

// The form object is owned here and freed with the group.
DoseGroup::~DoseGroup() { delete ui; }

DoseEntry DoseGroup::entry() const
{
    DoseEntry e;
    e.doseText = ui->Edit8->text();
    e.fullTank = ui->CheckBox1->isChecked();
    e.massUnit = ui->rbMass->isChecked();
    e.consoleOn = ui->CheckBox3->isChecked();
    e.consoleAddress = ui->CSpinEdit3->value();
    e.consolePost = ui->CSpinEdit4->value();
    e.injectionText = ui->eInjection->text();
    e.formatIndex = FormatIndex();
    return e;
}

int DoseGroup::dispenserAddress() const { return ui->CSpinEdit2->value(); }
bool DoseGroup::consoleOn() const { return ui->CheckBox3->isChecked(); }
int DoseGroup::consoleAddress() const { return ui->CSpinEdit3->value(); }
bool DoseGroup::massUnit() const { return ui->rbMass->isChecked(); }

void DoseGroup::setDoseButtons(const DoseButtons& buttons)
{
    ui->BitBtn4->setEnabled(buttons.dose);
    ui->BitBtn7->setEnabled(buttons.abort);
    ui->BitBtn8->setEnabled(buttons.resume);
    ui->BitBtn6->setEnabled(buttons.finish);
}

void DoseGroup::setStartEnabled(bool enabled) { ui->BitBtn13->setEnabled(enabled); }

void DoseGroup::followDoseButton()
{
    // Copies the dose button's state at the moment of the call, so this must run after
    // setDoseButtons.
    const bool on = ui->BitBtn4->isEnabled();
    for (QWidget* w : {static_cast<QWidget*>(ui->rbLitres), static_cast<QWidget*>(ui->rbMass),
                       static_cast<QWidget*>(ui->CheckBox1), static_cast<QWidget*>(ui->CSpinEdit2)})
        w->setEnabled(on);
}

// Looks up any descendant by object name and returns null when none carries that name.
QPushButton* DoseGroup::button(const char* name) const { return findChild<QPushButton*>(QLatin1String(name)); }

void DoseGroup::Edit8Change()
{
    const QString refusal = DoseTextRefusal(ui->Edit8->text(), FormatIndex());
    // An empty refusal means the text is accepted.
    if (refusal.isEmpty())
        return;
    Prompts().message(refusal, Prompt::Kind::Plain);
    // Clearing fires textChanged again, so this handler runs once more with the empty text.
    ui->Edit8->clear();
}

void DoseGroup::CheckBox3Click()
{
    const bool on = ui->CheckBox3->isChecked();
    ui->CSpinEdit3->setEnabled(on);
    ui->CSpinEdit4->setEnabled(on);
    // setBound keeps an address already above the new bound until it is next stepped.
    ui->CSpinEdit2->setBound(DispenserAddressMaximum(on));
}
