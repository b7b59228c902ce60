#pragma once
// The group " Задание дозы ": the dispenser and console addresses, the dose with its unit and
// full-tank choice, the injection volume, and the command buttons, whose clicks the page
// handles. The group checks the dose as it is typed and switches the console fields.

#include <QSpinBox>
#include <QWidget>

#include "dispensing/dosecommands.h"
#include "dispensing/statusdecode.h"

class QPushButton;
class Ui_DoseGroup;

// "Адрес установки". Its bound moves with the console switch, but an address already set above
// the bound stays, so the commands keep going to the post shown; the first step from there
// lands on the bound.
class DispenserAddressSpin : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    void setBound(int bound);
    void stepBy(int steps) override;

private:
    int bound_ = 0;
};

class DoseGroup : public QWidget {
    Q_OBJECT
public:
    explicit DoseGroup(QWidget* parent = nullptr);
    ~DoseGroup() override;

    // What the operator set, the dose read under the display format in force.
    DoseEntry entry() const;
    int dispenserAddress() const;  // CSpinEdit2
    bool consoleOn() const;        // CheckBox3
    int consoleAddress() const;    // CSpinEdit3
    bool massUnit() const;         // rbMass

    // The dose buttons as a state sets them; "Запустить налив" on its own.
    void setDoseButtons(const DoseButtons& buttons);
    void setStartEnabled(bool enabled);
    // The unit choice, the full-tank box and the dispenser address follow "Задать дозу".
    void followDoseButton();

    QPushButton* button(const char* name) const;  // "BitBtn4", "BitBtn13", ...

    // The dose field's check as it is typed: a refused text is reported and emptied.
    void Edit8Change();
    // The console fields follow the console switch; the dispenser address is bounded by it
    // and keeps its value.
    void CheckBox3Click();

private:
    Ui_DoseGroup* ui;
};
