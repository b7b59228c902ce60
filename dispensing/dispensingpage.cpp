/*
 * Builds the dispensing page from its form, names the volume and mass digit panels "Im" and "kg",
 * creates the dose, indicators, error and sensors groups and puts each into its frame. Every
 * operator button reaches runCommand through GuardedSlot, and its flag lets only one command run
 * at a time while a close hold is kept. The status requests take the port with PortBusyGuard, read
 * replies into RxBuffer, decode them and pass them to the Show methods. Those methods drive the
 * groups and the digits and set the shared texts DispensingResultText and DoseResultPart. A line
 * loss seen by LineLossWatch ends a request before the display changes further.
 */
#include "dispensing/dispensingpage.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "dispensing/digits.h"
#include "dispensing/dispensingvalues.h"
#include "dispensing/dosegroup.h"
#include "dispensing/errorgroup.h"
#include "dispensing/indicatorsgroup.h"
#include "dispensing/sensorsgroup.h"
#include "dispensing/statusrequest.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "platform/safeapplication.h"

#include "ui_dispensingpage.h"

namespace {

// The status panel that can show the no-answer message; clearNoAnswer empties it.
constexpr int kMessagePanel = 4;

// Puts `group` into `frame` as its only content.
void PlaceInto(QWidget* frame, QWidget* group)
{
    // A null frame leaves the group where it is.
    if (!frame)
        return;
    // A box layout already in the frame is reused, and the group goes after its widgets. Otherwise
    // a vertical layout with 4 and 2 pixel margins is created.
    auto* layout = qobject_cast<QBoxLayout*>(frame->layout());
    if (!layout) {
        layout = new QVBoxLayout(frame);
        layout->setContentsMargins(4, 2, 4, 2);
    }
    layout->addWidget(group);
}

// The chart button's picture: three rising curves on axes.
QIcon ChartIcon()
{
    QPixmap pm(16, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
    // Half-pixel coordinates put the one-pixel axis lines on pixel centres, so antialiasing keeps
    // them sharp.
    p.drawLine(QPointF(1.5, 0.5), QPointF(1.5, 12.5));
    p.drawLine(QPointF(1.5, 12.5), QPointF(15.5, 12.5));
    const QColor colours[3] = {QColor(0xD0, 0x20, 0x20), QColor(0x80, 0x20, 0xA0), QColor(0x20, 0x90, 0x20)};
    for (int i = 0; i < 3; ++i) {
        p.setPen(QPen(colours[i], 1.3));
        // Curve i starts 2 pixels higher for each step and bends at x = 8. Curve 0 runs (3,11),
        // (8,8), (15,6) and curve 2 runs (3,7), (8,2), (15,1), so the three never cross.
        p.drawLine(QPointF(3, 11 - i * 2), QPointF(8, 8 - i * 3));
        p.drawLine(QPointF(8, 8 - i * 3), QPointF(15, 6 - i * 2.5));
    }
    return QIcon(pm);
}

}  // namespace

// The page is a child of the display frame and is then also added to that frame's layout by
// PlaceInto.
DispensingPage::DispensingPage(const DispensingFrames& frames) : QWidget(frames.display), ui(new Ui_DispensingPage)
{
    ui->setupUi(this);
    ui->Panel3->setPrefix(QStringLiteral("Im"));
    ui->Panel4->setPrefix(QStringLiteral("kg"));
    // The captions are copied from the form's labels, so they need setupUi to have run.
    ui->Panel3->setCaption(ui->lbLitres->text());
    ui->Panel4->setCaption(ui->lbKg->text());
    ui->SpeedButton6->setIcon(ChartIcon());

    dose_ = new DoseGroup;
    indicators_ = new IndicatorsGroup;
    error_ = new ErrorGroup;
    sensors_ = new SensorsGroup;
    PlaceInto(frames.dose, dose_);
    PlaceInto(frames.display, this);
    PlaceInto(frames.indicators, indicators_);
    PlaceInto(frames.error, error_);
    PlaceInto(frames.sensors, sensors_);

    // Each handler is bound by member pointer and run through GuardedSlot; the clicked state is
    // ignored.
    auto onClick = [this](QAbstractButton* b, void (DispensingPage::*handler)()) {
        connect(b, &QAbstractButton::clicked, this, GuardedSlot([this, handler](bool) { (this->*handler)(); }));
    };
    onClick(ui->BitBtn5, &DispensingPage::BitBtn5Click);
    onClick(ui->SpeedButton6, &DispensingPage::SpeedButton6Click);
    // The error group's status button sends the status request with flag 1.
    onClick(error_->statusButton(), &DispensingPage::BitBtn12Click);
    onClick(dose_->button("BitBtn4"), &DispensingPage::BitBtn4Click);
    onClick(dose_->button("BitBtn10"), &DispensingPage::BitBtn10Click);
    onClick(dose_->button("BitBtn13"), &DispensingPage::BitBtn13Click);
    onClick(dose_->button("BitBtn8"), &DispensingPage::BitBtn8Click);
    onClick(dose_->button("BitBtn6"), &DispensingPage::BitBtn6Click);
    onClick(dose_->button("BitBtn7"), &DispensingPage::BitBtn7Click);
}

DispensingPage::~DispensingPage() { delete ui; }

// ---- The one-command gate ------------------------------------------------------------------

bool DispensingPage::runCommand(const std::function<void()>& command)
{
    // A click that arrives while a command runs is dropped and false is returned; nothing is
    // queued.
    if (commandRunning_)
        return false;
    commandRunning_ = true;
    // The hold is taken after the flag is set and released when the function ends, after the flag
    // is cleared. An empty hook holds nothing.
    const std::shared_ptr<void> closeHeld = hooks.holdClose ? hooks.holdClose() : nullptr;
    Guarded(command);
    commandRunning_ = false;
    return true;
}

CommandSteps DispensingPage::steps()
{
    CommandSteps s;
    // The address is read when the steps are built at the click, not when a step runs.
    s.addr = dose_->dispenserAddress();
    s.statusRequest = [this] { statusRequest(); };
    s.startPolling = hooks.startPolling;
    return s;
}

void DispensingPage::BitBtn5Click() { runCommand([this] { statusRequest(); }); }
void DispensingPage::BitBtn12Click() { runCommand([this] { statusRequestWithFlag(); }); }
void DispensingPage::BitBtn4Click() { runCommand([this] { RunDoseCommand(dose_->entry(), steps()); }); }
void DispensingPage::BitBtn10Click() { runCommand([this] { RunSanction(steps()); }); }
void DispensingPage::BitBtn13Click() { runCommand([this] { RunStartCommand(steps()); }); }
void DispensingPage::BitBtn8Click() { runCommand([this] { RunContinueCommand(steps()); }); }
void DispensingPage::BitBtn6Click() { runCommand([this] { RunFinishCommand(steps()); }); }
void DispensingPage::BitBtn7Click() { runCommand([this] { RunAbortCommand(steps()); }); }

void DispensingPage::SpeedButton6Click()
{
    if (hooks.showCharts)
        hooks.showCharts();
}

void DispensingPage::RefreshStatus()
{
    // With continuous polling on, the polling thread shows the replies, so no request is made
    // here.
    if (!ContinuousPolling.load())
        runCommand([this] { statusRequest(); });
}

// ---- The status requests ---------------------------------------------------------------------

namespace {

// The status reply just read, decoded; a reply that breaks its own layout is reported.
bool DecodedStatus(uint32_t received, StatusReply* reply)
{
    // received is the number of bytes the last request read into the shared RxBuffer. When
    // decoding fails, the caller shows nothing from this reply.
    if (DecodeStatusReply(RxBuffer, received, reply))
        return true;
    ShowStatusMessage(kResultBadData);
    return false;
}

bool DecodedData(uint32_t received, DispensingData* data)
{
    if (DecodeDispensingData(RxBuffer, received, data))
        return true;
    ShowStatusMessage(kResultBadData);
    return false;
}

}  // namespace

void DispensingPage::statusRequest()
{
    PortBusyGuard busy;
    // When another holder has the port, the request returns at once and shows nothing.
    if (!busy)
        return;
    // A line found gone ends the request where it was met (told there): the display keeps what
    // it showed.
    const LineLossWatch watch;
    const int addr = dose_->dispenserAddress();
    uint32_t received = 0;
    StatusReply reply;
    // Flag 0 is the plain request; statusRequestWithFlag sends 1.
    bool ok = RequestStatus(addr, 0, &received) && DecodedStatus(received, &reply);
    if (watch.lost())
        return;
    if (ok) {
        // A nullopt result leaves both result texts as they were.
        if (const std::optional<QString> result = ShowDispensingStatus(reply)) {
            DispensingResultText = *result;
            DoseResultPart = *result;
        }
    }
    // With the console on, the sensor lamps are the console's.
    if (dose_->consoleOn()) {
        // ok now tells whether the console's reply arrived. With the console on, the lamps come
        // from its reply even when the dispenser's status failed.
        ok = RequestStatus(dose_->consoleAddress(), 0, &received) && DecodedStatus(received, &reply);
        if (watch.lost())
            return;
    }
    if (ok)
        ShowSensorStates(reply);
    DispensingData data;
    // The digits change only when the data reply is read and decoded.
    if (RequestDispensingData(addr, &received) && DecodedData(received, &data))
        ShowDispensingData(data);
    if (watch.lost())
        return;
    // The stop reason is read only while there is a result text, and it may rewrite
    // DispensingResultText.
    if (!DispensingResultText.isEmpty())
        ShowStopReason();
    if (watch.lost())
        return;
    // StaticText4 shows the shared result text, so after a failed status it keeps the last result.
    ui->StaticText4->setText(DispensingResultText);
}

void DispensingPage::statusRequestWithFlag()
{
    PortBusyGuard busy;
    if (!busy)
        return;
    const LineLossWatch watch;
    const int addr = dose_->dispenserAddress();
    uint32_t received = 0;
    StatusReply reply;
    // Unlike statusRequest, this request reads no stop reason and leaves StaticText4 as it is.
    if (RequestStatus(addr, 1, &received) && DecodedStatus(received, &reply)) {
        if (const std::optional<QString> result = ShowDispensingStatus(reply)) {
            DispensingResultText = *result;
            DoseResultPart = *result;
        }
    }
    if (watch.lost())
        return;
    // The sensor reply comes from the console when it is on; otherwise the dispenser is asked a
    // second time.
    const int sensorAddr = dose_->consoleOn() ? dose_->consoleAddress() : addr;
    if (RequestStatus(sensorAddr, 1, &received) && DecodedStatus(received, &reply))
        ShowSensorStates(reply);
    if (watch.lost())
        return;
    DispensingData data;
    if (RequestDispensingData(addr, &received) && DecodedData(received, &data))
        ShowDispensingData(data);
}

// ---- The display ---------------------------------------------------------------------------

std::optional<QString> DispensingPage::ShowDispensingStatus(const StatusReply& reply)
{
    std::optional<QString> result;
    setStateText(StateText(reply.state));
    DoseButtons buttons;
    // The dose buttons and the result change only for states DoseButtonsFor knows; for other
    // states the result stays nullopt.
    if (DoseButtonsFor(reply.state, &buttons)) {
        dose_->setDoseButtons(buttons);
        result = reply.state == DispensingState::Finished ? DoseResultText(reply.doseResult) : QString();
    }
    // Start is enabled only in the Sanctioned state.
    dose_->setStartEnabled(reply.state == DispensingState::Sanctioned);
    dose_->followDoseButton();

    const bool pump = reply.flagsA & flags::kPumpOn;
    // Every reply's pump flag goes to NotePumpFlag, not only changes.
    NotePumpFlag(pump);
    indicators_->setPump(pump);
    indicators_->setPermit(reply.flagsA & flags::kPermitted);
    indicators_->setValve(reply.flagsB & flags::kLowFlowValve);
    const bool error = reply.flagsB & flags::kError;
    error_->setError(error);
    // Error text appears only when the error flag is set and the reply carries a code; otherwise
    // it is cleared.
    error_->setErrorText(error && reply.hasErrorCode ? ErrorCodeText(reply.errorCode) : QString());
    // A reply that was shown means the device answered, so a standing no-answer message is
    // removed.
    clearNoAnswer();
    return result;
}

void DispensingPage::ShowSensorStates(const StatusReply& reply)
{
    sensors_->setTankFull(reply.flagsA & flags::kTankFull);
    sensors_->setEarthing(reply.flagsA & flags::kEarthing);
    sensors_->setSensorFault(reply.flagsB & flags::kSensorFault);
    sensors_->setPipeInserted(reply.flagsB & flags::kPipeInserted);
}

void DispensingPage::ShowDispensingData(const DispensingData& data)
{
    // A reply without mass blanks the "kg" panel with -1, while the volume is always shown.
    // MassValue still takes data.mass.
    ShowDigits(QStringLiteral("kg"), data.hasMass ? data.mass : -1);
    ShowDigits(QStringLiteral("Im"), data.volume);
    VolumeValue = data.volume;
    MassValue = data.mass;
    clearNoAnswer();
}

void DispensingPage::ShowStopReason()
{
    int n = 0;
    // A failed read leaves the result text unchanged.
    if (!ReadStopReason(dose_->dispenserAddress(), &n))
        return;
    QString composed;
    // The reason is added to DoseResultPart, the plain dose result, so repeated requests do not
    // add one reason onto another. A failed compose keeps the old text.
    if (ComposeStopReason(DoseResultPart, n, &composed))
        DispensingResultText = composed;
}

void DispensingPage::setStateText(const QString& text)
{
    // The hook fires only on a real change.
    if (ui->StaticText3->text() == text)
        return;
    ui->StaticText3->setText(text);
    if (hooks.stateTextChanged)
        hooks.stateTextChanged(text);
}

void DispensingPage::clearNoAnswer()
{
    // The panel is cleared only when both hooks exist and it shows the no-answer text; other
    // messages stay.
    if (hooks.getStatusPanel && hooks.setStatusPanel && ShowsNoAnswer(hooks.getStatusPanel(kMessagePanel)))
        hooks.setStatusPanel(kMessagePanel, QString());
}

QString DispensingPage::stateText() const { return ui->StaticText3->text(); }
QString DispensingPage::resultText() const { return ui->StaticText4->text(); }

QLabel* DispensingPage::label(const char* name) const
{
    // Searches the whole window by object name, not only this page.
    return window()->findChild<QLabel*>(QLatin1String(name));
}

QCheckBox* DispensingPage::pollingBox() const { return ui->CheckBox2; }
