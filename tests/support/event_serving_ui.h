#pragma once
// The link's window side for tests where the window thread waits for the line while another
// user holds it: records the link's effects and, unlike the plain recorder, lets events run
// while the window thread waits, as the program's window side does.

#include <QCoreApplication>

#include "platform/runonui.h"
#include "support/recording_ui.h"

class EventServingUi : public RecordingUi {
public:
    void ProcessEvents() override
    {
        RecordingUi::ProcessEvents();
        if (QCoreApplication::instance() && OnUiThread())
            QCoreApplication::processEvents();
    }
};
