#pragma once
// The dispensing page "Налив": the digit panels with the state and result texts and the status
// request, and the groups around them (dose, indicators, error, sensors), which it places into
// the page's frames and wires. The status display here is the one routine that shows a status
// reply; the polling thread shows its replies through it too.
//
// The operator's commands run one at a time: a click that arrives while another command waits
// for the line or runs is not taken (the commands call one another, so the gate sits on the
// clicks, not in the commands).

#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "dispensing/dosecommands.h"
#include "dispensing/statusdecode.h"

class DoseGroup;
class ErrorGroup;
class IndicatorsGroup;
class QCheckBox;
class QLabel;
class SensorsGroup;
class Ui_DispensingPage;

// The frames of the page the groups go into.
struct DispensingFrames {
    QWidget* dose = nullptr;        // " Задание дозы "
    QWidget* display = nullptr;     // the digits, the state and the status request (this page)
    QWidget* indicators = nullptr;  // " Индикаторы состояний "
    QWidget* error = nullptr;       // " Ошибка "
    QWidget* sensors = nullptr;     // " Датчики "
};

class DispensingPage : public QWidget {
    Q_OBJECT
public:
    explicit DispensingPage(const DispensingFrames& frames);
    ~DispensingPage() override;

    // Where the page reaches the rest of the window. Empty ones do nothing.
    struct Hooks {
        std::function<QString(int index)> getStatusPanel;
        std::function<void(int index, const QString& text)> setStatusPanel;
        // The state text changed (the close questions look at it).
        std::function<void(const QString& text)> stateTextChanged;
        // Held while a command runs: the steps of a close agreed to meanwhile wait for its end.
        std::function<std::shared_ptr<void>()> holdClose;
        // SpeedButton6, between the captions "Литры" and "Кг": the charts window.
        std::function<void()> showCharts;
        // The dose switches continuous polling on.
        std::function<void()> startPolling;
    } hooks;

    // --- The operator's buttons (each through the one-command gate).
    void BitBtn5Click();   // "Запрос состояния"
    void BitBtn12Click();  // "С": the status request with the data character '1'
    void BitBtn4Click();   // "Задать дозу"
    void BitBtn10Click();  // "Санкционирование КАСН" (hidden; the dose and the continue run it)
    void BitBtn13Click();  // "Запустить налив"
    void BitBtn8Click();   // "Продолжить налив"
    void BitBtn6Click();   // "Закончить налив"
    void BitBtn7Click();   // "Прервать налив"
    void SpeedButton6Click();

    // The status request as other steps run it (the close, the page's entering step): only
    // while continuous polling is off, and not while a command runs.
    void RefreshStatus();
    bool commandRunning() const { return commandRunning_; }

    // --- The display, on the window thread.
    // Shows a status reply: state text, dose buttons, lamps, error text, the pump-on edge, and
    // clears a standing "Устройство не отвечает". Returns the new result text (the dose result
    // in state '4', "" in states '0' to '3'), or nullopt when it stays as it was.
    std::optional<QString> ShowDispensingStatus(const StatusReply& reply);
    void ShowSensorStates(const StatusReply& reply);
    void ShowDispensingData(const DispensingData& data);
    // Reads the stop reason and composes the result text with it.
    void ShowStopReason();

    DoseGroup* doseGroup() const { return dose_; }
    ErrorGroup* errorGroup() const { return error_; }
    QString stateText() const;
    QString resultText() const;  // StaticText4
    QLabel* label(const char* name) const;
    // "Вести непрерывный опрос" (CheckBox2), which the calibration window looks at and unticks
    // when it opens.
    QCheckBox* pollingBox() const;

private:
    // Runs an operator's command unless one is already running.
    bool runCommand(const std::function<void()>& command);
    CommandSteps steps();
    void statusRequest();          // BitBtn5's exchanges, one hold of the line
    void statusRequestWithFlag();  // BitBtn12's
    void setStateText(const QString& text);
    void clearNoAnswer();

    Ui_DispensingPage* ui;
    DoseGroup* dose_ = nullptr;
    IndicatorsGroup* indicators_ = nullptr;
    ErrorGroup* error_ = nullptr;
    SensorsGroup* sensors_ = nullptr;
    bool commandRunning_ = false;
};
