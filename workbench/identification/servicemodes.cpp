#include "workbench/identification/servicemodes.h"

#include <algorithm>
#include <chrono>

#include "link/deviceport.h"
#include "link/idcommands.h"
#include "link/messages.h"
#include "link/terminalframe.h"
#include "platform/runonui.h"
#include "platform/safeapplication.h"
#include "workbench/longrun.h"
#include "workbench/confirmation.h"
#include "ui_servicemodes.h"

const uint8_t kExpansionModuleData[kExpansionModuleDataSize] = {0x3F, 0x3F, 0x3A};

namespace {

constexpr int kSettleMs = 100;        // after the port is closed, before it opens at 9600
constexpr int kPairingHoldMs = 1000;  // the device takes the frame before the line changes back

// Waits `ms` with the window's events served.
void WaitServingEvents(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    WaitWhileProcessingEvents([until] { return std::chrono::steady_clock::now() >= until; });
}

}  // namespace

bool SendDisplayCommand(const QString& heading, int a, int b)
{
    CommandLineHold line;
    if (!line)
        return false;
    PurgePort();
    AddTerminalLine(heading);
    return SendServiceCommand(a, b);
}

void PairingMode(const PairingSteps& steps, QWidget* area)
{
    LongRunScope run(area);
    if (!run.started())
        return;
    // The port is closed and opened twice under the hold below: the port's own users (polling)
    // end first, as they could not while it is held.
    EndDevicePortUsers();
    CommandLineHold busy;
    if (!busy)
        return;
    CloseDevicePort();
    if (steps.showPortClosed)
        steps.showPortClosed();
    WaitServingEvents(kSettleMs);

    if (!OpenDevicePort9600(PortName)) {
        // Back to the line as the dialog opens it; what that achieves, it shows itself.
        if (steps.reopenPort)
            steps.reopenPort();
        ShowStatusMessage(26);
        return;
    }
    AddTerminalLine(QStringLiteral("---- Команда <<Прейти в режим сопряжения>> ----"));
    std::copy(std::begin(kPairingFrame), std::end(kPairingFrame), TxBuffer);
    PurgePort();
    TransmitBytes(kPairingFrameSize);
    ShowStatusMessage(BytesDone.load() < static_cast<uint32_t>(kPairingFrameSize) ? kResultWriteError : 25);

    CloseDevicePortNow();
    WaitServingEvents(kPairingHoldMs);
    if (steps.reopenPort)
        steps.reopenPort();
}

void ExpansionModuleMode()
{
    if (!ConfirmYesNo(QStringLiteral("Перевести устройство в режим настройки модулей расширения?")))
        return;
    CommandLineHold busy;
    if (!busy)
        return;
    AddTerminalLine(QStringLiteral("----Команда <Режим настройки МР> ----"));
    PurgePort();
    SendServiceCommandData(15, kExpansionModuleData, kExpansionModuleDataSize);
}

// ---- The group ------------------------------------------------------------------------

ServiceCommands::ServiceCommands(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui_ServiceCommands>())
{
    ui->setupUi(this);
    connect(ui->SpeedButton1, &QPushButton::clicked, this, GuardedSlot([this](bool) { SpeedButton1Click(); }));
    connect(ui->SpeedButton3, &QPushButton::clicked, this, GuardedSlot([this](bool) { SpeedButton3Click(); }));
    connect(ui->SpeedButton2, &QPushButton::clicked, this, GuardedSlot([this](bool) { SpeedButton2Click(); }));
    connect(ui->SpeedButton4, &QPushButton::clicked, this, GuardedSlot([this](bool) { SpeedButton4Click(); }));
}

ServiceCommands::~ServiceCommands() = default;

void ServiceCommands::SpeedButton1Click()
{
    // Pressed, it releases the other button of its group (nothing is sent for that).
    if (ui->SpeedButton1->isChecked())
        ui->SpeedButton3->setChecked(false);
    SendDisplayCommand(QStringLiteral("----Команда <Отображение ID-номера> ----"), 1,
                       ui->SpeedButton1->isChecked() ? 1 : 0);
}

void ServiceCommands::SpeedButton3Click()
{
    if (ui->SpeedButton3->isChecked())
        ui->SpeedButton1->setChecked(false);
    SendDisplayCommand(QStringLiteral("----Команда <Тест индикации> ----"), 2, ui->SpeedButton3->isChecked() ? 1 : 0);
}

void ServiceCommands::SpeedButton2Click()
{
    SendDisplayCommand(QStringLiteral("----Команда <Подсветка> ----"), 0, ui->SpeedButton2->isChecked() ? 1 : 0);
    ui->SpeedButton1->setChecked(false);
    ui->SpeedButton3->setChecked(false);
}

void ServiceCommands::SpeedButton4Click()
{
    SendDisplayCommand(QStringLiteral("----Команда <Общий сброс всех ОУ> ----"), 4, 0);
    ui->SpeedButton1->setChecked(false);
    ui->SpeedButton2->setChecked(false);
    ui->SpeedButton3->setChecked(false);
}
