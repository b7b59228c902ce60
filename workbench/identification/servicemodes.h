#pragma once
// One-shot commands sent without addressing a post: the service commands to the display
// units (the group " Сервисные команды " of the first page), the switch into interface
// (pairing) mode and the switch into expansion-module set-up mode. None reads a reply.

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>
#include <QWidget>

class Ui_ServiceCommands;

// The data of the expansion-module set-up frame, sent with the service value 15.
constexpr int kExpansionModuleDataSize = 3;
extern const uint8_t kExpansionModuleData[kExpansionModuleDataSize];

// A display-unit command, holding the line (waiting for it with the window's events served):
// the port's queues emptied, `heading` in the terminal, then the service frame with `a` and
// `b` (its message 24 or 23 stands in the status bar).
bool SendDisplayCommand(const QString& heading, int a, int b);

// What pairing mode needs of the port dialog.
struct PairingSteps {
    std::function<void()> showPortClosed;  // the dialog's closed look, nothing closed
    std::function<void()> reopenPort;      // the dialog's open button: the port with its settings
};
// Pairing mode: polling ended (EndDevicePortUsers), then under PortBusy the device port is
// closed, opened at 9600 8N1 for the pairing frame and then opened again by the dialog. `area`
// goes off meanwhile (with everything else that could reach the line), the window keeps its
// events. Messages 25, 23 or 26.
void PairingMode(const PairingSteps& steps, QWidget* area);

// Expansion-module set-up mode after the operator's Yes: the service frame with the value 15
// and the three data bytes, under PortBusy (the menu may run it while the polling runs).
void ExpansionModuleMode();

// The group's four buttons.
class ServiceCommands : public QWidget {
    Q_OBJECT
public:
    explicit ServiceCommands(QWidget* parent = nullptr);
    ~ServiceCommands() override;

public slots:
    void SpeedButton1Click();  // ID number on the display units (group 1)
    void SpeedButton3Click();  // display test (group 1)
    void SpeedButton2Click();  // backlight (group 2)
    void SpeedButton4Click();  // reset of all display units

private:
    std::unique_ptr<Ui_ServiceCommands> ui;
};
