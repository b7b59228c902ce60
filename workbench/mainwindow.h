#pragma once
// The main window "Настройка 458Р2Д": its menus, tool bar and actions, the three pages, the
// status bar, the start-up timer that opens the port dialog once, and the orderly close.
// The pages' contents and most actions belong to the windows and commands that fill them;
// they plug into the hooks below.

#include <functional>
#include <memory>

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "platform/shellopen.h"
#include "workbench/settings.h"

class ByCodeGroup;
class DensityGroup;
class DispensingPage;
class DispensingTab;
class DispensingTabLifecycle;
class FirstPage;
class GuardedTabWidget;
class Identification;
class QAction;
class QActionGroup;
class ServiceCommands;
class SingleInstance;
class StatusBar;
class TAboutBox;
class TForm2;
class TForm4;
class TForm5;
class TForm7;
class TParamPage;
class TForm8;
class TfSetTotalizers;
class TfWarning;
class TotalizersGroup;
class Ui_TForm1;

inline const QString kMainCaption = QStringLiteral("Настройка 458Р2Д");

// The guard of the one running copy, named after the main window's caption. Null when
// another copy runs: the operator was told so and the program ends with exit code 0.
std::unique_ptr<SingleInstance> AcquireProgramInstance();

// The questions before the program closes: about an unfinished dispensing, else (when
// `queryOnClose`) whether to exit at all. True when the program may close.
bool AskBeforeClose(const QString& stateText, bool queryOnClose);

// What the close sequence does once the operator agreed, in the order it runs (RunCloseSteps).
// Every step runs even when an earlier one failed: the ports are closed whatever happened
// before. The polling thread ends first: the timers stop only once no cycle can start them again.
struct CloseSteps {
    std::function<void()> endPolling;        // ask the polling thread to end and wait for it
    std::function<void()> stopDensityTick;   // the one-second density tick
    std::function<void()> stopKeepAlive;     // the port dialog's keep-alive timer
    std::function<void()> saveSettings;
    std::function<void()> freeChartSamples;
    std::function<void()> closeDevicePort;
    std::function<void()> closeDensityPort;
};
void RunCloseSteps(const CloseSteps& steps);

// The windows made after the main window, in their creation order. Each lives until the
// program ends; the main window is their parent.
struct SecondaryWindows {
    QPointer<TForm2> form2;            // 2  port dialog "Подключение"
                                       // 3  (the log settings live in the port dialog)
    QPointer<TForm4> form4;            // 4  terminal "Терминал"
    QPointer<TForm5> form5;            // 5  post dialog "Параметры поста"
    QPointer<QWidget> form6;           // 6  calibration window
    QPointer<TAboutBox> aboutBox;      // 7  about box
    QPointer<TForm7> form7;            // 8  density-meter port dialog
    QPointer<TForm8> form8;            // 9  charts window
    QPointer<QWidget> fTempl;          // 10 template source dialog
    QPointer<TfSetTotalizers> fSetTotalizers;  // 11 totalizer preset dialog
    QPointer<TfWarning> fWarning;      // 12 warning window
};

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Makes windows 2 to 12 in their order and connects them. Call once, right after the
    // main window is made.
    void CreateSecondaryWindows();
    SecondaryWindows windows;

    // Connections to other windows. Empty ones do nothing.
    struct Hooks {
        // Shows the port dialog modally (collapsed, its auto-close box as stored) and returns
        // the text of its password field.
        std::function<QString()> runPortDialog;
        // A password typed in the port dialog: checked and made the known one.
        std::function<void(const QString& text)> setAdminPassword;
        // A click on the key panel: asks for the administrator password.
        std::function<void()> askAdminPassword;
        // Shows the terminal non-modally.
        std::function<void()> showTerminal;
        // Makes the dispensing state text current before the close questions.
        std::function<void()> refreshDispensingState;
        // Asked before the page changes (a long run refuses it before this is asked).
        std::function<bool(int from, int to)> canLeavePage;
        // After the current page changed (also run once while the window is made).
        std::function<void(int page)> pageChanged;
        // Opens the help file (OpenHelpFile by default); its `done` says false when nothing
        // could show it.
        UrlOpener openHelp;
        // Shows the density-meter dialog modally (collapsed, its auto-close box as stored);
        // true when it closed with OK (a meter port open, or "Отсутствует" chosen).
        std::function<bool()> runDensityDialog;
        // After the density-meter dialog closed: the density source follows its result.
        std::function<void(bool ok)> densityDialogClosed;
    } hooks;

    // The close sequence after the questions; defaults do the real work.
    CloseSteps closeSteps;

    // The stored values the main window carries through the run.
    StoredSettings& settings() { return settings_; }
    // The values as they stand now, check marks of the menu options included.
    StoredSettings currentSettings();

    // The dispensing tab's state text, which the close questions look at.
    QString dispensingStateText() const;
    void setDispensingStateText(const QString& text);

    // Long handlers that wait inside a nested event loop raise this while they run. A close
    // that arrives meanwhile asks its questions at once; after a Yes the runs stop at their next
    // boundary and the close steps wait until the last holder has finished.
    class BusyScope {
    public:
        explicit BusyScope(TForm1* form);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        QPointer<TForm1> form_;
    };
    bool busy() const { return busy_ > 0; }
    // A close agreed to, or one whose questions wait for this thread to let the line go, that
    // goes on once no handler holds it.
    bool closePending() const { return pendingClose_ || exitAgreed_; }

    GuardedTabWidget* pageControl() const;
    // The dispensing page with its groups, density supply, lifecycle and charts.
    DispensingTab* dispensing() const { return dispensing_; }
    DispensingPage* dispensingPage() const;
    // The density group of the dispensing page (GroupBox13) with its tick Timer3.
    DensityGroup* densityGroup() const;
    TParamPage* paramPage() const { return paramPage_; }
    // The dispensing page's life: continuous polling, entering and leaving, the thread's end
    // for the calibration window (StopPollingForCalibration) and the close.
    DispensingTabLifecycle* tabLifecycle() const;
    StatusBar* statusBar1() const;
    // The totalizer group of the first page.
    TotalizersGroup* totalizers() const;
    QAction* action(const char* name) const;
    bool startupTimerArmed() const { return timer1Tag_ == 1; }
    // The first page's groups: the device configuration with its post list, and the service
    // commands. The page's other groups find the selected post through identification().
    Identification* identification() const;
    ServiceCommands* serviceCommands() const;
    // The group " Чтение и запись произвольного параметра " of the first page.
    ByCodeGroup* byCode() const;

    // Handlers the other windows and the status bar reach.
    void aComPortExecute();
    void aLogExecute();
    void aTerminalExecute();
    void aExitExecute();
    void aAboutExecute();
    void aHelpExecute();
    void aEmulExecute();
    void aSetTotalsExecute();
    void StatusBar1MouseDown(int panel);

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void FormCreate();
    void FormShow();
    void Timer1Timer();
    bool FormCloseQuery();
    void SetUpActions();
    void SetUpDispensingPage();
    // Runs a close that was held back, once no handler holds it and no box is open.
    void closeWhenIdle();
    // The close steps after the operator agreed (or had nothing to agree to).
    void finishClose(QCloseEvent* e);

    Ui_TForm1* ui;
    TParamPage* paramPage_ = nullptr;
    StoredSettings settings_;
    QActionGroup* formatGroup_ = nullptr;
    DispensingTab* dispensing_ = nullptr;
    FirstPage* firstPage_ = nullptr;
    QTimer timer1_;
    int timer1Tag_ = 1;
    int busy_ = 0;
    bool pendingClose_ = false;
    bool exitAgreed_ = false;
    // The density tick off from the close's questions until its steps have run.
    std::shared_ptr<void> tickHeld_;
    bool closing_ = false;
    bool closed_ = false;
};

// The main window, once made.
extern TForm1* Form1;
