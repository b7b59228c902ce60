#pragma once
// The fixture of the tests of the operations guarded by the calibration password (the
// calibration writes and window, the preset, the totalizers) over the emulated device: the
// totals model answering, the window side and the prompts installed, no administrator password
// known before or after, and at the end the line free and no box shown while it was held.

#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "link/adminpassword.h"
#include "link/deviceport.h"
#include "support/device_model.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"
#include "support/totals_device_model.h"

// Boxes of the link, with whether the line was held when each was shown.
class BusyNotingUi : public RecordingUi {
public:
    void ShowMessageBox(const QString& text, bool warning) override
    {
        heldAtBox.push_back(PortBusy.load() != 0);
        RecordingUi::ShowMessageBox(text, warning);
    }
    std::vector<bool> heldAtBox;
};

// Message boxes, with whether the line was held when each was shown.
class BusyNotingPrompt : public ScriptedPrompt {
public:
    void message(const QString& text, Kind kind, const QString& title) override
    {
        heldAtBox.push_back(PortBusy.load() != 0);
        ScriptedPrompt::message(text, kind, title);
    }
    std::vector<bool> heldAtBox;
};

// A fixture's own set-up runs after this one, its tear-down before. The busy-noting doubles
// have their boxes checked at the end; others are the test's to check.
template <class UiT = BusyNotingUi, class PromptT = BusyNotingPrompt>
class TotalsLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(link.open());
        totals.install(link.emu, &link.model);
        SetLinkUi(&ui);
        SetPrompts(&prompt);
        AdminPassword = -1;
    }
    void TearDown() override
    {
        SetPrompts(nullptr);
        SetLinkUi(link.ui);
        AdminPassword = -1;
        EXPECT_EQ(PortBusy.load(), 0);
        if constexpr (std::is_base_of_v<BusyNotingUi, UiT>) {
            for (bool held : ui.heldAtBox)
                EXPECT_FALSE(held);
        }
        if constexpr (std::is_base_of_v<BusyNotingPrompt, PromptT>) {
            for (bool held : prompt.heldAtBox)
                EXPECT_FALSE(held);
        }
    }

    UiT ui;  // outlives the link, which may still log while it closes
    PromptT prompt;
    TotalsDeviceModel totals;  // before the link, so it outlives the emulator's thread
    EmulatedLink link;
};
