/*
 * Tests RunLineExchange, which runs a callable on a thread other than the window thread while
 * holding PortBusy, and keeps the window's event loop serving timers meanwhile. Window effects
 * made through LinkUiSide inside the exchange reach the recording UI in order before the call
 * returns. The fixture installs a RecordingUi with SetLinkUi before each test and clears it
 * afterwards. RunLineExchange returns false when the line is already held, and passes exceptions
 * back to the caller.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <QApplication>
#include <QTimer>

#include "link/deviceport.h"
#include "link/linkui.h"
#include "support/recording_ui.h"
#include "support/test_app.h"
#include "workbench/lineworker.h"

namespace {

class LineWorker : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureTestApplication();
        SetLinkUi(&ui_);
    }
    // Cleared so no later code reaches ui_ once the fixture, and with it ui_, is destroyed.
    void TearDown() override { SetLinkUi(nullptr); }
    RecordingUi ui_;
};

TEST_F(LineWorker, RunsOffTheWindowThreadHoldingTheLineWhileTheWindowServesEvents)
{
    const std::thread::id windowThread = std::this_thread::get_id();
    std::thread::id ranOn;
    bool heldInside = false;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // A 5 ms ticker over the 150 ms sleep gets past 3 ticks only if the window thread keeps
    // serving events during the exchange.
    ticker.start(5);
    ASSERT_TRUE(RunLineExchange([&] {
        ranOn = std::this_thread::get_id();
        // The hold must count exactly once and belong to the worker thread, not only be set.
        heldInside = PortBusy.load() == 1 && PortBusyHeldByThisThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }));
    ticker.stop();
    EXPECT_NE(ranOn, windowThread);
    EXPECT_TRUE(heldInside);
    EXPECT_EQ(PortBusy.load(), 0) << "the line is free again";
    EXPECT_GT(ticks, 3);
}

TEST_F(LineWorker, EveryWindowEffectOfTheExchangeArrivesInOrderBeforeItReturns)
{
    ASSERT_TRUE(RunLineExchange([] {
        LinkUi& ui = LinkUiSide();
        ui.AddMemoLine(QStringLiteral("first"));
        ui.SetStatusPanel(4, QStringLiteral("status"));
        ui.ShowWarningWindow(QStringLiteral("warning"), 12);
        ui.SetCalibStatus(QStringLiteral("calib"));
        ui.SetLogCheckBox(true);
        ui.SetKeepAliveTimer(true);
        ui.SetConverterCheckBoxEnabled(false);
        ui.ShowMessageBox(QStringLiteral("box"), true);
        ui.AddMemoLine(QStringLiteral("last"));
    }));
    EXPECT_EQ(ui_.memo, (QStringList{"first", "last"}));
    EXPECT_EQ(ui_.panel(4), QStringLiteral("status"));
    EXPECT_EQ(ui_.warnings, QStringList{"warning"});
    EXPECT_EQ(ui_.calibStatus, QStringList{"calib"});
    EXPECT_EQ(ui_.boxes, QStringList{"box"});
    EXPECT_EQ(ui_.logCheckBox, std::vector<bool>{true});
    EXPECT_EQ(ui_.keepAliveTimer, std::vector<bool>{true});
    EXPECT_EQ(ui_.converterBoxEnabled, std::vector<bool>{false});
    EXPECT_EQ(&LinkUiSide(), &ui_) << "the window side is back";
}

TEST_F(LineWorker, RefusedUnderTheWindowThreadsOwnHoldAndPassesExceptionsBack)
{
    {
        // A TryOnce hold taken on the window thread itself must make RunLineExchange refuse
        // without running the callable.
        PortBusyGuard hold(PortBusyGuard::Mode::TryOnce);
        ASSERT_TRUE(hold);
        bool ran = false;
        EXPECT_FALSE(RunLineExchange([&] { ran = true; }));
        EXPECT_FALSE(ran);
    }
    // The exception thrown on the worker comes out of RunLineExchange, and the line and UI side
    // are restored even so.
    EXPECT_THROW(RunLineExchange([] { throw std::runtime_error("broken"); }), std::runtime_error);
    EXPECT_EQ(PortBusy.load(), 0);
    EXPECT_EQ(&LinkUiSide(), &ui_);
}

}  // namespace
