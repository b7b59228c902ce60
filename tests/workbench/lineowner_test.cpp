// One owner of the device line at a time, across the windows: a long run started in any window
// turns off, in every window, what could start another exchange; a command of one window never
// puts its bytes among another's; and the lines of an exchange stand together in the terminal
// and the exchange log.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "dispensing/dispensingpage.h"
#include "dispensing/statusrequest.h"
#include "dispensing/tablifecycle.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/exchangelog.h"
#include "link/messages.h"
#include "link/terminal.h"
#include "platform/codepage.h"
#include "platform/guardedtabwidget.h"
#include "support/dispensing_device_model.h"
#include "support/named_child.h"
#include "support/recording_ui.h"
#include "support/test_app.h"
#include "support/whole_frames.h"
#include "support/workbench_device.h"
#include "workbench/calibration/calibration.h"
#include "workbench/calibration/caliblist.h"
#include "workbench/identification/identification.h"
#include "workbench/longrun.h"
#include "workbench/mainwindow.h"
#include "workbench/params/parampage.h"
#include "workbench/identification/postdialog.h"
#include "workbench/identification/servicemodes.h"
#include "workbench/windowlinkui.h"
#include "workbench/calibration/presetdialog.h"
#include "workbench/identification/totalizers.h"

namespace {

using namespace std::chrono_literals;

// The main window and its windows on an emulated device with posts 1000 and 1001 and the
// calibration window's parameters.
class LineOwner : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(w.open());
        w.ids.setPost(1000, 1, 1);
        w.ids.setPost(1001, 2, 2);
        w.model.setSupportedClassic({0x31, 0x4B, 0x4C});
        w.model.setClassic(0x4B, "00010234");
        w.model.setClassic(0x4C, "00012");
        w.model.setExtended(710, "A5");
        // Replies come whole: a short interval only ends the text reads sooner.
        DevicePortHandle.setTimeouts({30, 0, 1000, 0, 1000});
        DeviceProtocolState = kProtocolUnknown;
        std::fill(CalibParamBitmap, CalibParamBitmap + kSupportedBitmapSize, uint8_t(0));
        calib = qobject_cast<TForm6*>(w.form->windows.form6.data());
        ASSERT_NE(calib, nullptr);
        calib->show();
        // The post list as a configuration read leaves it.
        w.ident().setIdText(QStringLiteral("1000"));
        w.ident().findChild<QPushButton*>(QStringLiteral("BitBtn2"))->click();
        ASSERT_EQ(w.ident().postCount(), 2);
        w.emu.clearLog();
    }
    void TearDown() override
    {
        DeviceProtocolState = kProtocolUnknown;
        EXPECT_EQ(PortBusy.load(), 0);
    }

    template <class T>
    T* calibChild(const char* name) const { return NamedChild<T>(calib, name); }
    QString calibValue(int row) const { return calib->listModel()->row(row).ReadValue(); }

    // Whether each control that could start an exchange is on, in every window.
    std::map<std::string, bool> ExchangeControls() const
    {
        std::map<std::string, bool> on;
        GuardedTabWidget* pages = w.form->pageControl();
        for (int i = 0; i < pages->count(); ++i)
            on["main window page " + std::to_string(i)] = pages->widget(i)->isEnabled();
        for (const char* name : ExchangeActionNames())
            on[std::string("main window action ") + name] = w.form->action(name)->isEnabled();
        on["terminal send"] = w.form->windows.form4->findChild<QPushButton*>(QStringLiteral("Button2"))->isEnabled();
        for (const char* name : {"bbReadAll", "BitBtn2", "BitBtn4", "SpeedButton1", "SpeedButton5", "ListView2",
                                 "ListViewEditor"})
            on[std::string("calibration ") + name] = calib->findChild<QWidget*>(QLatin1String(name))->isEnabled();
        on["preset dialog Button1"] =
            w.form->windows.fSetTotalizers->findChild<QPushButton*>(QStringLiteral("Button1"))->isEnabled();
        return on;
    }

    // Runs `start` and, the first time events are served while a long run goes, `during`.
    void DuringTheRun(const std::function<void()>& start, const std::function<void()>& during)
    {
        bool done = false;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (done || !LongRunActive())
                return;
            done = true;
            during();
        });
        watch.start();
        start();
        watch.stop();
        EXPECT_TRUE(done) << "no events were served during the run";
    }

    EmulatedWorkbench w;
    TForm6* calib = nullptr;
};

// ---- A long run of any window holds off every other exchange -------------------------------

TEST_F(LineOwner, EveryLongRunTurnsOffWhatCouldStartAnExchangeInEveryWindow)
{
    TParamPage* params = w.form->paramPage();
    params->model()->setField(0, kFieldWriteValue, QStringLiteral("1"));
    struct Run {
        const char* name;
        std::function<void()> before;
        std::function<void()> start;
    };
    const std::vector<Run> runs = {
        {"parameter page, read all", {}, [&] { params->findChild<QPushButton*>(QStringLiteral("bbReadAll"))->click(); }},
        {"parameter page, write all", {}, [&] { params->findChild<QPushButton*>(QStringLiteral("bbWriteAll"))->click(); }},
        {"configuration read", {}, [&] { w.ident().findChild<QPushButton*>(QStringLiteral("BitBtn2"))->click(); }},
        {"totalizer read",
         [&] { w.ident().postList()->selectRow(0); },
         [&] { w.form->totalizers()->findChild<QPushButton*>(QStringLiteral("Button1"))->click(); }},
        {"calibration read all", {}, [&] { calibChild<QPushButton>("bbReadAll")->click(); }},
        {"calibration row read",
         [&] { calibChild<QTableView>("ListView2")->selectRow(0); },
         [&] { calib->ListView2DblClick(); }},
        {"calibration address toggle",
         [&] { calibChild<QToolButton>("SpeedButton5")->setChecked(true); },
         [&] { calibChild<QToolButton>("SpeedButton5")->setChecked(false); }},
    };
    const std::map<std::string, bool> idle = ExchangeControls();
    for (const auto& [control, on] : idle)
        ASSERT_TRUE(on) << control;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        DeviceProtocolState = kProtocolUnknown;
        if (run.before)
            run.before();
        std::map<std::string, bool> during;
        DuringTheRun(run.start, [&] { during = ExchangeControls(); });
        for (const auto& [control, on] : during)
            EXPECT_FALSE(on) << control;
        EXPECT_FALSE(LongRunActive());
        EXPECT_EQ(ExchangeControls(), idle);
        EXPECT_FALSE(w.emu.requests().empty());
        w.emu.clearLog();
    }
}

// The calibration window reads all its rows from a slow device while the operator tries the
// first page's commands: none of them reaches the line meanwhile, and the rows come whole.
TEST_F(LineOwner, FirstPageCommandsStayOffDuringTheCalibrationRead)
{
    w.emu.setReplyDelay(150ms);
    // The post dialog, should it open, writes the post back as it is.
    TForm5* dialog = w.form->windows.form5;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [dialog] {
        if (dialog->isVisible())
            dialog->findChild<QPushButton*>(QStringLiteral("BitBtn2"))->click();
    });
    answer.start();

    auto* idButton = w.ident().findChild<QPushButton*>(QStringLiteral("BitBtn1"));
    auto* resetButton = w.form->serviceCommands()->findChild<QPushButton*>(QStringLiteral("SpeedButton4"));
    QTableWidget* posts = w.ident().postList();
    posts->selectRow(1);
    w.ident().setIdText(QStringLiteral("77"));
    std::map<std::string, bool> offDuring;
    DuringTheRun([&] { calibChild<QPushButton>("bbReadAll")->click(); },
                 [&] {
                     offDuring["Считать ID-номер"] = !idButton->isEnabled();
                     offDuring["Общий сброс всех ОУ"] = !resetButton->isEnabled();
                     offDuring["post list"] = !posts->isEnabled();
                     idButton->click();
                     resetButton->click();
                     const QPoint at = posts->visualItemRect(posts->item(1, 0)).center();
                     QMouseEvent dbl(QEvent::MouseButtonDblClick, at, posts->viewport()->mapToGlobal(at),
                                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                     QApplication::sendEvent(posts->viewport(), &dbl);
                 });
    answer.stop();

    for (const auto& [control, off] : offDuring)
        EXPECT_TRUE(off) << control;
    // The rows as the device has them, and the read's own result.
    EXPECT_EQ(calibValue(0), QStringLiteral("1,0234"));
    EXPECT_EQ(calibValue(1), QStringLiteral("12"));
    EXPECT_EQ(calibValue(2), QStringLiteral("---"));
    EXPECT_EQ(calibValue(3), QStringLiteral("5"));
    EXPECT_EQ(Unstamped(calib->statusText()), GetMessage(46));
    // Only the calibration window's requests reached the device, every one of them whole.
    for (const EmulatedRequest& r : w.emu.requests()) {
        EXPECT_TRUE(r.checksumOk && r.complementsOk) << "a torn frame, command " << int(r.command);
        EXPECT_NE(r.address, 'W') << "a service frame";
        EXPECT_NE(r.address, ']') << "a post frame";
    }
    EXPECT_TRUE(w.emu.strays().empty());
    EXPECT_EQ(w.ident().idText(), QStringLiteral("77"));
    EXPECT_EQ(w.ident().post(1).address, 2u);
    // Afterwards the first page works again.
    EXPECT_TRUE(idButton->isEnabled());
    EXPECT_TRUE(resetButton->isEnabled());
    EXPECT_TRUE(posts->isEnabled());
}

// ---- The terminal's lines stand together while the polling thread runs --------------------

class TerminalDuringPolling : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(w.open());
        device.install(w.emu, &w.model);
        SetPolledValues(w.model);
        w.model.setClassic(0x4C, "00012");
        ContinuousPolling = false;
        ASSERT_TRUE(logDir.isValid());
        SetLogDir(logDir.path());
        LogEnabled = true;
        ASSERT_TRUE(OpenNewLogFile());
        w.form->hooks.runPortDialog = [] { return QString(); };
        w.form->show();
        ASSERT_TRUE(w.form->pageControl()->setCurrentIndexGuarded(2));
    }
    void TearDown() override
    {
        LogEnabled = false;
        CloseLogFile();
        SetLogDir(QString());
        SetLogFile(QString());
        ContinuousPolling = false;
    }

    DispensingDeviceModel device;  // outlives the bench's emulator
    EmulatedWorkbench w;
    QTemporaryDir logDir;
};

TEST_F(TerminalDuringPolling, ASendsLinesAreNeverAmongAPollExchangesLines)
{
    const QString heading = QStringLiteral("---- Команда с терминала ----");
    // A read of parameter 0x4C from post 1, as the operator types it (the thread never asks
    // for it).
    const QString sent = QStringLiteral(">> Передача: 7F 02 21 5E 4E 31 4C 33 03 03 60 ");
    TForm4* terminal = w.form->windows.form4;
    terminal->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QStringLiteral("4E 4C"));
    terminal->findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->setChecked(true);
    terminal->findChild<QSpinBox*>(QStringLiteral("CSpinEdit1"))->setValue(1);
    w.emu.setReplyDelay(30ms);

    // Each send is asked for just after one of the thread's frames went out, while the thread
    // waits for its reply.
    constexpr int kSends = 8;
    int asked = 0;
    bool sending = false;
    auto memoHook = LinkWindowHooks().addMemoLine;
    LinkWindowHooks().addMemoLine = [&, memoHook](const QString& line) {
        memoHook(line);
        if (asked < kSends && !sending && line.contains(QStringLiteral(">> Передача: ")) && !line.endsWith(sent)) {
            ++asked;
            sending = true;
            QTimer::singleShot(0, terminal, [&] {
                terminal->Button2Click();
                sending = false;
            });
        }
    };
    auto* polling = w.form->dispensingPage()->findChild<QCheckBox*>(QStringLiteral("CheckBox2"));
    polling->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] { return asked == kSends && !sending; }));
    polling->setChecked(false);
    ASSERT_TRUE(WaitUntil([&] {
        const auto* poll = w.form->tabLifecycle()->StatusPoll();
        return !poll || poll->isFinished();
    }));
    LinkWindowHooks().addMemoLine = memoHook;

    // In the memo: the heading's three lines, then the send's own empty line, frame and reply.
    const QStringList memo = w.memo();
    int headings = 0;
    for (qsizetype i = 0; i < memo.size(); ++i) {
        if (memo[i] != heading)
            continue;
        ++headings;
        ASSERT_GE(i, 3);
        ASSERT_LT(i + 3, memo.size());
        EXPECT_TRUE(memo[i - 2].isEmpty()) << i;
        EXPECT_FALSE(memo[i - 3].contains(QStringLiteral(">> Передача: "))) << "after a frame that waits for its reply, line " << i;
        EXPECT_TRUE(memo[i + 1].isEmpty()) << i;
        EXPECT_TRUE(memo[i + 2].endsWith(sent)) << memo[i + 2].toStdString();
        EXPECT_TRUE(memo[i + 3].contains(QStringLiteral(">> Прием: 02 "))) << memo[i + 3].toStdString();
    }
    EXPECT_EQ(headings, kSends);

    // In the log: every frame of the terminal's is followed by its own reply.
    FlushLogFile();
    QFile file(LogFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList log = FromCp1251(file.readAll()).split(QStringLiteral("\r\n"));
    int frames = 0;
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (!log[i].endsWith(sent))
            continue;
        ++frames;
        ASSERT_LT(i + 1, log.size());
        ASSERT_GE(i, 2);
        EXPECT_TRUE(log[i + 1].contains(QStringLiteral(">> Прием: 02 "))) << log[i + 1].toStdString();
        EXPECT_FALSE(log[i - 2].contains(QStringLiteral(">> Передача: "))) << i;
    }
    EXPECT_EQ(frames, kSends);
}

// ---- A close during a long run -------------------------------------------------------------

// The operator closes the main window a few exchanges into a long run on a slow device: the
// question comes within about one exchange. Yes ends the run at its next boundary between
// exchanges, keeping what was read and the last exchange whole, and the program closes; No lets
// the run go on to its end as if nothing had happened.
class CloseDuringALongRun : public LineOwner, public ::testing::WithParamInterface<std::tuple<int, bool>> {
protected:
    static constexpr int kPosts = 12;
    const QString kAskExit = QStringLiteral("Вы действительно хотите выйти из программы?");

    void SetUp() override
    {
        LineOwner::SetUp();
        for (uint32_t i = 2; i < kPosts; ++i)
            w.ids.setPost(1000 + i, 1 + i, 1);
        // The real port dialog would stand modal in the start-up timer's way: the port is open.
        w.form->hooks.runPortDialog = [] { return QString(); };
        w.form->show();
        w.emu.setReplyDelay(20ms);
    }

    struct Run {
        const char* name;
        std::function<void()> start;
        size_t closeAt;              // requests the device has seen when the close is clicked
        std::function<int()> shown;  // rows or posts the run has shown; -1: rows not in one block
        int whole;                   // what a whole run shows
    };

    Run TheRun(int index)
    {
        // Only the first rows, those read before a stop, may have a value.
        auto leadingRows = [](const ParamTableModel* model) {
            int leading = 0;
            while (leading < model->count() && !model->row(leading).ReadValue().isEmpty())
                ++leading;
            for (int i = leading; i < model->count(); ++i)
                if (!model->row(i).ReadValue().isEmpty())
                    return -1;
            return leading;
        };
        TParamPage* params = w.form->paramPage();
        // Write all: rows whose value the device takes, each a write and its read-back.
        auto writtenRows = [params] {
            int leading = 0;
            bool gap = false;
            for (int i = 0; i < params->model()->count(); ++i) {
                const ParamRow row = params->model()->row(i);
                if (row.WriteValue().isEmpty())
                    continue;
                const bool written = row.ReadValue() == row.WriteValue();
                if (written && gap)
                    return -1;
                gap = gap || !written;
                leading += written ? 1 : 0;
            }
            return leading;
        };
        TotalizersGroup* totals = w.form->totalizers();
        auto totalsShown = [totals] {
            int shown = 0;
            for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"})
                shown += totals->findChild<QLineEdit*>(QLatin1String(name))->text().isEmpty() ? 0 : 1;
            return shown;
        };
        const Run runs[] = {
            {"parameter table, read all",
             [params] { params->findChild<QPushButton*>(QStringLiteral("bbReadAll"))->click(); }, 4,
             [params, leadingRows] { return leadingRows(params->model()); }, params->model()->count()},
            {"configuration read",
             [this] { w.ident().findChild<QPushButton*>(QStringLiteral("BitBtn2"))->click(); }, 2,
             [this] { return w.ident().postCount(); }, kPosts},
            {"calibration read all", [this] { calibChild<QPushButton>("bbReadAll")->click(); }, 2,
             [this, leadingRows] { return leadingRows(calib->listModel()); }, calib->listModel()->count()},
            {"parameter table, write all",
             [this, params] {
                 DeviceProtocolState = kProtocolText;
                 for (int i = 0; i < params->model()->count(); ++i) {
                     const QString code = params->model()->row(i).Code();
                     if (code == QLatin1String("352") || code == QLatin1String("605") || code == QLatin1String("796")
                         || code == QLatin1String("797")) {
                         w.model.setExtended(code.toInt(), "A0");
                         params->model()->setField(i, kFieldWriteValue, QStringLiteral("1"));
                     }
                 }
                 params->findChild<QPushButton*>(QStringLiteral("bbWriteAll"))->click();
             },
             3, writtenRows, 4},
            {"totalizer read",
             [this, totals] {
                 w.ident().postList()->selectRow(0);
                 totals->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
             },
             1, totalsShown, 5},
        };
        return runs[index];
    }

    // Starts `run` and clicks the main window's close once the device has seen `run.closeAt`
    // requests; the question is answered with `yes`. The requests seen at the click and at the
    // question.
    std::pair<size_t, size_t> CloseDuring(const Run& run, bool yes)
    {
        size_t atClick = 0;
        size_t atQuestion = 0;
        w.prompt.onYesNo([&](const QString&) { atQuestion = w.emu.requests().size(); });
        w.prompt.pushYesNo(yes);
        bool clicked = false;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (clicked || !LongRunActive() || w.emu.requests().size() < run.closeAt)
                return;
            clicked = true;
            atClick = w.emu.requests().size();
            EXPECT_FALSE(w.form->close());
        });
        closer.start(1);
        run.start();
        closer.stop();
        w.prompt.onYesNo({});
        EXPECT_TRUE(clicked) << "the run ended before the close";
        return {atClick, atQuestion};
    }
};

TEST_P(CloseDuringALongRun, IsAskedAtOnceAndYesStopsTheRunWhereNoLetsItFinish)
{
    const auto [index, yes] = GetParam();
    const Run run = TheRun(index);
    SCOPED_TRACE(run.name);
    ASSERT_EQ(run.shown(), index == 1 ? 2 : 0);  // the posts of the set-up's read

    const auto [atClick, atQuestion] = CloseDuring(run, yes);
    EXPECT_LE(atQuestion, atClick + 1) << "the question waited for the run";
    const std::vector<QString> asked = w.prompt.texts(ScriptedPrompt::Type::YesNo);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front().toStdString(), kAskExit.toStdString());
    EXPECT_EQ(w.prompt.dryRuns(), 0);
    EXPECT_TRUE(w.prompt.texts(ScriptedPrompt::Type::Message).empty());
    ExpectOnlyWholeFrames(w.emu);
    // The close's status request is not sent in the run's midst: the state shown last stands.
    EXPECT_EQ(CommandLetters(w.emu.requests()).find('1'), std::string::npos);

    if (!yes) {
        EXPECT_EQ(run.shown(), run.whole);
        EXPECT_TRUE(w.form->isVisible());
        EXPECT_FALSE(w.form->closePending());
        EXPECT_TRUE(DevicePortHandle.isOpen());
        return;
    }
    // The exchange under way at the Yes was the run's last, and it came whole.
    const size_t seen = w.emu.requests().size();
    EXPECT_LE(seen, atQuestion + 1);
    const int shown = run.shown();
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, run.whole);
    const QStringList memo = w.memo();
    qsizetype lastSent = -1;
    for (qsizetype i = 0; i < memo.size(); ++i)
        if (memo[i].contains(QStringLiteral(">> Передача: ")))
            lastSent = i;
    ASSERT_GE(lastSent, 0);
    ASSERT_LT(lastSent + 1, memo.size());
    EXPECT_TRUE(memo[lastSent + 1].contains(QStringLiteral(">> Прием: "))) << memo[lastSent + 1].toStdString();

    ASSERT_TRUE(WaitUntil([&] { return !w.form->isVisible(); }));
    EXPECT_FALSE(DevicePortHandle.isOpen());
    EXPECT_EQ(w.emu.requests().size(), seen);
    EXPECT_EQ(run.shown(), shown);
}

std::string CloseCaseName(const ::testing::TestParamInfo<std::tuple<int, bool>>& info)
{
    const char* const runs[] = {"ReadAll", "Configuration", "Calibration", "WriteAll", "Totalizers"};
    return std::string(runs[std::get<0>(info.param)]) + (std::get<1>(info.param) ? "_Yes" : "_No");
}

INSTANTIATE_TEST_SUITE_P(EveryLongRun, CloseDuringALongRun,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, 4), ::testing::Bool()), CloseCaseName);

}  // namespace
