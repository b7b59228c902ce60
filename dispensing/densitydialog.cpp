/*
 * Sets up the density meter: its type, address and port, opening or closing the port and its line
 * settings. The constructor wires the controls, picks "Отсутствует" and collapses the settings
 * half. FormShow stops the density tick and lists the ports. bbOpenPortClick opens or closes the
 * port, and runMeterCall keeps the dialog inert while an exchange with the meter runs. done stores
 * the tick settings, restarts the tick unless no meter is chosen, and turns the result into
 * Accepted only when the port is open or the type is "Отсутствует".
 */
#include "dispensing/densitydialog.h"

#include <utility>
#include <vector>

#include <QButtonGroup>
#include <QLineEdit>
#include <QPointer>

#include "dispensing/densitymeter.h"
#include "dispensing/densityport.h"
#include "dispensing/densitysupply.h"
#include "link/linesettingsform.h"
#include "link/linkui.h"
#include "link/messages.h"
#include "link/portsettings.h"
#include "platform/prompt.h"
#include "platform/safeapplication.h"
#include "ui_densitydialog.h"

namespace {

constexpr int kMsgSettings = 0;   // "Настройки"
constexpr int kMsgOpen = 1;       // "Открыть"
constexpr int kMsgClose = 2;      // "Закрыть"
constexpr int kMsgOpenFailed = 3; // "Не удалось открыть порт"

// Upper bounds for the address spin box, set by RadioGroup1Click for each meter type.
constexpr int kPlot3MMaxAddress = 247;
constexpr int kMicroMotionMaxAddress = 255;

// For these types no port is opened: the open button only flips its label and openTag_.
bool MeterlessType(int type) { return type == kMeterNone || type == kMeterEmulator; }

}  // namespace

TForm7::TForm7(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui_TForm7>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint);

    types_ = new QButtonGroup(this);
    types_->setExclusive(true);
    types_->addButton(ui->rbPlot3M, kMeterPlot3M);
    types_->addButton(ui->rbMicroMotion, kMeterMicroMotion);
    types_->addButton(ui->rbNone, kMeterNone);
    types_->addButton(ui->rbEmulator, kMeterEmulator);
    // Kept before any other handler of these controls runs.
    connect(types_, &QButtonGroup::idToggled, this, [this] { keepTickSettings(); });
    connect(ui->chAbort, &QCheckBox::toggled, this, [this] { keepTickSettings(); });
    connect(ui->seAbort, qOverload<int>(&QSpinBox::valueChanged), this, [this] { keepTickSettings(); });
    // Called once here so that tickSettings_ holds the initial state before any control changes.
    keepTickSettings();

    // The error count changes only by its arrows.
    if (auto* edit = ui->seAbort->findChild<QLineEdit*>())
        edit->setReadOnly(true);
    settingsForm_ = std::make_unique<LineSettingsForm>(ui->lowerHalf);

    connect(ui->bbOpenPort, &QPushButton::clicked, this, Handler([this] { bbOpenPortClick(); }));
    connect(ui->bbSettings, &QPushButton::clicked, this, Handler([this] { bbSettingsClick(); }));
    connect(ui->bbDefault, &QPushButton::clicked, this, Handler([this] { bbDefaultClick(); }));
    connect(ui->bbOK, &QPushButton::clicked, this, Handler([this] { bbOKClick(); }));
    // An exclusive group signals twice on a switch, once for the old button unchecked and once for
    // the new one checked; only the checked one reaches RadioGroup1Click.
    connect(types_, &QButtonGroup::idToggled, this, GuardedSlot([this](int id, bool checked) {
                if (checked)
                    RadioGroup1Click(id);
            }));
    connect(ui->CSpinEdit1, qOverload<int>(&QSpinBox::valueChanged), this,
            GuardedSlot([this](int value) { CSpinEdit1Change(value); }));
    connect(ui->chAbort, &QCheckBox::toggled, this, Handler([this] { chAbortClick(); }));
    connect(ui->CheckBox1, &QCheckBox::toggled, this, Handler([this] { CheckBox1Click(); }));
    // The lower half's box stores the auto-close choice too, as the upper one does.
    connect(ui->CheckBox2, &QCheckBox::toggled, this, Handler([this] { CheckBox1Click(); }));
    connect(ui->cbPortName, &QComboBox::editTextChanged, this, [this] { updateOpenEnabled(); });

    // FormCreate: the address as stored, "Отсутствует", collapsed.
    ui->CSpinEdit1->setValue(DensityMeterAddress);
    CSpinEdit1Change(ui->CSpinEdit1->value());  // a stored 0 is shown, and used, as 1
    // When this changes the checked button, RadioGroup1Click runs through the connection above,
    // disabling the address and port controls and setting NoDensityMeter.
    ui->rbNone->setChecked(true);
    // With the tag at 1, bbSettingsClick takes its hiding branch, so the window starts collapsed
    // with the tag back at 0.
    settingsTag_ = 1;
    bbSettingsClick();
}

TForm7::~TForm7() = default;

int TForm7::meterType() const { return types_->checkedId(); }

bool TForm7::abortOnLoss() const { return ui->chAbort->isChecked(); }

int TForm7::abortErrorCount() const { return ui->seAbort->value(); }

// Connected before every other handler of these controls, so the snapshot is taken before those
// handlers run.
void TForm7::keepTickSettings() { tickSettings_ = {meterType(), abortOnLoss(), abortErrorCount()}; }

void TForm7::setMeterType(int type)
{
    // A type without a button leaves the choice unchanged.
    if (QAbstractButton* b = types_->button(type))
        b->setChecked(true);
}

void TForm7::prepareForShow()
{
    settingsTag_ = 1;
    bbSettingsClick();
    // Blocked so that showing the stored choice does not go through CheckBox1Click and store it
    // again.
    const QSignalBlocker block(ui->CheckBox1);
    ui->CheckBox1->setChecked(AutoCloseDensityDialog);
}

void TForm7::showEvent(QShowEvent* event)
{
    Guarded([this] { FormShow(); });
    QDialog::showEvent(event);
}

void TForm7::FormShow()
{
    // The tick is off while the dialog is open; done switches it back on.
    if (setDensityTick)
        setDensityTick(false);
    // When the list reports that the open port must close, the click below runs with openTag_ at 1
    // and takes its closing branch.
    const PortSelection sel =
        ShowPortList(ui->cbPortName, ListComPorts(DensityPortName), DensityPortName, openTag_ == 1);
    ui->bbOpenPort->setEnabled(sel.openEnabled);
    if (sel.closePort)
        bbOpenPortClick();
}

void TForm7::updateOpenEnabled()
{
    // A typed path may be opened even when nothing is listed.
    if (openTag_ == 0 && !busy_)
        ui->bbOpenPort->setEnabled(ui->cbPortName->count() > 0 || !ui->cbPortName->currentText().trimmed().isEmpty());
}

void TForm7::runMeterCall(const std::function<void()>& call)
{
    // Everything that could start another exchange or close the dialog is off meanwhile.
    std::vector<std::pair<QPointer<QWidget>, bool>> was;
    // Direct children are enough, because a disabled parent disables its descendants. QPointer
    // lets a widget deleted during the call be skipped.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->isWindow())
            continue;
        was.emplace_back(w, w->isEnabled());
        w->setEnabled(false);
    }
    busy_ = true;
    // The destructor restores the controls and clears busy_ even when RunMeterCall throws.
    struct Restore {
        TForm7* form;
        std::vector<std::pair<QPointer<QWidget>, bool>>& was;
        ~Restore()
        {
            form->busy_ = false;
            for (auto& [w, enabled] : was)
                if (w)
                    w->setEnabled(enabled);
        }
    } restore{this, was};
    RunMeterCall(call);
}

void TForm7::bbOpenPortClick()
{
    // A click can arrive during a meter call, because the call processes events while it waits.
    if (busy_)
        return;
    // Stored before the attempt; an open failure clears it again.
    DensityPortName = ui->cbPortName->currentText().trimmed();
    const int type = meterType();
    if (openTag_ == 0) {
        if (MeterlessType(type)) {
            ui->bbOpenPort->setText(GetMessage(kMsgClose));
            openTag_ = 1;
            ui->RadioGroup1->setEnabled(false);
            if (ui->CheckBox1->isChecked())
                accept();
            return;
        }
        // OpenMeter asks the operator through the first callback and runs its exchanges through
        // runMeterCall.
        MeterOpening r;
        try {
            r = OpenMeter(
                DensityPortName, type, DensityMeterAddress,
                [] { return Prompts().yesNo(kMicroMotionSetupQuestion); },
                [this](const std::function<void()>& call) { runMeterCall(call); });
        } catch (...) {
            // The port was closed under the failure; the controls say so before the box does.
            showPortClosed();
            throw;
        }
        switch (r.outcome) {
        case MeterOpening::Outcome::OpenFailed: {
            showPortClosed();
            DensityPortName.clear();
            QString text = GetMessage(kMsgOpenFailed);
            // For a permission failure the box also names what is needed for the typed port.
            if (r.openError == SerialError::Permission)
                text += QLatin1Char('\n') + PortPermissionText(ui->cbPortName->currentText().trimmed());
            LinkUiSide().ShowMessageBox(text, true);
            return;
        }
        case MeterOpening::Outcome::SetupFailed:
            showPortClosed();
            LinkUiSide().ShowMessageBox(r.text, true);
            return;
        case MeterOpening::Outcome::NoReading:
            showPortClosed();
            ShowMessageBox(kResultNoAnswer, QString());
            return;
        case MeterOpening::Outcome::Opened:
            break;
        }
        // The countdown is set only when aborting on loss is chosen; otherwise it keeps its
        // previous value.
        if (ui->chAbort->isChecked())
            DensityLossCountdown = ui->seAbort->value();
        showPortOpen();
        if (ui->CheckBox1->isChecked())
            accept();
        return;
    }
    // Closing: a meterless type only flips the label, while a real meter closes the port and
    // restores the controls.
    if (MeterlessType(type)) {
        ui->bbOpenPort->setText(GetMessage(kMsgOpen));
        openTag_ = 0;
    } else {
        CloseDensityPort();
        showPortClosed();
    }
    // Both branches leave openTag_ at 0, so the type group is enabled again.
    ui->RadioGroup1->setEnabled(openTag_ == 0);
}

void TForm7::showPortOpen()
{
    ui->CSpinEdit1->setEnabled(false);
    ui->RadioGroup1->setEnabled(false);
    ui->cbPortName->setEnabled(false);
    ui->bbSettings->setEnabled(true);
    ui->bbOpenPort->setText(GetMessage(kMsgClose));
    openTag_ = 1;
}

void TForm7::showPortClosed()
{
    ui->CSpinEdit1->setEnabled(true);
    ui->RadioGroup1->setEnabled(true);
    ui->cbPortName->setEnabled(true);
    ui->bbSettings->setEnabled(false);
    ui->bbOpenPort->setText(GetMessage(kMsgOpen));
    openTag_ = 0;
    // Must come last: it acts only once openTag_ is 0.
    updateOpenEnabled();
}

void TForm7::RadioGroup1Click(int type)
{
    const bool on = !MeterlessType(type);
    // A meterless type keeps the previous maximum.
    if (type == kMeterPlot3M)
        ui->CSpinEdit1->setMaximum(kPlot3MMaxAddress);
    else if (type == kMeterMicroMotion)
        ui->CSpinEdit1->setMaximum(kMicroMotionMaxAddress);
    ui->CSpinEdit1->setEnabled(on);
    ui->Label6->setEnabled(on);
    ui->chAbort->setEnabled(on);
    ui->seAbort->setEnabled(on && ui->chAbort->isChecked());
    ui->cbPortName->setEnabled(on);
    if (!on) {
        ui->cbPortName->setCurrentIndex(-1);
    } else if (ui->cbPortName->currentText().trimmed().isEmpty()) {
        // The meter's own port when it is listed: the first port of the list is mostly the
        // workstation's built-in one, and taking it would throw the stored choice away at
        // every start (the type is not stored). A port already shown or typed stays.
        const int stored = ui->cbPortName->findText(DensityPortName);
        // Example: if DensityPortName is not listed and three ports are, the first one is shown;
        // with an empty list nothing is shown.
        ui->cbPortName->setCurrentIndex(stored >= 0 ? stored : ui->cbPortName->count() > 0 ? 0 : -1);
    }
    // The settings half acts on an open port only.
    ui->bbSettings->setEnabled(on && DensityPortHandle.isOpen());
    NoDensityMeter = type == kMeterNone;
    EmulatorChosen = type == kMeterEmulator;
    // With the port open, switching the type applies that type's default line settings to the
    // port.
    if (DensityPortHandle.isOpen())
        bbDefaultClick();
}

// The spin box maximum is at most 255, so the mask only narrows the type.
void TForm7::CSpinEdit1Change(int value) { DensityMeterAddress = static_cast<uint8_t>(value & 0xFF); }

// Stays off when the check box itself is disabled, as it is for a meterless type, even if it is
// checked.
void TForm7::chAbortClick() { ui->seAbort->setEnabled(ui->chAbort->isChecked() && ui->chAbort->isEnabled()); }

void TForm7::CheckBox1Click() { AutoCloseDensityDialog = ui->CheckBox1->isChecked(); }

void TForm7::bbSettingsClick()
{
    // Tag 0 means collapsed. Expanding with an open port reads its current settings into the
    // globals and shows them in the form.
    if (settingsTag_ == 0) {
        ui->lowerHalf->setVisible(true);
        ui->Bevel1->setVisible(true);
        ui->bbSettings->setText(QStringLiteral("<< ") + GetMessage(kMsgSettings));
        settingsTag_ = 1;
        if (DensityPortHandle.isOpen()) {
            DensityPortDcb = DensityPortHandle.settings();
            DensityPortTimeouts = DensityPortHandle.timeouts();
            settingsForm_->show(FormFromPort(DensityPortDcb, DensityPortTimeouts));
        }
    } else {
        ui->lowerHalf->setVisible(false);
        ui->Bevel1->setVisible(false);
        ui->bbSettings->setText(GetMessage(kMsgSettings) + QStringLiteral(" >>"));
        settingsTag_ = 0;
    }
    // Lets the fixed-size dialog grow or shrink with the half shown or hidden.
    adjustSize();
}

void TForm7::bbDefaultClick()
{
    // Every type except Plot3M, including the meterless ones, gets the MicroMotion defaults.
    const PortSettingsForm defaults = DensityDefaultForm(meterType() == kMeterPlot3M ? kMeterPlot3M : kMeterMicroMotion);
    settingsForm_->show(defaults);
    ApplyDensityPortSettings(defaults, 11);
}

// Applies whatever the settings form holds now.
void TForm7::bbOKClick() { ApplyDensityPortSettings(settingsForm_->read(), 14); }

void TForm7::done(int result)
{
    (void)result;
    // Closing is refused during an exchange, because the exchange still refers to the dialog's
    // controls.
    if (busy_)
        return;
    keepTickSettings();
    if (setDensityTick)
        setDensityTick(!NoDensityMeter);
    // The requested result is ignored. With the emulator chosen no port is ever opened, so the
    // dialog ends Rejected even after "OK".
    const bool ok = DensityPortHandle.isOpen() || meterType() == kMeterNone;
    QDialog::done(ok ? QDialog::Accepted : QDialog::Rejected);
}
