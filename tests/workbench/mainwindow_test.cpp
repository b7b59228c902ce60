/*
 * Tests the main window (TForm1) under one QApplication that a global gtest environment builds
 * after pointing settings and the runtime folder at temporary directories. Each test gets a fresh
 * window whose port dialog is a counter and whose prompts come from a ScriptedPrompt. Each close
 * step is wrapped so that it records its name in `steps` before running the original step, so the
 * close tests can compare the recorded order with `allSteps`. The tests cover start-up, password
 * entry, menus and icons, and status-bar clicks. They also cover the help-opening chain, close
 * confirmation and deferral, single-instance locking, link calls made from worker threads, hook
 * ownership and long runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QToolBar>

#include "link/messages.h"
#include "link/adminpassword.h"
#include "link/commands.h"
#include "link/linkui.h"
#include "link/terminal.h"
#include "platform/guardedtabwidget.h"
#include "platform/runonui.h"
#include "platform/singleinstance.h"
#include "support/fake_programs.h"
#include "support/scripted_prompt.h"
#include "workbench/confirmation.h"
#include "workbench/helpfile.h"
#include "workbench/longrun.h"
#include "workbench/mainwindow.h"
#include "workbench/statusbar.h"
#include "workbench/toolicons.h"
#include "workbench/windowlinkui.h"

namespace {

// Settings and the single-instance lock go to private folders, before either is first used.
class AppEnvironment : public ::testing::Environment {
public:
    // Runs once before any test, so the environment variables are in place before QSettings or the
    // instance lock first reads them.
    void SetUp() override
    {
        // The static QTemporaryDir members are created during static initialisation; isValid
        // reports whether that creation succeeded.
        ASSERT_TRUE(config_.isValid());
        ASSERT_TRUE(runtime_.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        // The offscreen platform is only a default, so a caller can still pick a visible platform
        // through the variable.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of this method.
        static int argc = 1;
        static char name[] = "mainwindow_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        // Without this, closing the only test window could make the application quit while later
        // tests still need it.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    // Runs after the last test, so every window made by a test is already gone.
    void TearDown() override { delete app_; }
    // QSettings on Unix stores organisation "Zoren", application "Tuner_458R2D" as
    // Zoren/Tuner_458R2D.conf under XDG_CONFIG_HOME, which is this folder.
    static QString ConfigFile() { return config_.filePath(QStringLiteral("Zoren/Tuner_458R2D.conf")); }

private:
    // Static so that the static ConfigFile can reach it; the folder is removed when the process
    // ends.
    static QTemporaryDir config_;
    static QTemporaryDir runtime_;
    QApplication* app_ = nullptr;
};
QTemporaryDir AppEnvironment::config_;
QTemporaryDir AppEnvironment::runtime_;
// gtest takes ownership of the environment; the constant exists only to run the registration
// during static initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Processes events until pred holds or 30 seconds pass, then asks pred once more, so a timeout
// returns false and the caller's ASSERT fails instead of hanging.
bool WaitUntil(const std::function<bool()>& pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    WaitWhileProcessingEvents([&] { return pred() || std::chrono::steady_clock::now() > deadline; });
    return pred();
}

// The exact question texts the close tests expect the scripted Yes/No prompt to receive.
const QString kAskExit = QStringLiteral("Вы действительно хотите выйти из программы?");
const QString kAskUnfinished = QStringLiteral("Налив не завершен. Выйти из программы?");

class MainWindowTest : public ::testing::Test {
protected:
    // Removing the settings file gives each test the default options and lets the refused-close
    // cases check that nothing was written.
    void SetUp() override
    {
        QFile::remove(AppEnvironment::ConfigFile());
        steps.clear();
        portDialogRuns = 0;
        // Routes every message box and query to the scripted prompt before the window is built, so
        // boxes shown during construction are scripted too.
        SetPrompts(&prompt);
        form = std::make_unique<TForm1>();
        // An empty string stands for an empty password field in the dialog.
        form->hooks.runPortDialog = [this] {
            ++portDialogRuns;
            return QString();
        };
        // Record the close steps, keeping what the real ones do.
        struct Named { std::function<void()>* step; const char* name; };
        // The wrapper captures the original step by value before overwriting it, so the real work
        // still runs; a step with no original is only recorded. This list's order does not matter;
        // the order is checked against allSteps.
        for (const Named& n : {Named{&form->closeSteps.stopDensityTick, "density tick"},
                               Named{&form->closeSteps.stopKeepAlive, "keep-alive"},
                               Named{&form->closeSteps.endPolling, "polling"},
                               Named{&form->closeSteps.saveSettings, "save"},
                               Named{&form->closeSteps.freeChartSamples, "samples"},
                               Named{&form->closeSteps.closeDevicePort, "device port"},
                               Named{&form->closeSteps.closeDensityPort, "density port"}}) {
            *n.step = [this, real = *n.step, name = n.name] {
                steps.push_back(name);
                if (real) real();
            };
        }
    }
    // The window is destroyed while the scripted prompt is still installed, so prompts raised
    // during destruction are scripted too. AdminPassword is process-wide and is set back to -1,
    // the value for no known password.
    void TearDown() override
    {
        form.reset();
        SetPrompts(nullptr);
        AdminPassword = -1;
    }

    // Sends the press straight to the status bar without the window system; y = 3 lies inside the
    // bar's height.
    void PressPanel(int x)
    {
        StatusBar* bar = form->statusBar1();
        const QPointF pos(x, 3);
        QMouseEvent press(QEvent::MouseButtonPress, pos, bar->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(bar, &press);
    }

    static QStringList MenuTexts(const QList<QAction*>& actions)
    {
        QStringList texts;
        // Separators become "-" so a menu's layout can be compared as a plain list.
        for (QAction* a : actions) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return texts;
    }

    ScriptedPrompt prompt;
    std::unique_ptr<TForm1> form;
    int portDialogRuns = 0;
    // Names of the close steps in the order they ran, filled by the wrappers installed in SetUp.
    std::vector<std::string> steps;
    // The polling thread ends before the timers stop.
    const std::vector<std::string> allSteps{"polling", "density tick", "keep-alive",  "save",
                                            "samples", "device port",  "density port"};
};

TEST_F(MainWindowTest, StartsOnTheFirstPageAndOpensThePortDialogOnceAfterTheFirstShow)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Настройка 458Р2Д"));
    EXPECT_EQ(form->pageControl()->currentIndex(), 0);
    EXPECT_EQ(form->pageControl()->count(), 3);
    EXPECT_EQ(form->pageControl()->tabText(0), QStringLiteral("Общая информация"));
    EXPECT_EQ(form->pageControl()->tabText(1), QStringLiteral("Параметры"));
    EXPECT_EQ(form->pageControl()->tabText(2), QStringLiteral("Налив"));
    EXPECT_EQ(GetStatusPanel(0), QStringLiteral("Порт не выбран"));
    EXPECT_EQ(GetStatusPanel(2), QStringLiteral("Лог не ведется"));
    // Construction alone must not open the port dialog; only the first show does.
    EXPECT_EQ(portDialogRuns, 0);

    // Non-default values are set so that the start-up path, given an empty password, can be seen
    // resetting both.
    AdminPassword = 77;
    DeviceProtocolState = kProtocolText;
    form->show();
    // The dialog opens from a start-up timer after show, not inside show, so events must be
    // processed.
    ASSERT_TRUE(WaitUntil([&] { return portDialogRuns == 1; }));
    // An empty password field forgets the known password; the protocol is learned again.
    EXPECT_EQ(AdminPassword.load(), -1);
    EXPECT_EQ(DeviceProtocolState.load(), kProtocolUnknown);
    EXPECT_FALSE(form->startupTimerArmed());

    // A second show must not arm the timer again: the count stays at one.
    form->hide();
    form->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(portDialogRuns, 1);
    EXPECT_TRUE(prompt.calls().empty());
}

TEST_F(MainWindowTest, PortDialogPasswordGoesToThePasswordCheck)
{
    QStringList typed;
    // Captures the dialog's password text, showing that aComPortExecute passes it on unchanged.
    form->hooks.setAdminPassword = [&](const QString& text) { typed << text; };
    form->hooks.runPortDialog = [] { return QStringLiteral("4321"); };
    form->aComPortExecute();
    EXPECT_EQ(typed, QStringList{QStringLiteral("4321")});
}

// The typed password, the key panel's query and the refusals, through the real password check.
TEST_F(MainWindowTest, AdminPasswordFromTheDialogOrTheKeyPanel)
{
    // One row per password path. For example, "typed zero keeps the old one" starts at 55, types
    // "0", keeps 55 and shows message 211. The typed cases show that 1 to 999999 are accepted.
    struct Case {
        const char* name;
        int before;
        QString typed;               // the dialog's password field
        bool queried;                // asked through the key panel instead
        bool ok;                     // the query's answer
        QString answer;
        int after;
        bool refused;                // message 211 shown
    };
    const Case cases[] = {
        {"typed number", -1, QStringLiteral("4321"), false, false, {}, 4321, false},
        {"typed upper bound", -1, QStringLiteral("999999"), false, false, {}, 999999, false},
        {"typed zero keeps the old one", 55, QStringLiteral("0"), false, false, {}, 55, true},
        {"typed too large", 55, QStringLiteral("1000000"), false, false, {}, 55, true},
        {"typed no number", 55, QStringLiteral("12a"), false, false, {}, 55, true},
        {"query answered", -1, {}, true, true, QStringLiteral("77"), 77, false},
        {"query emptied forgets", 77, {}, true, true, QString(), -1, false},
        {"query cancelled keeps", 77, {}, true, false, QStringLiteral("5"), 77, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the calls left by the previous row so the refusal check sees only this row's
        // prompts.
        prompt.clear();
        AdminPassword = c.before;
        if (c.queried) {
            prompt.pushInput(c.ok, c.answer);
            // The status-bar press handler with 3 takes the key panel's path, which asks for the
            // password through the scripted input.
            form->StatusBar1MouseDown(3);
        } else {
            form->hooks.runPortDialog = [t = c.typed] { return t; };
            form->aComPortExecute();
        }
        EXPECT_EQ(AdminPassword.load(), c.after);
        bool refused = false;
        // A row counts as refused if any prompt showed message 211's text.
        for (const auto& call : prompt.calls())
            refused = refused || call.text == GetMessage(211);
        EXPECT_EQ(refused, c.refused);
    }
}

TEST_F(MainWindowTest, MenusToolBarAndActionsStandInTheirOrder)
{
    const QMenuBar* bar = form->findChild<QMenuBar*>(QStringLiteral("ActionMainMenuBar1"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(MenuTexts(bar->actions()), (QStringList{"Файл", "Сервис", "Формат", "Справка"}));
    const QList<QAction*> menus = bar->actions();
    EXPECT_EQ(MenuTexts(menus[0]->menu()->actions()), QStringList{"Выход"});
    EXPECT_EQ(MenuTexts(menus[1]->menu()->actions()),
              (QStringList{"Выбор &COM-порта", "Режим сопряжения", "Терминал", "Юстировка", "-",
                           "Изменить пароль администратора в устройстве", "Изменить протокол устройства",
                           "Перейти в режим настройки модулей расширения", "-", "Подтверждать закрытие программы"}));
    // Index 6 counts the separator, so this is the protocol item's submenu.
    EXPECT_EQ(MenuTexts(menus[1]->menu()->actions()[6]->menu()->actions()),
              (QStringList{"2.&0", "&2-Н", "&PDE", "Зорен"}));
    EXPECT_EQ(MenuTexts(menus[2]->menu()->actions()), (QStringList{"&5 / 0", "&4 / 1", "&3 / 2"}));
    // Each format has a key of its own in the menu.
    QList<QKeySequence> formatKeys;
    for (const QAction* a : menus[2]->menu()->actions()) {
        SCOPED_TRACE(a->text().toStdString());
        // mnemonic() reads the key after the &, for example Alt+5 from "&5 / 0"; the keys must be
        // non-empty and distinct.
        const QKeySequence key = QKeySequence::mnemonic(a->text());
        EXPECT_FALSE(key.isEmpty());
        EXPECT_FALSE(formatKeys.contains(key));
        formatKeys << key;
    }
    EXPECT_EQ(MenuTexts(menus[3]->menu()->actions()), (QStringList{"Помощь", "О программе..."}));

    const QToolBar* tools = form->findChild<QToolBar*>(QStringLiteral("ActionToolBar1"));
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(MenuTexts(tools->actions()),
              (QStringList{"Выбор &COM-порта", "Режим сопряжения", "Терминал", "Юстировка", "Плотномер"}));

    struct Shortcut { const char* action; const char* key; };
    for (const Shortcut& s : {Shortcut{"aComPort", "Ctrl+P"}, Shortcut{"aLog", "Ctrl+L"},
                              Shortcut{"aSoprMode", "Ctrl+S"}, Shortcut{"aTerminal", "Ctrl+T"},
                              Shortcut{"aUst", "Ctrl+U"}, Shortcut{"aEmul", "Ctrl+E"}}) {
        SCOPED_TRACE(s.action);
        QAction* a = form->action(s.action);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->shortcut(), QKeySequence(QString::fromLatin1(s.key)));
        EXPECT_EQ(a->shortcutContext(), Qt::ApplicationShortcut);
        // Reachable by its shortcut: visible, enabled and on the main window or one of its bars.
        EXPECT_TRUE(a->isVisible());
        EXPECT_TRUE(a->isEnabled());
        // An action with no associated widget would never get its ApplicationShortcut, so being on
        // a menu, bar or window is required.
        EXPECT_FALSE(a->associatedObjects().isEmpty());
    }
    // Items that have no place in the menus still act from the main window.
    for (const char* hidden : {"aLog", "acShowLogOnStart", "aSetTotals"})
        EXPECT_TRUE(form->actions().contains(form->action(hidden))) << hidden;
    EXPECT_EQ(form->action("aSetTotals")->shortcut(), QKeySequence());

    // The three formats behave as an exclusive group with 5/0 checked by default: triggering 3/2
    // unchecks 5/0.
    EXPECT_TRUE(form->action("ac50")->isChecked());
    EXPECT_FALSE(form->action("ac41")->isChecked());
    EXPECT_TRUE(form->action("acQueryOnClose")->isChecked());
    EXPECT_FALSE(form->action("acShowLogOnStart")->isChecked());
    form->action("ac32")->trigger();
    EXPECT_FALSE(form->action("ac50")->isChecked());
}

// The tool bar's pictures come from the program's resources: each action shows one of 16 x 16,
// no two alike, and the density meter's second picture (a density supplied) is one of them too.
TEST_F(MainWindowTest, ToolBarActionsShowTheirPictures)
{
    // Renders each icon at 16 by 16 in one fixed format so that two images compare pixel by pixel.
    const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32); };
    std::vector<QImage> seen;
    // Icons 0 to 6 must each exist at 16 by 16, have at least one pixel that is not fully
    // transparent, and differ from every earlier one.
    for (int i = 0; i <= 6; ++i) {
        SCOPED_TRACE(i);
        const QIcon icon = ToolIcon(i);
        ASSERT_FALSE(icon.isNull());
        EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
        const QImage picture = image(icon);
        bool drawn = false;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) drawn = drawn || qAlpha(picture.pixel(x, y)) != 0;
        EXPECT_TRUE(drawn);
        for (const QImage& other : seen) EXPECT_NE(picture, other);
        seen.push_back(picture);
    }
    // Index 5 is aEmul's picture (see the list below), so icon 7 repeats the density meter's own
    // picture.
    EXPECT_EQ(image(ToolIcon(7)), seen[5]);
    const char* iconed[] = {"aComPort", "aLog", "aTerminal", "aSoprMode", "aUst", "aEmul"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(image(form->action(iconed[i])->icon()), seen[i]) << iconed[i];
}

TEST_F(MainWindowTest, LogActionAndStatusPanelClicksReachTheirWindows)
{
    int asked = 0;
    int terminals = 0;
    form->hooks.askAdminPassword = [&] { ++asked; };
    form->hooks.showTerminal = [&] { ++terminals; };

    // The log action also leads to the port dialog, which makes the first count.
    form->action("aLog")->trigger();
    EXPECT_EQ(portDialogRuns, 1);
    form->action("aTerminal")->trigger();
    EXPECT_EQ(terminals, 1);

    StatusBar* bar = form->statusBar1();
    // Widening the bar by 100 pixels past its size hint leaves room beyond the last panel for the
    // no-op press.
    bar->resize(bar->sizeHint().width() + 100, 22);
    // A press 5 pixels inside each panel's left edge: two panels reach the port dialog (count 1 to
    // 3) and one asks for the password.
    for (int panel = 0; panel < kStatusPanelCount; ++panel) PressPanel(bar->panelRect(panel).left() + 5);
    PressPanel(bar->width() - 5);  // beyond the panels' nominal end: nothing
    EXPECT_EQ(portDialogRuns, 3);
    EXPECT_EQ(asked, 1);
}

TEST_F(MainWindowTest, MenuStatusTipsLeaveThePanelsAlone)
{
    SetStatusPanel(4, QStringLiteral("12:00:00 Параметры считаны"));
    // A menu's status tip would normally overwrite the status bar; panel 4 must keep its text.
    QStatusTipEvent tip(QStringLiteral("a menu's tip"));
    QApplication::sendEvent(form.get(), &tip);
    EXPECT_EQ(GetStatusPanel(4), QStringLiteral("12:00:00 Параметры считаны"));
}

TEST_F(MainWindowTest, HelpOpensTheFileBesideTheProgram)
{
    QList<QUrl> opened;
    // Records the URL and reports success at once; success leaves panel 4 empty.
    form->hooks.openHelp = [&](const QUrl& url, const std::function<void(bool)>& done) {
        opened << url;
        done(true);
    };
    SetStatusPanel(4, QString());
    form->action("aHelp")->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front(), QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/Help.chm")));
    EXPECT_EQ(GetStatusPanel(4), QString());
}

// Fixed time, so the status text's "HH:MM:SS " prefix can be compared exactly.
QString FixedClock() { return QStringLiteral("12:34:56"); }

TEST_F(MainWindowTest, HelpThatNothingCanShowIsReportedInTheStatusBar)
{
    form->hooks.openHelp = [](const QUrl&, const std::function<void(bool)>& done) { done(false); };
    SetMessageClock(&FixedClock);
    form->action("aHelp")->trigger();
    // Restores the real clock before any check can fail and skip it.
    SetMessageClock(nullptr);
    const QString path = HelpFilePath();
    EXPECT_EQ(GetStatusPanel(4), QStringLiteral("12:34:56 ") + HelpOpenFailedText(path));
    // A help failure is only written to the status bar; no box is shown.
    EXPECT_EQ(prompt.calls().size(), 0u);

    // A missing file and a missing viewer are told apart.
    QTemporaryDir dir;
    const QString present = dir.filePath(QStringLiteral("Help.chm"));
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString missing = dir.filePath(QStringLiteral("gone/Help.chm"));
    // The text depends on whether the file exists: an existing file means no viewer, and a missing
    // one means no file.
    EXPECT_EQ(HelpOpenFailedText(present), QStringLiteral("Не найдена программа для просмотра справки ") + present);
    EXPECT_EQ(HelpOpenFailedText(missing), QStringLiteral("Не найден файл справки ") + missing);
}

// Help goes to xdg-open, whose exit status is read; when it cannot show the file, a CHM
// viewer is started instead, and only when there is none either does the status bar say so.
TEST_F(MainWindowTest, HelpGoesToXdgOpenThenToAViewerAndAFailureIsSaid)
{
    QTemporaryDir dir;
    const QString help = dir.filePath(QStringLiteral("Help.chm"));
    QFile file(help);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Status 255 means xdg-open is not installed at all, rather than a real exit status.
    const struct {
        const char* how;
        int opener;  // xdg-open's status; 255: there is none
        bool viewer;
        bool opened;
    } cases[] = {
        {"opened", 0, true, true},
        {"no method available, a viewer", 3, true, true},
        {"no method available, no viewer", 3, false, false},
        {"no xdg-open, a viewer", 255, true, true},
        {"nothing", 255, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Built anew for each case, so each case sees only the programs it adds.
        FakePrograms programs;
        if (c.opener != 255) programs.add(QStringLiteral("xdg-open"), c.opener);
        if (c.viewer) programs.add(QStringLiteral("xchm"), 0);
        std::optional<bool> result;
        OpenHelpFile(QUrl::fromLocalFile(help), [&](bool opened) { result = opened; });
        ASSERT_TRUE(WaitForShellOpens());
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.opened);
        if (c.opener != 255) {
            EXPECT_EQ(programs.arguments(QStringLiteral("xdg-open")), QStringList{help});
        }
        // The viewer is started only when the opener failed; it gets the file.
        const bool viewerRuns = c.viewer && c.opener != 0;
        if (viewerRuns) {
            // Waits until the fake viewer's arguments have been recorded before comparing them.
            EXPECT_TRUE(WaitUntil([&] { return !programs.arguments(QStringLiteral("xchm")).isEmpty(); }));
            EXPECT_EQ(programs.arguments(QStringLiteral("xchm")), QStringList{help});
        } else {
            EXPECT_TRUE(programs.arguments(QStringLiteral("xchm")).isEmpty());
        }
    }

    // From the menu, with the default opener: the status bar says nothing could show it.
    FakePrograms programs;
    programs.add(QStringLiteral("xdg-open"), 3);
    SetMessageClock(&FixedClock);
    SetStatusPanel(4, QString());
    form->action("aHelp")->trigger();
    ASSERT_TRUE(WaitForShellOpens());
    SetMessageClock(nullptr);
    EXPECT_EQ(GetStatusPanel(4), QStringLiteral("12:34:56 ") + HelpOpenFailedText(HelpFilePath()));
    EXPECT_EQ(programs.arguments(QStringLiteral("xdg-open")), QStringList{HelpFilePath()});
}

TEST_F(MainWindowTest, ConfirmYesNoIsTheConfirmationBox)
{
    // Only one answer is queued: the second question gets no scripted answer and comes back as No.
    prompt.pushYesNo(true);
    EXPECT_TRUE(ConfirmYesNo(QStringLiteral("Продолжить?")));
    EXPECT_FALSE(ConfirmYesNo(QStringLiteral("Ещё раз?")));
    const auto calls = prompt.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].title, QStringLiteral("Подтверждение"));
    EXPECT_EQ(calls[0].text, QStringLiteral("Продолжить?"));
}

TEST_F(MainWindowTest, CloseAsksByTheDispensingStateAndTheOption)
{
    struct Case {
        const char* state;
        bool queryOnClose;
        std::vector<bool> answers;
        QStringList questions;
        bool closes;
    };
    // Idle states ask the exit question only when the option is on. Other states, including
    // unknown text, always ask the unfinished question, and a Yes there closes without asking
    // again. For example, "Идет отпуск топлива" with the option off still asks, and No keeps the
    // window open.
    const Case cases[] = {
        {"", true, {true}, {kAskExit}, true},
        {"", false, {}, {}, true},
        {"", true, {false}, {kAskExit}, false},
        {"Кнопка Пуск отпущена", false, {}, {}, true},
        {"Кнопка Пуск нажата", true, {false}, {kAskExit}, false},
        {"Отпуск топлива закончен", true, {true}, {kAskUnfinished}, true},  // no second question after Yes
        {"Идет отпуск топлива", false, {false}, {kAskUnfinished}, false},
        {"Неизвестное состояние", true, {false}, {kAskUnfinished}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " / " << c.queryOnClose);
        // Rebuilds the fixture for each row, so steps, the settings file and the window start
        // fresh.
        TearDown();
        SetUp();
        prompt.clear();
        for (bool a : c.answers) prompt.pushYesNo(a);
        form->show();
        form->setDispensingStateText(QString::fromUtf8(c.state));
        form->action("acQueryOnClose")->setChecked(c.queryOnClose);

        EXPECT_EQ(form->close(), c.closes);

        QStringList asked;
        for (const QString& t : prompt.texts(ScriptedPrompt::Type::YesNo)) asked << t;
        EXPECT_EQ(asked, c.questions);
        EXPECT_EQ(prompt.dryRuns(), 0);
        // A refused close leaves the window shown; an accepted one hides it.
        EXPECT_EQ(form->isVisible(), !c.closes);
        if (c.closes) {
            EXPECT_EQ(steps, allSteps);
            // The option is saved as the string "1" or "0" under Common/QueryOnClose.
            QSettings st(QStringLiteral("Zoren"), QStringLiteral("Tuner_458R2D"));
            EXPECT_EQ(st.value(QStringLiteral("Common/QueryOnClose")).toString(),
                      c.queryOnClose ? QStringLiteral("1") : QStringLiteral("0"));
        } else {
            // No: everything goes on, nothing is written or closed.
            EXPECT_TRUE(steps.empty());
            EXPECT_FALSE(QFile::exists(AppEnvironment::ConfigFile()));
        }
    }
}

TEST_F(MainWindowTest, CloseDuringALongHandlerWaitsUntilItHasFinished)
{
    form->action("acQueryOnClose")->setChecked(false);
    form->show();
    {
        // While the scope lives, a close only becomes pending and no step runs, even after events
        // are processed.
        TForm1::BusyScope busy(form.get());
        EXPECT_FALSE(form->close());
        EXPECT_TRUE(form->closePending());
        EXPECT_TRUE(form->isVisible());
        QCoreApplication::processEvents();
        EXPECT_TRUE(steps.empty());
    }
    // Once the busy scope ends, the pending close finishes on its own through the event loop,
    // running every step.
    ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
    EXPECT_EQ(steps, allSteps);
}

TEST_F(MainWindowTest, CloseWhileTheLinkWaitsInsideAHandlerWaitsForTheHandler)
{
    form->action("acQueryOnClose")->setChecked(false);
    form->show();
    // The window system's close arrives while the link processes events in its wait for the line.
    QCoreApplication::postEvent(form.get(), new QCloseEvent);
    LinkUiSide().ProcessEvents();
    EXPECT_TRUE(form->closePending());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(steps.empty());

    // The handler, done with its exchange, shows a box: the close waits for that too.
    QDialog box;
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(steps.empty());
    box.hide();

    ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
    EXPECT_EQ(steps, allSteps);
}

TEST_F(MainWindowTest, ASecondCloseCannotEnterTheRunningSequence)
{
    form->show();
    prompt.pushYesNo(true);
    int inner = 0;
    // Called during the first close: a second close sent here must be rejected and must not reach
    // this hook again, ask again or repeat the steps.
    form->hooks.refreshDispensingState = [&] {
        ++inner;
        // A close from the window system while the first close is under way.
        QCloseEvent again;
        QApplication::sendEvent(form.get(), &again);
        EXPECT_FALSE(again.isAccepted());
    };
    EXPECT_TRUE(form->close());
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(prompt.count(ScriptedPrompt::Type::YesNo), 1);
    EXPECT_EQ(steps, allSteps);
}

TEST_F(MainWindowTest, ACloseStepThatFailsDoesNotKeepThePortsOpen)
{
    form->action("acQueryOnClose")->setChecked(false);
    form->show();
    // A step that throws: the later port steps must still run, and the exception text must reach a
    // single message box.
    form->closeSteps.saveSettings = [this] {
        steps.push_back("save");
        throw std::runtime_error("disk full");
    };
    EXPECT_TRUE(form->close());
    EXPECT_EQ(steps, allSteps);
    // The failure was shown, not swallowed.
    ASSERT_EQ(prompt.count(ScriptedPrompt::Type::Message), 1);
    EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::Message).front(), QStringLiteral("disk full"));
}

TEST_F(MainWindowTest, OnlyOneCopyRuns)
{
    {
        // While this lock is held, the program's own acquisition fails and reports the running
        // copy with the program's title.
        SingleInstance first(QStringLiteral("Настройка 458Р2Д"));
        ASSERT_TRUE(first.acquired());
        EXPECT_EQ(AcquireProgramInstance(), nullptr);
        const auto calls = prompt.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, QStringLiteral("Такая программа уже работает!"));
        EXPECT_EQ(calls[0].title, QStringLiteral("Настройка 458Р2Д"));
    }
    // The first lock is released when its scope ends, so a new acquisition succeeds.
    const auto second = AcquireProgramInstance();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->acquired());
}

TEST_F(MainWindowTest, LinkEffectsFromAWorkerLandOnTheWindowThread)
{
    form->CreateSecondaryWindows();
    std::atomic<int> memoLines{0};
    std::atomic<bool> memoOnWindowThread{false};
    LinkWindowHooks().addMemoLine = [&](const QString&) {
        memoOnWindowThread = OnUiThread();
        ++memoLines;
    };
    std::atomic<bool> done{false};
    std::atomic<bool> memoSeenAtReturn{false};
    QString panel4SeenAtReturn;
    // The main thread keeps processing events in WaitUntil while this thread runs. Calls that wait
    // for the window thread, like AddMemoLine (done when it returns), can therefore finish. The
    // thread is joined only after it sets done.
    std::thread worker([&] {
        LinkUiSide().AddMemoLine(QStringLiteral("-> 02 41"));
        memoSeenAtReturn = memoLines == 1;
        LinkUiSide().SetStatusPanel(4, QStringLiteral("10:11:12 Устройство не отвечает"));
        // Queued after the panel-4 update, so it already sees that text.
        RunOnUi([&] { panel4SeenAtReturn = GetStatusPanel(4); });
        LinkUiSide().SetStatusPanel(2, QStringLiteral("Лог ведется"));
        // Panel 9 is out of range; the call must change nothing and not fail.
        LinkUiSide().SetStatusPanel(9, QStringLiteral("ignored"));
        // The true flag gives a warning box titled with the warning caption, the only prompt in
        // this test.
        LinkUiSide().ShowMessageBox(QStringLiteral("Не удалось открыть порт"), true);
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(memoSeenAtReturn.load());
    EXPECT_TRUE(memoOnWindowThread.load());
    EXPECT_EQ(panel4SeenAtReturn, QStringLiteral("10:11:12 Устройство не отвечает"));
    // The panel-2 update is waited for rather than read at once.
    ASSERT_TRUE(WaitUntil([&] { return GetStatusPanel(2) == QStringLiteral("Лог ведется"); }));
    const auto calls = prompt.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Prompt::Kind::Warning);
    EXPECT_EQ(calls[0].title, QStringLiteral("Предупреждение"));

    // The warning note is the main window's own.
    LinkUiSide().ShowWarningWindow(QString(), 0);
    // The warning note is a child of the main window, found by its object name.
    QWidget* note = form->findChild<QWidget*>(QStringLiteral("TfWarning"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    // The hook captures this test's locals by reference, so it must be cleared before they go out
    // of scope.
    LinkWindowHooks().addMemoLine = nullptr;
}

// The link's effects reach windows through process-wide hooks: each goes with the window it
// reaches, and only while it still reaches that one.
TEST_F(MainWindowTest, AWindowThatGoesTakesTheLinkHooksItSetAndNoOthers)
{
    // Reports which of the six window hooks are set, in a fixed order.
    auto filled = [] {
        const WindowLinkHooks& h = LinkWindowHooks();
        return std::vector<bool>{bool(h.addMemoLine),    bool(h.showWarning),       bool(h.setCalibStatus),
                                 bool(h.setLogCheckBox), bool(h.setKeepAliveTimer), bool(h.setConverterCheckBoxEnabled)};
    };
    form->CreateSecondaryWindows();
    EXPECT_EQ(filled(), std::vector<bool>(6, true));
    // Deleting only the terminal window clears only the memo hook; the other five still belong to
    // live windows.
    delete form->windows.form4.data();  // the terminal
    EXPECT_EQ(filled(), (std::vector<bool>{false, true, true, true, true, true}));

    // A second main window fills them anew: the first one's going leaves them to it.
    auto second = std::make_unique<TForm1>();
    second->CreateSecondaryWindows();
    // The first window's destruction leaves the second window's hooks in place.
    form.reset();
    EXPECT_EQ(filled(), std::vector<bool>(6, true));
    LinkUiSide().AddMemoLine(QStringLiteral("-> 02 41"));
    // The memo line now lands in the second window's terminal.
    EXPECT_TRUE(second->windows.form4->memoLines().contains(QStringLiteral("-> 02 41")));

    second.reset();
    // With no window left, every hook is empty.
    EXPECT_EQ(filled(), std::vector<bool>(6, false));
    // Whatever the link still does lands nowhere.
    LinkUiSide().SetKeepAliveTimer(false);
    LinkUiSide().SetLogCheckBox(true);
    LinkUiSide().AddMemoLine(QStringLiteral("-> 02 41"));
    QCoreApplication::processEvents();
}

} // namespace

TEST_F(MainWindowTest, ALongRunHoldsOffEveryOtherExchangeThePageChangeAndTheClose)
{
    form->action("acQueryOnClose")->setChecked(false);
    form->CreateSecondaryWindows();
    // The real port dialog would stand modal in the start-up timer's way: count it instead.
    form->hooks.runPortDialog = [this] {
        ++portDialogRuns;
        return QString();
    };
    form->show();
    QWidget* page = form->pageControl()->widget(1);
    auto* send = form->windows.form4->findChild<QPushButton*>(QStringLiteral("Button2"));
    ASSERT_NE(send, nullptr);
    // The guarded page change is still allowed here because no run has started yet.
    form->pageControl()->setCurrentIndexGuarded(1);
    {
        LongRunScope run(page);
        ASSERT_TRUE(run.started());
        EXPECT_TRUE(LongRunActive());
        // A second scope made during a run reports not started.
        EXPECT_FALSE(LongRunScope(nullptr).started());  // runs never nest
        EXPECT_FALSE(page->isEnabled());
        EXPECT_FALSE(send->isEnabled());
        // Every exchange action, the selected page and the terminal's send button are disabled for
        // the run's length.
        for (const char* name : ExchangeActionNames()) EXPECT_FALSE(form->action(name)->isEnabled()) << name;
        // The port dialog cannot be reached from its panel either.
        const int runsBefore = portDialogRuns;
        // A press at x = 10 hits a panel but must not open the port dialog during a run.
        PressPanel(10);
        EXPECT_EQ(portDialogRuns, runsBefore);
        EXPECT_FALSE(form->pageControl()->setCurrentIndexGuarded(0));
        EXPECT_EQ(form->pageControl()->currentIndex(), 1);
        // The close is held off, not dropped: after the scope ends it completes without being
        // asked for again.
        EXPECT_FALSE(form->close());
        QCoreApplication::processEvents();
        EXPECT_TRUE(steps.empty());
    }
    EXPECT_FALSE(LongRunActive());
    // Ending the scope enables the page, the send button and the actions again.
    EXPECT_TRUE(page->isEnabled());
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(form->action("aComPort")->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
    EXPECT_EQ(steps, allSteps);
}
