// The device's end of the line going away at each request of every exchange of the calibration
// window and of the totalizer preset dialog: each ends with the line's failure ("Ошибка
// записи") where it reports (the window's status line, the dialog's box), nothing is tried on
// the dead line, and no success, refusal or other box comes after it. A device that merely
// stays silent keeps each operation's own message.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include "link/adminpassword.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/lostline_table.h"
#include "support/named_child.h"
#include "support/test_app.h"
#include "support/told.h"
#include "support/totals_device_model.h"
#include "workbench/calibration/caliblist.h"
#include "workbench/calibration/calibration.h"
#include "workbench/calibration/presetdialog.h"

namespace {

// The calibration window over the emulated device, as the calibration window's tests have it:
// the coefficient, the counter and the discreteness answered, the protocol not yet known, no
// administrator password.
class CalibBench : public ToldBench {
public:
    CalibBench()
    {
        EnsureTestApplication();
        open = link.open();
        totals.install(link.emu, &link.model);
        SetLinkUi(&ui);
        AdminPassword = -1;
        link.model.setSupportedClassic({0x31, 0x4B, 0x4C});
        link.model.setClassic(0x4B, "00010234");
        link.model.setClassic(0x4C, "00012");
        link.model.setExtended(710, "A5");
        totals.setReadingByText(true);
        DeviceProtocolState = kProtocolUnknown;
        std::fill(CalibParamBitmap, CalibParamBitmap + kSupportedBitmapSize, uint8_t(0));
        form = std::make_unique<TForm6>();
        form->show();
        QApplication::setActiveWindow(form.get());
    }
    ~CalibBench()
    {
        form.reset();
        SetLinkUi(link.ui);
        AdminPassword = -1;
    }

    template <class T>
    T* child(const char* name) const { return NamedChild<T>(form.get(), name); }

    TotalsDeviceModel totals;  // before the link, so it outlives the emulator's thread
    EmulatedLink link;
    std::unique_ptr<TForm6> form;
    bool open = false;
};

constexpr int kEnter = 13;

void TypePassword(CalibBench& b) { b.child<QLineEdit>("Edit1")->setText(QStringLiteral("1234")); }

struct Action {
    const char* name;
    std::function<void(CalibBench&)> prepare;  // on the healthy line, before
    std::function<void(CalibBench&)> run;
    int requests;             // the requests of the action on a healthy line
    const char* where;        // where it reports: "calibration status" or "box"
    const char* silentText;   // what is told last when the device is silent at the first request
};

const std::vector<Action>& Actions()
{
    static const std::vector<Action> actions = {
        // The protocol question, then the four rows.
        {"read all", {}, [](CalibBench& b) { b.child<QPushButton>("bbReadAll")->click(); }, 5,
         "calibration status", "Устройство не отвечает"},
        // The protocol question, then the row.
        {"read one",
         [](CalibBench& b) { b.child<QTableView>("ListView2")->selectRow(0); },
         [](CalibBench& b) { b.form->ListView2DblClick(); }, 2, "calibration status", "Устройство не отвечает"},
        // The supported lists, classic and extended, as the address toggle comes up.
        {"supported lists",
         [](CalibBench& b) { b.child<QToolButton>("SpeedButton5")->click(); },
         [](CalibBench& b) { b.child<QToolButton>("SpeedButton5")->click(); }, 2, "calibration status",
         "Устройство не отвечает или не поддерживает параметры"},
        // The password, the discreteness, the result.
        {"write in place",
         [](CalibBench& b) {
             TypePassword(b);
             b.form->ShowValueEditor(3);
             b.form->listViewEditor()->setText(QStringLiteral("6"));
         },
         [](CalibBench& b) { b.form->ListViewEditorKeyPress(kEnter); }, 3, "calibration status",
         "Ошибка при записи пароля"},
        // The password, the reading, the result.
        {"calibration",
         [](CalibBench& b) {
             TypePassword(b);
             b.child<QLineEdit>("Edit27")->setText(QStringLiteral("102,0"));
         },
         [](CalibBench& b) { b.form->BitBtn2Click(); }, 3, "calibration status",
         "Ошибка при записи пароля.\nЮстировка НЕ произведена"},
        // The password, the result.
        {"sibling model's calibration", TypePassword, [](CalibBench& b) { b.form->BitBtn4Click(); }, 2,
         "calibration status", "Ошибка при записи пароля.\nЮстировка НЕ произведена"},
        // The supported lists, then the three stages.
        {"password change", TypePassword,
         [](CalibBench& b) {
             b.prompt.pushInput(true, QStringLiteral("4321"));
             b.form->SpeedButton1Click();
         },
         5, "calibration status", "Устройство не отвечает"},
        // The password, the preset, the result.
        {"totalizer preset", {},
         [](CalibBench&) { RunTotalizerPreset(1, QStringLiteral("1234"), 0, QStringLiteral("100")); }, 3, "box",
         "Ошибка при записи пароля.\nПредустановка НЕ произведена"},
    };
    return actions;
}

// Every action's request count as the table has it, on a healthy line: so the rows reach each
// request of each action.
TEST(CalibLostLineTable, CountsEveryRequestOfEachAction)
{
    for (const Action& a : Actions()) {
        SCOPED_TRACE(a.name);
        CalibBench b;
        ASSERT_TRUE(b.open);
        PrepareAction(b, a);
        a.run(b);
        EXPECT_EQ(static_cast<int>(b.link.emu.requests().size()), a.requests) << ToldLines(b.ui.told());
        for (const Told& t : b.ui.told())
            EXPECT_NE(t.text, GetMessage(kResultWriteError)) << ToldLines(b.ui.told());
        EXPECT_FALSE(b.form->exchangeRunning());
    }
}

class CalibLostLine : public ::testing::TestWithParam<LostLineRow> {};

TEST_P(CalibLostLine, EndsWithTheLinesFailure)
{
    const LostLineRow row = GetParam();
    const Action& a = Actions()[row.action];
    CalibBench b;
    ASSERT_TRUE(b.open);
    PrepareAction(b, a);
    QueueLineLoss(b.link.emu, row);
    a.run(b);

    const std::vector<Told> told = b.ui.told();
    EXPECT_EQ(PortBusy.load(), 0);
    EXPECT_FALSE(b.form->exchangeRunning());
    if (row.lostAt == 0) {
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back().text.toStdString(), a.silentText) << ToldLines(told);
        for (const Told& t : told) {
            EXPECT_NE(t.text, GetMessage(kResultWriteError)) << ToldLines(told);
        }
        return;
    }
    EXPECT_EQ(b.ui.last(a.where).toStdString(), GetMessage(kResultWriteError).toStdString()) << ToldLines(told);
    // From the line's failure on, nothing else is said: no success, no other cause, no box.
    EXPECT_TRUE(ToldOtherThanAfter(told, GetMessage(kResultWriteError)).empty()) << ToldLines(told);
    // Nothing is sent on the dead line.
    EXPECT_EQ(b.link.emu.requests().size(), static_cast<size_t>(row.lostAt));
    EXPECT_EQ(b.transmissions(), row.lostAt);
}

INSTANTIATE_TEST_SUITE_P(, CalibLostLine, ::testing::ValuesIn(LostLineRows(Actions())));

}  // namespace
