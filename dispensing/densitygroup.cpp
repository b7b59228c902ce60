/*
 * A density widget that puts itself into the page's frame and wires a track bar, up/down arrows
 * and a density field with a typed-entry button to the density supply. Once a second Timer3 builds
 * a set of callbacks (DensityTickSteps) and hands them to RunDensityTick, which reads the meter
 * through readMeter and answers with showDensity, showPortError or meterLost. The tick's switch is
 * registered globally, so the pump-on hooks and the dialog's close can stop and restart it. While
 * a tick runs (DensityTickBusy), work on the meter's port is put off by whenTickIdle.
 */
#include "dispensing/densitygroup.h"

#include <QKeyEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "dispensing/densitydialog.h"
#include "dispensing/densitymeter.h"
#include "dispensing/densityport.h"
#include "dispensing/statusrequest.h"
#include "link/messages.h"
#include "platform/ownedhook.h"
#include "platform/prompt.h"
#include "platform/safeapplication.h"

#include "ui_densitygroup.h"

namespace {

constexpr int kTickMs = 1000;
constexpr int kRetryMs = 50;
// The arrows never stop: at either end of their own range they start again from 0.
constexpr int kArrowsMin = -32768;
constexpr int kArrowsMax = 32767;

// The typed-entry button's picture: a pencil.
QIcon PencilIcon()
{
    QPixmap pm(14, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
    p.setBrush(QColor(0xE8, 0xB0, 0x30));
    const QPointF body[] = {{3, 9}, {9.5, 2.5}, {11.5, 4.5}, {5, 11}};
    p.drawPolygon(body, 4);
    p.setBrush(QColor(0x40, 0x40, 0x40));
    const QPointF tip[] = {{3, 9}, {5, 11}, {1.5, 12.5}};
    p.drawPolygon(tip, 3);
    return QIcon(pm);
}

}  // namespace

// If the frame has no box layout, a vertical one with small margins is made for it, so the group
// always lands inside the frame.
DensityGroup::DensityGroup(QWidget* frame) : QWidget(frame), ui(new Ui_DensityGroup), frame_(frame)
{
    ui->setupUi(this);
    if (frame) {
        auto* layout = qobject_cast<QBoxLayout*>(frame->layout());
        if (!layout) {
            layout = new QVBoxLayout(frame);
            layout->setContentsMargins(4, 2, 4, 2);
        }
        layout->addWidget(this);
    }
    // The scale's labels show the whole-number density at each bar position.
    ui->tbScale->setTrackBar(ui->tbDensity, [](int position) {
        return QString::number(static_cast<int>(DensityAtPosition(position)));
    });
    // The shaded selection always runs from the current position to kTrackBarMax; every later
    // change of position redraws it the same way.
    ui->tbDensity->setSelection(ui->tbDensity->value(), kTrackBarMax);
    ui->tbDensity->setThumbVisible(false);
    ui->UpDown1->setRange(kArrowsMin, kArrowsMax);
    ui->UpDown1->setPosition(0);
    ui->sbDens->setIcon(PencilIcon());
    ui->eDensity->installEventFilter(this);

    connect(ui->tbDensity, &QSlider::valueChanged, this, GuardedSlot([this](int) { tbDensityChange(); }));
    connect(ui->UpDown1, &UpDown::clicked, this, GuardedSlot([this](bool up) { UpDown1ChangingEx(up); }));
    connect(ui->sbDens, &QToolButton::toggled, this, GuardedSlot([this](bool) { sbDensClick(); }));

    timer3_.setObjectName(QStringLiteral("Timer3"));
    timer3_.setInterval(kTickMs);
    connect(&timer3_, &QTimer::timeout, this, Handler([this] { Timer3Timer(); }));
    // Registers the start/stop switch that SwitchDensityTick uses. The destructor releases it and
    // both run hooks, so nothing global keeps calling into a deleted group.
    SetDensityTickTimer(this, [this](bool running) {
        if (running)
            timer3_.start();
        else
            timer3_.stop();
    });
    // The pump-on edge restarts the tick, so its seconds count from the edge.
    RunStartHooks& run = DispensingRunHooks();
    SetOwnedHook(run.stopDensityTick, this, [] { SwitchDensityTick(false); });
    SetOwnedHook(run.startDensityTick, this, [] { SwitchDensityTick(true); });
}

DensityGroup::~DensityGroup()
{
    ReleaseDensityTickTimer(this);
    RunStartHooks& run = DispensingRunHooks();
    ReleaseOwnedHook(run.stopDensityTick, this);
    ReleaseOwnedHook(run.startDensityTick, this);
    delete ui;
}

void DensityGroup::setMeterDialog(TForm7* dialog) { dialog_ = dialog; }

// ---- The tick ------------------------------------------------------------------------------

void DensityGroup::Timer3Timer()
{
    // A tick that is still reading keeps serving events, so Timer3 can fire again meanwhile. That
    // second tick is dropped, not queued.
    if (DensityTickBusy)
        return;
    // Kept until the function returns: a close agreed to during the tick waits for the tick's end.
    const std::shared_ptr<void> closeHeld = hooks.holdClose ? hooks.holdClose() : nullptr;
    QPointer<DensityGroup> self(this);
    DensityTickSteps steps;
    steps.meterOpen = [] { return DensityPortHandle.isOpen(); };
    steps.readMeter = [this] { return readMeter(); };
    // The callbacks go through a QPointer because the group or its dialog may be gone by the time
    // events served during the read return control.
    steps.abortOnLoss = [self] { return self && self->dialog_ && self->dialog_->tickSettings().abortOnLoss; };
    steps.abortErrorCount = [self] {
        // Without a dialog, the loss count falls back to DensityLossCountdown.
        return self && self->dialog_ ? self->dialog_->tickSettings().abortErrorCount : DensityLossCountdown;
    };
    steps.showDensity = [self](float density) {
        if (self)
            self->showDensity(density);
    };
    // Boxes come after the tick, so that no box holds the tick's guard while it is open.
    steps.showPortError = [self](const QString& text, bool inBox) {
        if (!inBox) {
            ShowStatusText(MeterPortFailureText(text));
            return;
        }
        // Posted with self as context, so the box is dropped if the group is deleted first.
        QTimer::singleShot(0, self, [text] { Prompts().message(text, Prompt::Kind::Error); });
    };
    steps.meterLost = [self](const QString& portFailure) {
        if (self)
            self->meterLost(portFailure);
    };
    steps.dispenserAddress = [self] { return self && self->hooks.dispenserAddress ? self->hooks.dispenserAddress() : 0; };
    steps.closing = hooks.closing;
    RunDensityTick(steps);
}

float DensityGroup::readMeter()
{
    // Without a dialog the type is kMeterNone, and ReadDensity returns -1 for it without touching
    // the port.
    const int type = dialog_ ? dialog_->tickSettings().meterType : kMeterNone;
    const uint8_t address = DensityMeterAddress;
    // Stays -1 (no reading) unless the read assigns a value.
    float d = -1.0f;
    // On a helper thread while the window serves events: a silent meter holds nothing up, and a
    // close agreed to meanwhile ends the read before its next attempt.
    const std::function<bool()> closing = hooks.closing;
    RunMeterCall([&d, type, address, &closing] { d = Plot3m::ReadDensity(DensityPortHandle, address, type, closing); });
    return d;
}

void DensityGroup::meterLost(const QString& portFailure)
{
    // Order: compute the look, put the dialog in its closed state, apply the look, abort, then
    // show the box in a later event.
    const DensitySourceLook look = DensitySourceAfterLoss();
    if (dialog_)
        dialog_->showPortClosed();
    applyLook(look);
    abortWhenFree();
    QTimer::singleShot(0, this, [text = MeterLostBoxText(portFailure)] { Prompts().message(text, Prompt::Kind::Plain); });
}

void DensityGroup::abortWhenFree()
{
    // Polls every kRetryMs (50 ms) until no page command runs, with no limit on the number of
    // retries. The abort is then issued once.
    if (hooks.commandRunning && hooks.commandRunning()) {
        QTimer::singleShot(kRetryMs, this, Handler([this] { abortWhenFree(); }));
        return;
    }
    if (hooks.abortDispensing)
        hooks.abortDispensing();
}

void DensityGroup::whenTickIdle(std::function<void()> fn)
{
    if (!DensityTickBusy) {
        fn();
        return;
    }
    // Re-posts itself every 50 ms until the tick is idle, carrying fn along. fn runs exactly once.
    QTimer::singleShot(kRetryMs, this, Handler([this, fn = std::move(fn)] { whenTickIdle(fn); }));
}

// ---- The source ----------------------------------------------------------------------------

void DensityGroup::densityDialogClosed(bool ok)
{
    applyLook(DensitySourceAfterDialog(ok));
    // The tick resumes unless "no meter" is set.
    SwitchDensityTick(!NoDensityMeter.load());
}

void DensityGroup::applyLook(const DensitySourceLook& look)
{
    if (hooks.setActionImage)
        hooks.setActionImage(look.actionImage);
    ui->tbDensity->setEnabled(look.trackBarEnabled);
    ui->tbDensity->setThumbVisible(look.trackBarEnabled);
    ui->UpDown1->setVisible(look.arrowsShown);
    // typeButtonShown and groupShown are optional: an unset one leaves that control as it is.
    if (look.typeButtonShown) {
        // A typed entry whose button goes away would keep every send back for good.
        if (!*look.typeButtonShown)
            cancelTypedEntry();
        ui->sbDens->setVisible(*look.typeButtonShown);
    }
    if (look.groupShown && frame_)
        frame_->setVisible(*look.groupShown);
}

void DensityGroup::showDensity(float density)
{
    {
        // Blocked so that moving the bar to a reading does not run tbDensityChange, which under
        // emulation would write the position back as a density.
        const QSignalBlocker block(ui->tbDensity);
        ui->tbDensity->setValue(TrackBarPosition(density));
    }
    ui->tbDensity->setSelection(ui->tbDensity->value(), kTrackBarMax);
    // While a typed entry is open, the operator's text is left alone.
    if (!ui->sbDens->isChecked())
        ui->eDensity->setText(DensityText(density));
}

// ---- Emulation: the track bar and its arrows -----------------------------------------------

void DensityGroup::tbDensityChange()
{
    const int position = ui->tbDensity->value();
    // Only under emulation does the position set the density. The field always shows GetDensity,
    // so without emulation it keeps the supplied value, not the bar's.
    if (EmulationOn.load())
        SetDensity(DensityAtPosition(position));
    ui->tbDensity->setSelection(position, kTrackBarMax);
    ui->eDensity->setText(DensityText(GetDensity()));
}

void DensityGroup::UpDown1ChangingEx(bool up)
{
    const int arrows = ui->UpDown1->position();
    if (arrows >= kArrowsMax || arrows <= kArrowsMin)
        ui->UpDown1->setPosition(0);
    // Up is towards the top of the bar: one kg/m3 more.
    const int before = ui->tbDensity->value();
    {
        const QSignalBlocker block(ui->tbDensity);
        // At an end of the bar, setValue clamps and the value stays the same. The check below then
        // skips the change handler.
        ui->tbDensity->setValue(before + (up ? -1 : 1));
    }
    if (ui->tbDensity->value() != before)
        tbDensityChange();
}

// ---- Typed entry ---------------------------------------------------------------------------

void DensityGroup::sbDensClick()
{
    QLineEdit* field = ui->eDensity;
    if (ui->sbDens->isChecked()) {
        field->setReadOnly(false);
        field->setText(OpenTypedText(field->text()));
        field->setFocus();
        const int length = static_cast<int>(field->text().size());
        // Selects the last two characters: for a 6-character text, characters 4 and 5. A text
        // shorter than two characters is selected from 0.
        field->setSelection(std::max(0, length - 2), 2);
        SetManualDensityEdit(true);
        return;
    }
    const TypedDensity typed = CheckTypedDensity(field->text());
    if (!typed.ok) {
        Prompts().message(typed.refusal, Prompt::Kind::Plain);
        // A refused entry shows its reason and ends the entry with no value. The field is then
        // reset to the current density.
        EndManualDensityEdit(nullptr);
    } else {
        const int position = TrackBarPosition(typed.value);
        if (position != ui->tbDensity->value()) {
            // Blocked so that the bar follows the typed value without tbDensityChange treating it
            // as a bar move.
            const QSignalBlocker block(ui->tbDensity);
            ui->tbDensity->setValue(position);
        }
        ui->tbDensity->setSelection(ui->tbDensity->value(), kTrackBarMax);
        EndManualDensityEdit(&typed.value);
    }
    field->setText(DensityText(GetDensity()));
    field->setReadOnly(true);
}

void DensityGroup::cancelTypedEntry()
{
    if (!ui->sbDens->isChecked())
        return;
    {
        // Blocked so that unchecking does not run sbDensClick, which would check the text and
        // might show a refusal box.
        const QSignalBlocker block(ui->sbDens);
        ui->sbDens->setChecked(false);
    }
    EndManualDensityEdit(nullptr);
    ui->eDensity->setText(DensityText(GetDensity()));
    ui->eDensity->setReadOnly(true);
}

void DensityGroup::eDensityKeyDown(int key)
{
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ui->sbDens->isChecked())
        ui->sbDens->setChecked(false);  // its handler closes the entry
}

bool DensityGroup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->eDensity && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return and Enter are consumed in the field even when no entry is open, so the line edit
        // itself never receives them.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Guarded([this, key] { eDensityKeyDown(key); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
