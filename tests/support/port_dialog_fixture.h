#pragma once
// What the tests of both port dialogs (the device's and the density meter's) set up alike: the
// recording window side and the scripted prompts installed around each test, and the dialog's
// controls found by their object names.

#include <memory>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>

#include "link/linkui.h"
#include "platform/prompt.h"
#include "support/named_child.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"

template <class Dialog, class Ui = RecordingUi>
class PortDialogFixture : public ::testing::Test {
protected:
    // A fixture's own set-up runs after this one, its tear-down before.
    void SetUp() override
    {
        SetLinkUi(&ui);
        SetPrompts(&prompt);
    }
    void TearDown() override
    {
        SetPrompts(nullptr);
        SetLinkUi(nullptr);
    }
    template <class T>
    T* child(const char* name) const { return NamedChild<T>(dialog.get(), name); }
    QPushButton* openButton() const { return child<QPushButton>("bbOpenPort"); }
    QComboBox* portBox() const { return child<QComboBox>("cbPortName"); }

    Ui ui;
    ScriptedPrompt prompt;
    std::unique_ptr<Dialog> dialog;
};
