// Every action of the first page and of the parameter page that exchanges with the device, with
// the device's end of the line going instead of the reply to each of its requests in turn: the
// action ends with the line's failure ("Ошибка записи") standing in the status bar, and no box
// (a password, a refusal) comes after it. A device that merely stays silent keeps each action's
// own message.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include "link/adminpassword.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "support/dialog_answer.h"
#include "support/line_loss.h"
#include "support/test_app.h"
#include "support/workbench_device.h"
#include "workbench/identification/identification.h"
#include "workbench/identification/postdialog.h"
#include "workbench/identification/servicemodes.h"
#include "workbench/identification/totalizers.h"
#include "workbench/mainwindow.h"
#include "workbench/params/bycode.h"
#include "workbench/params/parampage.h"
#include "workbench/params/paramtable.h"

namespace {

using Kind = EmulatorFault::Kind;

constexpr uint32_t kPostId = 1000;
constexpr int kPassword = 123456;  // known to the program and to the device

template <class T>
T* Named(QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The post list read (its one post selected), the faults of that read used up.
void ListThePost(EmulatedWorkbench& w)
{
    w.ids.setPost(kPostId, 1, 1);
    w.emu.pushFault({Kind::LeadingDel, 0, 0, {}});         // post 1000 as it is
    w.emu.pushFault({Kind::Replace, 0, 0, Bytes{0x18}});   // 1001 ends the list at once
    w.ident().setIdText(QString::number(kPostId));
    Named<QPushButton>(&w.ident(), "BitBtn2")->click();
    ASSERT_EQ(w.ident().postCount(), 1);
    w.ident().postList()->selectRow(0);
    w.emu.clearFaults();
}

// The post dialog, once shown, takes address 5 and side 2 and is closed with "Запись".
void EditThePost(EmulatedWorkbench& w)
{
    TForm5* dialog = w.form->windows.form5;
    ASSERT_NE(dialog, nullptr);
    AnswerOnceShown(dialog, [=] {
        dialog->findChild<PostAddressSpinBox*>(QStringLiteral("CSpinEdit1"))->editor()->setText(QStringLiteral("5"));
        dialog->findChild<QComboBox*>(QStringLiteral("ComboBox1"))->setCurrentIndex(2);
        dialog->findChild<QPushButton*>(QStringLiteral("BitBtn2"))->click();
    });
    DoubleClickRow(w.ident().postList(), 0);
}

// The parameter page with the row of `code` selected.
TParamPage& PageAt(EmulatedWorkbench& w, const char* code)
{
    TParamPage& page = *w.form->paramPage();
    for (int i = 0; i < page.model()->count(); ++i)
        if (page.model()->row(i).Code() == QLatin1String(code))
            page.selectRow(i);
    return page;
}

// "Записать" on the row of `code` with `typed` in the editor.
void WriteOne(EmulatedWorkbench& w, const char* code, const char* typed)
{
    TParamPage& page = PageAt(w, code);
    Named<QComboBox>(&page, "cbParam")->setEditText(QString::fromUtf8(typed));
    Named<QPushButton>(&page, "bbWrite")->click();
}

// The group of the parameter by code: "Чтение" without a value, "Запись" with one.
void ByCode(EmulatedWorkbench& w, const char* code, const char* value)
{
    Named<QLineEdit>(w.form->byCode(), "Edit53")->setText(QString::fromUtf8(code));
    if (value)
        Named<QLineEdit>(w.form->byCode(), "Edit50")->setText(QString::fromUtf8(value));
    Named<QPushButton>(w.form->byCode(), value ? "Button32" : "Button29")->click();
}

struct Action {
    const char* name;
    int requests;  // the requests of the whole action
    int silent;    // what stands when the device is silent at the first one
    std::function<void(EmulatedWorkbench&)> prepare;  // before the faults are queued
    std::function<void(EmulatedWorkbench&)> run;
    // A command that reads no reply: the request that meets the loss has gone out whole, and its
    // message stands; only a line already gone when it starts fails it.
    bool readsNoReply = false;
    // What stands when the line is gone before the action starts, and the port layer's own box
    // then, if any (the port that cannot be opened again).
    int gone = kResultWriteError;
    const char* goneBox = nullptr;
};

const std::vector<Action>& Actions()
{
    static const std::vector<Action> actions = {
        {"ID read", 1, kResultNoAnswer, nullptr,
         [](EmulatedWorkbench& w) { Named<QPushButton>(&w.ident(), "BitBtn1")->click(); }},
        // The password, the address by ID number, the mode, the read-back.
        {"post dialog's write", 4, kResultNoAnswer, ListThePost, EditThePost},
        {"service command", 1, 24, nullptr,
         [](EmulatedWorkbench& w) { Named<QAbstractButton>(w.form->serviceCommands(), "SpeedButton1")->click(); },
         true},
        // An unframed frame at another speed (no request the device counts): the port cannot be
        // opened at 9600 on a line that is gone.
        {"pairing mode", 0, 25, nullptr, [](EmulatedWorkbench& w) { w.form->action("aSoprMode")->trigger(); }, true,
         26, "Не удалось открыть порт"},
        {"expansion-module mode", 1, 24, nullptr,
         [](EmulatedWorkbench& w) {
             w.prompt.pushYesNo(true);
             w.form->action("acSoprMode2")->trigger();
         },
         true},
        // The ID read (the field is empty), the known password, the new one.
        {"device password change", 3, kResultNoAnswer, nullptr,
         [](EmulatedWorkbench& w) {
             w.ident().setIdText(QString());
             w.prompt.pushInput(true, QStringLiteral("777"));
             w.prompt.pushInput(true, QStringLiteral("777"));
             w.form->action("acChangeAdminPass")->trigger();
         }},
        // The password, the variant 559, the protocol 47.
        {"protocol change", 3, kResultNoAnswer, ListThePost,
         [](EmulatedWorkbench& w) {
             w.prompt.pushYesNo(true);
             w.form->action("acChangeProto2N")->trigger();
         }},
        // The protocol's question, the read.
        {"row read by double click", 2, kResultNoAnswer, nullptr,
         [](EmulatedWorkbench& w) { PageAt(w, "0x37").ListView2DblClick(); }},
        {"row read by double click, text", 2, kResultNoAnswer, nullptr,
         [](EmulatedWorkbench& w) { PageAt(w, "352").ListView2DblClick(); }},
        // The protocol's question, the password, the write, the read-back.
        {"one write", 4, kResultNoAnswer, nullptr, [](EmulatedWorkbench& w) { WriteOne(w, "0x37", "5"); }},
        {"one write, text", 4, kResultNoAnswer, nullptr, [](EmulatedWorkbench& w) { WriteOne(w, "352", "1,5"); }},
        {"read by code", 1, kResultNoAnswer, ListThePost, [](EmulatedWorkbench& w) { ByCode(w, "0x37", nullptr); }},
        {"read by code, text", 1, kResultNoAnswer, ListThePost, [](EmulatedWorkbench& w) { ByCode(w, "352", nullptr); }},
        // The password, the write.
        {"write by code", 2, kResultNoAnswer, ListThePost, [](EmulatedWorkbench& w) { ByCode(w, "0x37", "5"); }},
        {"write by code, text", 2, kResultNoAnswer, ListThePost, [](EmulatedWorkbench& w) { ByCode(w, "352", "5"); }},
        // The password, the write, then the five fields read again.
        {"totalizer preset", 7, kResultNoAnswer, ListThePost,
         [](EmulatedWorkbench& w) {
             w.prompt.pushInput(true, QStringLiteral("1500"));
             w.form->totalizers()->sbSetTotalLClick(Named<QToolButton>(w.form->totalizers(), "sbSetTotalL"));
         }},
    };
    return actions;
}

// One device per row: the line, once gone, stays gone.
struct Bench {
    EmulatedWorkbench w;
    explicit Bench(const Action& a)
    {
        EXPECT_TRUE(w.open());
        DeviceProtocolState = kProtocolUnknown;  // asked anew, as after the port's opening
        AdminPassword = kPassword;
        w.model.setPassword(kPassword);
        w.model.setClassic(0x37, "00");
        for (int number : {323, 26, 27, 66, 392, 559, 47, 352})
            w.model.setExtended(number, "A0");
        w.ids.setPost(kPostId, 1, 1);
        if (a.prepare)
            a.prepare(w);
        w.emu.clearLog();
        w.prompt.clear();
    }
    std::vector<QString> boxes() const { return w.prompt.texts(ScriptedPrompt::Type::Message); }
};

TEST(LostLine, EveryActionEndsWithTheLinesFailureWhicheverRequestMeetsIt)
{
    EnsureTestApplication();
    for (const Action& a : Actions()) {
        // 0: the line already gone when the action starts.
        for (int k = 0; k <= a.requests; ++k) {
            SCOPED_TRACE(std::string(a.name) + ", the line gone at request " + std::to_string(k));
            Bench bench(a);
            EmulatedWorkbench& w = bench.w;
            if (k == 0)
                w.emu.hangUp();
            else
                HangUpAtRequest(w.emu, k);
            a.run(w);
            const int expected = k == 0 ? a.gone : a.readsNoReply ? a.silent : kResultWriteError;
            EXPECT_EQ(w.message().toStdString(), GetMessage(expected).toStdString());
            std::vector<QString> boxes;
            if (k == 0 && a.goneBox)
                boxes.push_back(QString::fromUtf8(a.goneBox));
            EXPECT_EQ(bench.boxes(), boxes) << "no box after the line's failure";
            if (k > 0) {
                EXPECT_EQ(w.requests(static_cast<size_t>(k)).size(), static_cast<size_t>(k))
                    << "the action's requests up to the loss";
            }
            EXPECT_EQ(PortBusy.load(), 0);
        }
    }
}

TEST(LostLine, ASilentDeviceKeepsEachActionsOwnMessage)
{
    EnsureTestApplication();
    for (const Action& a : Actions()) {
        SCOPED_TRACE(a.name);
        Bench bench(a);
        EmulatedWorkbench& w = bench.w;
        w.emu.pushFault({Kind::Silence, 0, 0, {}});
        a.run(w);
        EXPECT_EQ(w.message().toStdString(), GetMessage(a.silent).toStdString());
        EXPECT_TRUE(bench.boxes().empty());
        EXPECT_EQ(PortBusy.load(), 0);
    }
}

}  // namespace
