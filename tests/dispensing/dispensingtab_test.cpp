#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QGroupBox>
#include <QVBoxLayout>

#include "dispensing/chartwindow.h"
#include "dispensing/densitydialog.h"
#include "dispensing/densitygroup.h"
#include "dispensing/densityport.h"
#include "dispensing/densitysupply.h"
#include "dispensing/digits.h"
#include "dispensing/dispensingtab.h"
#include "dispensing/dosegroup.h"
#include "dispensing/errorgroup.h"
#include "dispensing/statusdecode.h"
#include "dispensing/statusrequest.h"
#include "dispensing/tablifecycle.h"
#include "link/messages.h"
#include "link/volumeformat.h"
#include "platform/prompt.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"

namespace {

// The page assembled into a sheet of its own: no main window around it, only its hooks.
class DispensingTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureTestApplication();
        EnsureMessageTable();
        SetPrompts(&prompt_);
        ResetDensitySupply();
        NoDensityMeter = true;
        ContinuousPolling = false;
        SetDisplayFormatIndex(0);

        sheet_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(sheet_.get());
        QWidget** places[] = {&frames_.dose,  &frames_.display, &frames_.indicators,
                              &frames_.error, &frames_.sensors, &densityFrame_};
        for (QWidget** place : places) {
            *place = new QGroupBox(sheet_.get());
            layout->addWidget(*place);
        }
        densityFrame_->hide();
        QList<QAction*> formats;
        for (int i = 0; i < 3; ++i) {
            formats << new QAction(FormatCaption(i), sheet_.get());
            formats.back()->setCheckable(true);
            formats.back()->setData(i);
        }
        formats_ = formats;

        DispensingTab::Hooks hooks;
        hooks.getStatusPanel = [this](int i) { return panels_[i]; };
        hooks.setStatusPanel = [this](int i, const QString& text) { panels_[i] = text; };
        hooks.holdClose = [] { return std::shared_ptr<void>(); };
        hooks.tabShown = [this] { return shown_; };
        hooks.setMeterActionImage = [this](int image) { images_.push_back(image); };
        tab_ = std::make_unique<DispensingTab>(frames_, densityFrame_, formats_, hooks);
    }
    void TearDown() override
    {
        tab_.reset();
        sheet_.reset();
        SetPrompts(nullptr);
        ResetDensitySupply();
        NoDensityMeter = true;
        ContinuousPolling = false;
        SetDisplayFormatIndex(0);
    }

    static StatusReply Reply(char state)
    {
        StatusReply reply;
        reply.characters = 3;
        reply.stateChar = state;
        reply.state = state >= '0' && state <= '4' ? static_cast<DispensingState>(state - '0') : DispensingState::Unknown;
        reply.flagsA = flags::kEarthing;
        return reply;
    }

    ScriptedPrompt prompt_;
    std::unique_ptr<QWidget> sheet_;
    DispensingFrames frames_;
    QWidget* densityFrame_ = nullptr;
    QList<QAction*> formats_;
    std::map<int, QString> panels_;
    bool shown_ = false;
    std::vector<int> images_;
    std::unique_ptr<DispensingTab> tab_;
};

TEST_F(DispensingTabTest, TheGroupsFillTheirFramesAndTheStateTextFollowsThePage)
{
    EXPECT_EQ(tab_->page()->parentWidget(), frames_.display);
    EXPECT_EQ(tab_->page()->doseGroup()->parentWidget(), frames_.dose);
    EXPECT_EQ(tab_->page()->errorGroup()->parentWidget(), frames_.error);
    EXPECT_EQ(tab_->densityGroup()->parentWidget(), densityFrame_);
    ASSERT_NE(tab_->lifecycle(), nullptr);

    // The state text the close and the leaving questions look at is the page's last one.
    EXPECT_EQ(tab_->stateText(), QString());
    const struct {
        char state;
        bool unfinished;
    } cases[] = {{'0', false}, {'3', true}, {'1', false}, {'4', true}, {'7', true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        tab_->page()->ShowDispensingStatus(Reply(c.state));
        EXPECT_EQ(tab_->stateText(), tab_->page()->stateText());
        EXPECT_EQ(DispensingUnfinished(tab_->stateText()), c.unfinished);
    }
}

TEST_F(DispensingTabTest, TheFormatActionsAndTheMeterDialogReachThePageUntilItGoes)
{
    // Another page shown: the format changes and status panel 1 names it.
    formats_[1]->trigger();
    EXPECT_EQ(FormatIndex(), 1);
    EXPECT_EQ(panels_[1], QStringLiteral("4 / 1"));

    // The page shown with continuous polling on: refused.
    shown_ = true;
    ContinuousPolling = true;
    formats_[2]->trigger();
    EXPECT_EQ(FormatIndex(), 1);
    EXPECT_EQ(prompt_.texts(ScriptedPrompt::Type::Message), std::vector<QString>{kFormatChangeRefused});
    ContinuousPolling = false;
    shown_ = false;

    // No meter dialog yet: nothing to show. A cancelled dialog means emulation: the density
    // group shows and the action's picture says a density is supplied.
    EXPECT_FALSE(tab_->runMeterDialog());
    tab_->meterDialogClosed(false);
    EXPECT_EQ(images_, std::vector<int>{6});
    EXPECT_FALSE(densityFrame_->isHidden());
    EXPECT_TRUE(EmulationOn.load());

    // Once the page's assembly is gone the actions no longer reach it.
    tab_.reset();
    formats_[0]->trigger();
    EXPECT_EQ(FormatIndex(), 1);
    EXPECT_FALSE(FormatActionHooks().dispensingTabActive);
}

// Two assemblies at once (a window of another that is still going): the first one's going
// leaves the hooks the second set in place, and the second's going empties them.
TEST_F(DispensingTabTest, AnAssemblyThatGoesLeavesTheHooksAnotherSetSince)
{
    auto sheet = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(sheet.get());
    DispensingFrames frames;
    QWidget* densityFrame = nullptr;
    for (QWidget** place : {&frames.dose, &frames.display, &frames.indicators, &frames.error, &frames.sensors,
                            &densityFrame}) {
        *place = new QGroupBox(sheet.get());
        layout->addWidget(*place);
    }
    auto* format = new QAction(FormatCaption(2), sheet.get());
    format->setData(2);
    std::map<int, QString> panels;
    DispensingTab::Hooks hooks;
    hooks.getStatusPanel = [&](int i) { return panels[i]; };
    hooks.setStatusPanel = [&](int i, const QString& text) { panels[i] = text; };
    hooks.holdClose = [] { return std::shared_ptr<void>(); };
    hooks.tabShown = [] { return false; };
    auto second = std::make_unique<DispensingTab>(frames, densityFrame, QList<QAction*>{format}, hooks);

    tab_.reset();
    sheet_.reset();  // the first one's groups go with their frames
    format->trigger();
    EXPECT_EQ(FormatIndex(), 2);
    EXPECT_EQ(panels[1], QStringLiteral("3 / 2"));
    EXPECT_TRUE(DispensingRunHooks().startDensityTick);
    EXPECT_TRUE(DispensingRunHooks().stopDensityTick);
    // The tick's switch still reaches the second's timer.
    NoDensityMeter = false;
    StartDensityTick();
    EXPECT_TRUE(second->densityGroup()->timer3()->isActive());
    StopDensityTick();
    EXPECT_FALSE(second->densityGroup()->timer3()->isActive());

    second.reset();
    sheet.reset();
    EXPECT_FALSE(FormatActionHooks().dispensingTabActive);
    EXPECT_FALSE(FormatActionHooks().setStatusPanel);
    EXPECT_FALSE(FormatActionHooks().enterDispensingTab);
    EXPECT_FALSE(DispensingRunHooks().startDensityTick);
    EXPECT_FALSE(DispensingRunHooks().stopDensityTick);
}

// What the calibration window and the preset dialog ask of the page is read from its own controls
// as they stand, and the windows it opens are made by it under the parent given.
TEST_F(DispensingTabTest, WhatTheOtherWindowsAskIsReadFromThePage)
{
    DoseGroup* dose = tab_->page()->doseGroup();
    auto* mass = dose->findChild<QRadioButton*>(QStringLiteral("rbMass"));
    auto* litres = dose->findChild<QRadioButton*>(QStringLiteral("rbLitres"));
    auto* address = dose->findChild<QSpinBox*>(QStringLiteral("CSpinEdit2"));
    ASSERT_TRUE(mass && litres && address);
    for (const bool kilograms : {true, false, true}) {
        (kilograms ? mass : litres)->setChecked(true);
        EXPECT_EQ(tab_->massUnit(), kilograms);
    }
    for (const int value : {3, 1, 5}) {
        address->setValue(value);
        EXPECT_EQ(tab_->dispenserAddress(), address->value());
        EXPECT_EQ(tab_->dispenserAddress(), dose->dispenserAddress());
    }
    EXPECT_NE(address->value(), 1);

    QCheckBox* polling = tab_->page()->pollingBox();
    {
        const QSignalBlocker quiet(polling);  // no thread: only the tick itself is looked at
        polling->setChecked(true);
    }
    EXPECT_TRUE(tab_->pollingOn());
    tab_->switchPollingOff();
    EXPECT_FALSE(polling->isChecked());
    EXPECT_FALSE(tab_->pollingOn());

    // The state text the page shows, not the one the close was last told.
    tab_->page()->ShowDispensingStatus(Reply('3'));
    tab_->setStateText(QStringLiteral("другое"));
    EXPECT_FALSE(tab_->page()->stateText().isEmpty());
    EXPECT_EQ(tab_->shownStateText(), tab_->page()->stateText());

    const QPointer<TForm7> dialog = tab_->makeMeterDialog(sheet_.get());
    const QPointer<TForm8> charts = tab_->makeChartWindow(sheet_.get());
    ASSERT_TRUE(dialog && charts);
    EXPECT_EQ(dialog->parent(), sheet_.get());
    EXPECT_EQ(charts->parent(), sheet_.get());
    // The dialog made is the one the meter action shows.
    bool shown = false;
    QTimer::singleShot(0, dialog, [&] {
        shown = dialog->isVisible();
        dialog->reject();
    });
    EXPECT_TRUE(tab_->runMeterDialog());  // "Отсутствует" chosen: OK whatever closed it
    EXPECT_TRUE(shown);
}

}  // namespace
