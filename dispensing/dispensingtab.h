#pragma once
// The dispensing page "Налив" as one piece: the page with its groups in the sheet's frames,
// the density group, the page's lifecycle with the polling thread, the display-format actions,
// and the charts window and density-meter dialog it opens, wired to one another. The main
// window makes one, hands it the frames, the format actions and the few things of its own the
// page needs (Hooks), and passes its page changes, its meter action and its close on to it.

#include <functional>
#include <memory>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "dispensing/dispensingpage.h"

class DensityGroup;
class DispensingTabLifecycle;
class QAction;
class TForm7;
class TForm8;

class DispensingTab : public QObject {
    Q_OBJECT
public:
    // What the page needs of the window around it. Empty ones do nothing.
    struct Hooks {
        std::function<QString(int index)> getStatusPanel;
        std::function<void(int index, const QString& text)> setStatusPanel;
        // Held while a command, a density tick or a wait for the polling thread runs: a close
        // agreed to meanwhile runs its steps after its end.
        std::function<std::shared_ptr<void>()> holdClose;
        // True once the operator agreed to close the program while something ran: the density
        // tick's meter read stops before its next attempt. Asked from the read's thread too.
        std::function<bool()> closing;
        // The dispensing page is the one shown now.
        std::function<bool()> tabShown;
        // The "Плотномер" action's picture, 5 or 6.
        std::function<void(int image)> setMeterActionImage;
    };

    // Puts the page's groups into `frames` and the density group into `densityFrame`
    // (GroupBox13), and connects `formatActions` (their data is the format index) to the
    // format handler.
    DispensingTab(const DispensingFrames& frames, QWidget* densityFrame, const QList<QAction*>& formatActions,
                  Hooks hooks);
    // Ends the polling thread first: the page it shows on outlives it.
    ~DispensingTab() override;

    // The windows made after the main window.
    void setMeterDialog(TForm7* dialog);  // whose type, loss settings and port the tick uses
    void setChartWindow(TForm8* window);  // filled and shown by the chart button
    // The same windows made here as children of `parent`, and set as above.
    QPointer<TForm7> makeMeterDialog(QWidget* parent);
    QPointer<TForm8> makeChartWindow(QWidget* parent);

    // Before the main window's page changes; false keeps the page shown.
    bool canLeavePage(int from, int to);
    // After the page changed (also once while the main window is made).
    void pageChanged(int page);
    // The close's status request, so the state text is current.
    void refreshState();
    // The state text as the page last reported it: the close and the leaving questions look at it.
    QString stateText() const { return stateText_; }
    void setStateText(const QString& text) { stateText_ = text; }

    // The meter action: runs `fn` now, or once the running density tick has ended (the dialog
    // must not act on the meter's port while a tick reads it).
    void whenTickIdle(std::function<void()> fn);
    // Shows the meter dialog modally, collapsed, with the tick off meanwhile; true when it closed
    // with OK (a meter port open, or "Отсутствует" chosen).
    bool runMeterDialog();
    // After the dialog closed: the density source follows its result.
    void meterDialogClosed(bool ok);

    // The close: no thread starts any more; the running one is asked to end and awaited.
    void endPollingForClose();
    // The close's other steps of the page, on what the page keeps for the whole program: the
    // one-second density tick stopped, the chart samples freed, the meter's port closed.
    static void stopDensityTick();
    static void freeChartSamples();
    // The density tick held off for as long as the result is kept (the close's questions: a tick
    // started inside their box could not end before the box does).
    static std::shared_ptr<void> holdDensityTick();
    static void closeMeterPort();
    // The main window's start: both digit panels blanked, the density its default (600,0).
    static void blankDigits();
    static void setDefaultDensity();
    // The main window's showing: the display format last chosen gets its check mark back.
    static void checkCurrentFormat();
    // Whether a dispensing with this state text counts as unfinished (the close's question).
    static bool unfinished(const QString& stateText);

    // What the other windows ask of the page (the calibration window, the preset dialog).
    bool massUnit() const;           // the dose is in kilograms (rbMass)
    bool pollingOn() const;          // "Вести непрерывный опрос" is ticked (CheckBox2)
    void requestStatus();            // "Запрос состояния" (BitBtn5)
    QString shownStateText() const;  // the state text the page shows now (StaticText3)
    void switchPollingOff();         // unticks "Вести непрерывный опрос"
    // The calibration window's opening: polling off and the thread's end awaited (false when it
    // could not be awaited here: the thread then ends by itself).
    bool stopPollingForCalibration();
    // Before the device port is closed or opened anew: polling off and its thread ended.
    void stopPollingForPortChange();
    int dispenserAddress() const;    // the dose group's dispenser address (CSpinEdit2)

    DispensingPage* page() const { return page_; }
    DensityGroup* densityGroup() const { return density_; }
    DispensingTabLifecycle* lifecycle() const { return lifecycle_.get(); }

private:
    Hooks hooks_;
    DispensingPage* page_ = nullptr;
    DensityGroup* density_ = nullptr;
    std::unique_ptr<DispensingTabLifecycle> lifecycle_;
    QPointer<TForm7> meterDialog_;
    QPointer<TForm8> chartWindow_;
    QString stateText_;
};
