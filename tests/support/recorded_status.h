#pragma once
// The link's window side recording what it is given, with the message texts loaded and the
// status texts stamped by a stopped clock, while it lives: a test's own object, or a base of
// its fixture, whose `ui` the tests then use.

#include <QString>

#include "link/linkui.h"
#include "link/messages.h"
#include "support/recording_ui.h"

inline QString StoppedClock() { return QStringLiteral("12:34:56"); }

template <class UiT = RecordingUi>
struct RecordedStatus {
    explicit RecordedStatus(QString (*clock)() = &StoppedClock)
    {
        EnsureMessageTable();
        SetLinkUi(&ui);
        SetMessageClock(clock);
    }
    ~RecordedStatus()
    {
        SetMessageClock(nullptr);
        SetLinkUi(nullptr);
    }
    RecordedStatus(const RecordedStatus&) = delete;
    RecordedStatus& operator=(const RecordedStatus&) = delete;

    UiT ui;
};
