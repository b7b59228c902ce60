/*
 * Drives the identification page's service commands against an emulated workbench: the
 * display-unit buttons, pairing mode and expansion-module mode. The fixture opens the emulated
 * port in SetUp. It reads back what was sent through the emulator's request and stray logs and
 * through the identification model's service and baud records. PortLock and wrapped PairingSteps
 * make chosen port openings fail. Helper threads holding PortBusyGuard check that a command waits
 * for the port flag and sends nothing while another holder has it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QAction>
#include <QPushButton>
#include <QTimer>

#include "link/deviceport.h"
#include "link/idcommands.h"
#include "link/messages.h"
#include "link/portdialog.h"
#include "platform/guardedtabwidget.h"
#include "support/workbench_device.h"
#include "workbench/identification/identification.h"
#include "workbench/mainwindow.h"
#include "workbench/identification/servicemodes.h"
#include "workbench/statusbar.h"

namespace {

using namespace std::chrono_literals;

// Holds the advisory lock that the serial layer takes on opening, so an opening of `path`
// is refused while it is held.
class PortLock {
public:
    // O_NONBLOCK keeps the open from waiting on the serial line. If the open fails, fd_ stays -1
    // and held() reports false.
    explicit PortLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        // LOCK_NB makes flock fail at once instead of waiting when another descriptor has the
        // lock. The descriptor is then closed, so the object holds nothing.
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~PortLock() { release(); }
    bool held() const { return fd_ >= 0; }
    // Can be called any number of times: after the first close fd_ is -1, so later calls and the
    // destructor do nothing more.
    void release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class ServiceModesTest : public ::testing::Test {
protected:
    // Every test starts with the emulated port open. A failed open aborts the test before any
    // click.
    void SetUp() override { ASSERT_TRUE(w.open()); }

    QPushButton* button(const char* name)
    {
        return w.form->serviceCommands()->findChild<QPushButton*>(QLatin1String(name));
    }
    // Checked states of SpeedButton1, 2 and 3 in that order, the same order as the down lists of
    // the step table.
    std::vector<bool> down()
    {
        return {button("SpeedButton1")->isChecked(), button("SpeedButton2")->isChecked(),
                button("SpeedButton3")->isChecked()};
    }
    // The values of the service frames sent so far, as "a,b".
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        // A frame's a and first data byte are ASCII digits, so subtracting '0' gives the number. A
        // frame without data shows nothing after the comma; a='4' with data '0' gives "4,0".
        for (const auto& s : w.ids.services())
            out.push_back(std::to_string(s.a - '0') + "," + (s.data.empty() ? "" : std::to_string(s.data[0] - '0')));
        return out;
    }
    // The steps pairing mode takes of the port dialog.
    PairingSteps DialogSteps()
    {
        // The lambdas capture the dialog pointer by value, so the steps are usable only while the
        // main form and its dialog live. Tests wrap these two steps to take or drop a PortLock
        // around them.
        TForm2* f2 = w.form->windows.form2;
        return {[f2] { f2->showPortClosed(); }, [f2] { f2->bbOpenPortClick(); }};
    }

    EmulatedWorkbench w;
};

TEST_F(ServiceModesTest, DisplayUnitButtonsSendTheirValuesFromTheStateAfterTheClick)
{
    struct Step {
        const char* button;
        const char* sent;
        std::vector<bool> down;  // SpeedButton1, 2, 3 afterwards
    } const steps[] = {
        {"SpeedButton1", "1,1", {true, false, false}},
        {"SpeedButton1", "1,0", {false, false, false}},  // a second click releases it
        {"SpeedButton1", "1,1", {true, false, false}},
        {"SpeedButton3", "2,1", {false, false, true}},   // releases its group's other button silently
        {"SpeedButton2", "0,1", {false, true, false}},   // sends, then releases the other group
        {"SpeedButton2", "0,0", {false, false, false}},
        {"SpeedButton1", "1,1", {true, false, false}},
        {"SpeedButton2", "0,1", {false, true, false}},
        {"SpeedButton3", "2,1", {false, true, true}},
        {"SpeedButton4", "4,0", {false, false, false}},  // the reset releases all three
        {"SpeedButton4", "4,0", {false, false, false}},
    };
    // Each click must add exactly one service frame, so count is both the step number and the
    // number of frames expected so far.
    size_t count = 0;
    for (const Step& s : steps) {
        button(s.button)->click();
        ++count;
        w.requests(count);
        const auto values = sent();
        ASSERT_EQ(values.size(), count) << s.button;
        EXPECT_EQ(values.back(), s.sent) << s.button << " step " << count;
        EXPECT_EQ(down(), s.down) << s.button << " step " << count;
        // Every button, the reset included, must end with message 24.
        EXPECT_EQ(w.message(), GetMessage(24));
    }
    const QStringList memo = w.memo();
    for (const char* heading : {"----Команда <Отображение ID-номера> ----", "----Команда <Тест индикации> ----",
                                "----Команда <Подсветка> ----", "----Команда <Общий сброс всех ОУ> ----"})
        EXPECT_TRUE(memo.contains(QString::fromUtf8(heading))) << heading;
    // The frame itself: DEL, 0x02, 'W', '(', the two values with their complements, ETX, ETX, checksum.
    const Bytes last = w.emu.requests().back().bytes;
    // Each value is followed by its complement to 0x7F ('4' is 0x34 and 0x34 + 0x4B = 0x7F). The
    // checksum XORs 'W', the two values and one ETX, then sets bit 0x40.
    EXPECT_EQ(last, (Bytes{0x7F, 0x02, 'W', '(', '4', 0x4B, '0', 0x4F, 0x03, 0x03, (('W' ^ '4' ^ '0' ^ 0x03) | 0x40)}));
}

TEST_F(ServiceModesTest, PairingModeSendsItsFrameAt9600AndReopensTheLineAsTheDialogHasIt)
{
    // The first value, 1000, is the ID that the identification read at the end of the test must
    // show.
    w.ids.setPost(1000, 1, 1);
    w.form->action("aSoprMode")->trigger();

    // The frame went out at 9600 baud, exactly.
    EXPECT_EQ(w.ids.pairingBauds(), std::vector<unsigned>{9600});
    // Exactly one frame arrived outside the request log, and it must match the pairing frame byte
    // for byte.
    ASSERT_EQ(w.emu.strays().size(), 1u);
    EXPECT_EQ(w.emu.strays()[0], Bytes(kPairingFrame, kPairingFrame + kPairingFrameSize));
    EXPECT_EQ(w.message(), GetMessage(25));
    EXPECT_TRUE(w.memo().contains(QStringLiteral("---- Команда <<Прейти в режим сопряжения>> ----")));
    // The dialog opened the port again at the device's settings, and the line is free.
    EXPECT_TRUE(w.open());
    EXPECT_TRUE(PortShownOpen.load());
    // After pairing, the emulator's line and the port handle are both back at 4800 baud. PortBusy
    // at zero shows that no guard was left held.
    EXPECT_EQ(w.emu.lineBaud(), 4800u);
    EXPECT_EQ(DevicePortHandle.settings().baud, 4800u);
    EXPECT_EQ(PortBusy.load(), 0);
    EXPECT_TRUE(w.form->action("aSoprMode")->isEnabled());
    // And the device answers on it.
    w.form->identification()->BitBtn1Click();
    EXPECT_EQ(w.form->identification()->idText(), QStringLiteral("1000"));
}

TEST_F(ServiceModesTest, PairingModeWhoseOpeningAt9600FailsReopensTheLineAndSays26)
{
    std::unique_ptr<PortLock> lock;
    PairingSteps steps = DialogSteps();
    // The lock is taken right after the dialog's own step shows the port closed, so pairing's
    // opening at 9600 is refused.
    steps.showPortClosed = [&, closedLook = steps.showPortClosed] {
        closedLook();
        lock = std::make_unique<PortLock>(w.emu.portPath());
    };
    // Releasing the lock before the dialog's reopen lets the reopening succeed. An empty lock
    // afterwards proves this step ran.
    steps.reopenPort = [&, reopen = steps.reopenPort] {
        lock.reset();
        reopen();
    };
    PairingMode(steps, nullptr);
    ASSERT_FALSE(lock);
    // Nothing went out at 9600 because that opening was refused. Even so, the status ends with
    // message 26 and the line is back at 4800.
    EXPECT_TRUE(w.emu.strays().empty());
    EXPECT_EQ(w.message(), GetMessage(26));
    EXPECT_TRUE(w.open());
    EXPECT_EQ(w.emu.lineBaud(), 4800u);
    EXPECT_EQ(PortBusy.load(), 0);
}

TEST_F(ServiceModesTest, PairingModeWithoutAPortNameTriesTheEmptyName)
{
    // With the name cleared, the 9600 opening is tried on the empty name and fails like a refused
    // one.
    PortName.clear();
    PairingMode(DialogSteps(), nullptr);
    EXPECT_EQ(w.message(), GetMessage(26));
    EXPECT_TRUE(w.emu.strays().empty());
    EXPECT_TRUE(w.open());  // the dialog's own name opened it again
    EXPECT_EQ(PortBusy.load(), 0);
}

TEST_F(ServiceModesTest, AFailedReopeningLeavesThePortClosedWithItsMessagesNeverHalfOpen)
{
    // Sent at 9600, then the line cannot be had back.
    std::unique_ptr<PortLock> lock;
    PairingSteps steps = DialogSteps();
    // The lock is taken just before the dialog reopens and is not released here. The frame has
    // already gone out when the reopening fails.
    steps.reopenPort = [&, reopen = steps.reopenPort] {
        lock = std::make_unique<PortLock>(w.emu.portPath());
        reopen();
    };
    w.prompt.clear();
    PairingMode(steps, nullptr);
    ASSERT_TRUE(lock && lock->held());
    EXPECT_EQ(w.ids.pairingBauds(), std::vector<unsigned>{9600});
    EXPECT_FALSE(DevicePortHandle.isOpen());
    EXPECT_FALSE(PortShownOpen.load());
    EXPECT_FALSE(w.form->windows.form2->isPortOpen());
    // Exactly one message box is shown, message 3. Every sign of an open port is off: the handle,
    // the shown state and the dialog.
    EXPECT_EQ(w.prompt.texts(ScriptedPrompt::Type::Message), std::vector<QString>{GetMessage(3)});
    EXPECT_EQ(PortBusy.load(), 0);

    // Neither opening works: both messages, the port closed.
    lock.reset();
    PortName = QString::fromStdString(w.emu.portPath());  // the failed opening forgot it
    // The dialog is shown and its open button pressed by hand, to get the port back before the
    // second case.
    w.form->windows.form2->FormShow();
    w.form->windows.form2->bbOpenPortClick();
    ASSERT_TRUE(w.open());
    ASSERT_EQ(DevicePortHandle.path(), w.emu.portPath());
    w.prompt.clear();
    // This time the lock is taken once the port is shown closed and is held through the plain
    // reopen step. Both the 9600 opening and the reopening fail.
    steps.showPortClosed = [&, closedLook = steps.showPortClosed] {
        closedLook();
        lock = std::make_unique<PortLock>(w.emu.portPath());
    };
    steps.reopenPort = DialogSteps().reopenPort;
    PairingMode(steps, nullptr);
    EXPECT_EQ(w.message(), GetMessage(26));
    EXPECT_FALSE(DevicePortHandle.isOpen());
    EXPECT_FALSE(w.form->windows.form2->isPortOpen());
    // Two failed openings still give only one message box, message 3, with message 26 in the
    // status.
    EXPECT_EQ(w.prompt.texts(ScriptedPrompt::Type::Message), std::vector<QString>{GetMessage(3)});
    EXPECT_EQ(PortBusy.load(), 0);
}

TEST_F(ServiceModesTest, PairingWaitsForTheLineAndKeepsOtherExchangesOffMeanwhile)
{
    std::atomic<bool> sentWhileHeld{false};
    std::atomic<bool> held{false};
    // The poller takes the port flag in Wait mode and holds it for 300 ms. It records whether a
    // stray frame went out while it held the flag.
    std::thread poller([&] {
        PortBusyGuard busy(PortBusyGuard::Mode::Wait);
        held = true;
        std::this_thread::sleep_for(300ms);
        sentWhileHeld = !w.emu.strays().empty();
    });
    // Spinning until held is set makes sure the flag is taken before the action is triggered.
    while (!held)
        std::this_thread::sleep_for(1ms);
    bool offMeanwhile = false;
    // The timer can fire only if the trigger serves events while it runs. At half a second in, the
    // port-settings action and the pages must be off.
    QTimer::singleShot(500, w.form.get(), [&] {
        offMeanwhile = !w.form->action("aComPort")->isEnabled() && !w.form->pageControl()->isEnabled();
    });
    w.form->action("aSoprMode")->trigger();
    poller.join();
    EXPECT_FALSE(sentWhileHeld);
    EXPECT_TRUE(offMeanwhile);
    EXPECT_EQ(w.ids.pairingBauds(), std::vector<unsigned>{9600});
    // Once pairing is over, the pages are enabled again and the flag is free.
    EXPECT_TRUE(w.form->pageControl()->isEnabled());
    EXPECT_EQ(PortBusy.load(), 0);
}

TEST_F(ServiceModesTest, ExpansionModuleModeAsksFirstAndSendsItsThreeDataBytesUnderThePortFlag)
{
    // A No answer to the question must stop the command before anything is sent.
    w.prompt.pushYesNo(false);
    w.form->action("acSoprMode2")->trigger();
    EXPECT_EQ(w.prompt.texts(ScriptedPrompt::Type::YesNo),
              std::vector<QString>{QStringLiteral("Перевести устройство в режим настройки модулей расширения?")});
    EXPECT_TRUE(w.emu.requests().empty());

    std::atomic<bool> sentWhileHeld{false};
    std::atomic<bool> held{false};
    // The same hold as in the pairing test, 200 ms here, checking the request log instead of the
    // stray log.
    std::thread poller([&] {
        PortBusyGuard busy(PortBusyGuard::Mode::Wait);
        held = true;
        std::this_thread::sleep_for(200ms);
        sentWhileHeld = !w.emu.requests().empty();
    });
    while (!held)
        std::this_thread::sleep_for(1ms);
    w.prompt.pushYesNo(true);
    w.form->action("acSoprMode2")->trigger();
    poller.join();
    EXPECT_FALSE(sentWhileHeld);
    const auto reqs = w.requests(1);
    ASSERT_EQ(reqs.size(), 1u);
    // The checksum XORs 'W', the command '?', its three data bytes 0x3F, 0x3F and 0x3A, and one
    // ETX, then sets bit 0x40. The complement bytes are left out of it.
    const uint8_t cs = ('W' ^ '?' ^ 0x3F ^ 0x3F ^ 0x3A ^ 0x03) | 0x40;
    // Each of the four bytes is followed by its complement to 0x7F; for example, 0x3A is followed
    // by 0x45.
    EXPECT_EQ(reqs[0].bytes, (Bytes{0x7F, 0x02, 'W', '(', '?', 0x40, 0x3F, 0x40, 0x3F, 0x40, 0x3A, 0x45, 0x03, 0x03, cs}));
    EXPECT_EQ(w.message(), GetMessage(24));
    EXPECT_TRUE(w.memo().contains(QStringLiteral("----Команда <Режим настройки МР> ----")));
    EXPECT_EQ(PortBusy.load(), 0);
}

}  // namespace
