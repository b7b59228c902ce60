#pragma once
// The density meter's port dialog "Выбор COM-порта плотномера": the kind of meter, its port
// and network address, whether a lost meter aborts the dispensing, opening and closing the
// port, and a lower half with the open port's line settings. Wiring only; what it decides is
// in densityport.h.

#include <functional>
#include <memory>

#include <QDialog>

class LineSettingsForm;
class QButtonGroup;
class Ui_TForm7;

// What the density tick reads of the dialog. The dialog keeps it as its controls change, so the
// tick reads no control.
struct MeterTickSettings {
    int meterType = -1;        // the chosen type (see meterType())
    bool abortOnLoss = false;  // "Прерывание налива": a lost meter aborts the dispensing
    int abortErrorCount = 0;   // after this many failed reads
};

class TForm7 : public QDialog {
    Q_OBJECT
public:
    explicit TForm7(QWidget* parent = nullptr);
    ~TForm7() override;

    // Switches the main window's one-second density tick: off while the dialog is shown, on
    // when it closes unless "Отсутствует" is chosen. Empty: nothing to switch.
    std::function<void(bool on)> setDensityTick;

    // Before every showing by the main window: collapsed, the auto-close box as stored.
    void prepareForShow();
    // The closed look (types, address and port list on, settings off, "Открыть") after the
    // density tick gave the meter up and closed its port.
    void showPortClosed();

    // What the density tick reads: the chosen type (0 Plot3M, 1 Micro Motion, 2 none,
    // 3 emulator), whether a lost meter aborts the dispensing, and after how many failed reads.
    int meterType() const;
    bool abortOnLoss() const;
    int abortErrorCount() const;
    // The same three as they stood after the last change of their controls.
    const MeterTickSettings& tickSettings() const { return tickSettings_; }
    bool isPortOpen() const { return openTag_ == 1; }
    bool isExpanded() const { return settingsTag_ == 1; }
    // Chooses a type as the operator's click does.
    void setMeterType(int type);

    void FormShow();
    void bbOpenPortClick();
    void RadioGroup1Click(int type);
    void CSpinEdit1Change(int value);
    void chAbortClick();
    void CheckBox1Click();
    void bbSettingsClick();
    void bbDefaultClick();
    void bbOKClick();

    // Closing (FormClose): the tick back on unless no meter; OK when a meter port is open or
    // "Отсутствует" is chosen, else Cancel, whatever asked for the close. Refused while a
    // meter call runs.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPortOpen();
    void updateOpenEnabled();
    void keepTickSettings();
    // Runs a meter call with the dialog's controls off, serving events meanwhile.
    void runMeterCall(const std::function<void()>& call);

    std::unique_ptr<Ui_TForm7> ui;
    std::unique_ptr<LineSettingsForm> settingsForm_;  // the lower half
    QButtonGroup* types_ = nullptr;
    int openTag_ = 0;      // 1 while the port is open (or a meterless type is "open")
    int settingsTag_ = 0;  // 1 while the lower half is shown
    bool busy_ = false;    // a meter call runs
    MeterTickSettings tickSettings_;
};
