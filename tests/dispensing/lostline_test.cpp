// The device's end of the line going away at each request of every exchange of the dispensing
// page, of the density send and of the terminal's send: each ends with the line's failure
// ("Ошибка записи") in the main status bar, nothing is tried on the dead line, and no other
// message comes after it. A device that merely stays silent keeps each command's own message.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QGroupBox>
#include <QVBoxLayout>

#include "dispensing/densitysupply.h"
#include "dispensing/digits.h"
#include "dispensing/dispensingpage.h"
#include "dispensing/dispensingvalues.h"
#include "dispensing/statusrequest.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "link/terminalframe.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/dispensing_device_model.h"
#include "support/lostline_table.h"
#include "support/test_app.h"
#include "support/told.h"

namespace {

// The page over the emulated device, polling off, the status panel wired as the main window
// wires it.
class LostLineBench : public ToldBench {
public:
    LostLineBench()
    {
        EnsureTestApplication();
        ResetDispensingState();
        ResetDensitySupply();
        open = link.open();
        device.install(link.emu, &link.model);
        device.setFlowPerPoll(0);
        link.model.setExtended(560, "A0");
        link.model.setExtended(750, "A0");
        SetLinkUi(&ui);

        tab = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(tab.get());
        DispensingFrames frames;
        QWidget** places[] = {&frames.dose, &frames.display, &frames.indicators, &frames.error, &frames.sensors};
        for (QWidget** place : places) {
            *place = new QGroupBox(tab.get());
            layout->addWidget(*place);
        }
        page = new DispensingPage(frames);
        page->hooks.getStatusPanel = [this](int i) { return ui.panel(i); };
        page->hooks.setStatusPanel = [this](int i, const QString& t) { ui.SetStatusPanel(i, t); };
        ShowDigits(QStringLiteral("Im"), -1);
        ShowDigits(QStringLiteral("kg"), -1);
    }
    ~LostLineBench()
    {
        tab.reset();
        SetLinkUi(link.ui);
        ResetDispensingState();
        ResetDensitySupply();
    }

    DispensingDeviceModel device;  // before the link, so it outlives the emulator's thread
    EmulatedLink link;
    std::unique_ptr<QWidget> tab;
    DispensingPage* page = nullptr;
    bool open = false;
};

// A dose set and sanctioned, then the device back at rest with the dose still set (a sanction
// is taken again).
void DoseSet(LostLineBench& b)
{
    b.page->BitBtn4Click();
    b.device.setState('0');
}
// A dose started and aborted short of its end: state 4, the dose result shown.
void DispensingStopped(LostLineBench& b)
{
    b.page->BitBtn4Click();
    b.page->BitBtn13Click();
    b.page->BitBtn7Click();
}

struct Action {
    const char* name;
    std::function<void(LostLineBench&)> prepare;  // on the healthy line, before
    std::function<void(LostLineBench&)> run;
    int requests;           // the requests of the action on a healthy line
    // What stands last when the device is silent at the first request instead, 0: nothing (a
    // status reply that came after it cleared the no-answer).
    int silentMessage;
};

const std::vector<Action>& Actions()
{
    static const std::vector<Action> actions = {
        // T, X, the sanction 2, the status request after it (1, 5) and again after the dose.
        {"dose", {}, [](LostLineBench& b) { b.page->BitBtn4Click(); }, 7, kResultNoAnswer},
        // 2, then the status request.
        {"sanction", DoseSet, [](LostLineBench& b) { b.page->BitBtn10Click(); }, 3, 0},
        // V, then the status request.
        {"start",
         [](LostLineBench& b) { b.page->BitBtn4Click(); },
         [](LostLineBench& b) { b.page->BitBtn13Click(); }, 3, kResultNoAnswer},
        // 3, then the status request with the stop reason (1, 5, 560).
        {"abort",
         [](LostLineBench& b) { b.page->BitBtn4Click(); },
         [](LostLineBench& b) { b.page->BitBtn7Click(); }, 4, kResultNoAnswer},
        // The status request (1, 5, 560), 8, the status request (1, 5).
        {"finish", DispensingStopped, [](LostLineBench& b) { b.page->BitBtn6Click(); }, 6, 0},
        // The finish's six, U, the sanction 2 and the status request, the status request again.
        {"continue", DispensingStopped, [](LostLineBench& b) { b.page->BitBtn8Click(); }, 12, 196},
        // 1, 5 and the stop reason 560; a silent status request is followed by the data request,
        // whose reply clears the standing no-answer.
        {"status request", DispensingStopped, [](LostLineBench& b) { b.page->BitBtn5Click(); }, 3, 0},
        // 1 and 1 again, 5.
        {"status request with its data character", {}, [](LostLineBench& b) { b.page->BitBtn12Click(); }, 3,
         0},
        {"density send", {},
         [](LostLineBench&) {
             DensityTickSteps steps;
             steps.dispenserAddress = [] { return 1; };
             SetDensity(850.0f);
             RunDensityTick(steps);
         },
         1, kResultNoAnswer},
        // Whatever comes back is only shown: a silent device is told nothing.
        {"terminal send", {},
         [](LostLineBench&) { SendTerminalEntry(QStringLiteral("31"), true, QStringLiteral("1")); }, 1, 0},
    };
    return actions;
}

class DispensingLostLine : public ::testing::TestWithParam<LostLineRow> {};

// Every action's request count as the table has it, on a healthy line: so the rows reach each
// request of each action.
TEST(DispensingLostLineTable, CountsEveryRequestOfEachAction)
{
    for (const Action& a : Actions()) {
        SCOPED_TRACE(a.name);
        LostLineBench b;
        ASSERT_TRUE(b.open);
        PrepareAction(b, a);
        a.run(b);
        EXPECT_EQ(static_cast<int>(b.link.emu.requests().size()), a.requests);
        for (const Told& t : b.ui.told())
            EXPECT_NE(t.text, GetMessage(kResultWriteError)) << ToldLines(b.ui.told());
    }
}

TEST_P(DispensingLostLine, EndsWithTheLinesFailure)
{
    const LostLineRow row = GetParam();
    const Action& a = Actions()[row.action];
    LostLineBench b;
    ASSERT_TRUE(b.open);
    PrepareAction(b, a);
    QueueLineLoss(b.link.emu, row);
    a.run(b);

    const std::vector<Told> told = b.ui.told();
    const QString lastStatus = Unstamped(b.ui.panel(4));
    EXPECT_EQ(PortBusy.load(), 0);
    if (row.lostAt == 0) {
        EXPECT_EQ(lastStatus.toStdString(), a.silentMessage ? GetMessage(a.silentMessage).toStdString() : "")
            << ToldLines(told);
        for (const Told& t : told) {
            EXPECT_NE(t.text, GetMessage(kResultWriteError)) << ToldLines(told);
        }
        return;
    }
    EXPECT_EQ(lastStatus.toStdString(), GetMessage(kResultWriteError).toStdString()) << ToldLines(told);
    // From the line's failure on, nothing else is said: no success, no other cause, no box.
    EXPECT_TRUE(ToldOtherThanAfter(told, GetMessage(kResultWriteError)).empty()) << ToldLines(told);
    // Nothing is sent on the dead line.
    EXPECT_EQ(b.link.emu.requests().size(), static_cast<size_t>(row.lostAt));
    EXPECT_EQ(b.transmissions(), row.lostAt);
}

INSTANTIATE_TEST_SUITE_P(, DispensingLostLine, ::testing::ValuesIn(LostLineRows(Actions())));

}  // namespace
