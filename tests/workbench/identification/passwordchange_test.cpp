/*
 * Tests the administrator password change started from the main window's "acChangeAdminPass"
 * action against an emulated workbench device, and SetAdminPassword's handling of typed text. Each
 * test installs a scripted prompt with SetPrompts and queues its answers with pushInput. It then
 * triggers the action and checks the text-protocol writes, the status message, any message boxes,
 * the global AdminPassword and PortBusy. LineWatchingPrompt flags any question or box shown while
 * PortBusy is nonzero, and every test requires that flag to stay false, so the port must be
 * released before the operator is asked anything.
 */
#include <gtest/gtest.h>

#include <QAction>

#include "link/adminpassword.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "support/workbench_device.h"
#include "workbench/identification/identification.h"
#include "workbench/mainwindow.h"
#include "workbench/identification/passwordchange.h"

namespace {

// Notes whether the line was held whenever a question or a box came up.
class LineWatchingPrompt : public ScriptedPrompt {
public:
    void message(const QString& text, Kind kind, const QString& title) override
    {
        // The flag only ever goes from false to true, so a single box shown while the line is held
        // fails the run however many boxes follow.
        heldAtBox = heldAtBox || PortBusy.load() != 0;
        ScriptedPrompt::message(text, kind, title);
    }
    bool input(const QString& caption, const QString& prompt, QString& value, bool masked) override
    {
        heldAtBox = heldAtBox || PortBusy.load() != 0;
        return ScriptedPrompt::input(caption, prompt, value, masked);
    }
    // Read by TearDown and by the table test after each case.
    bool heldAtBox = false;
};

// The ID number of the single emulated post; both the ID field and writes() use it.
constexpr uint32_t kPostId = 1000;

// A device with one post whose administrator password is 123456.
void SetUpDevice(EmulatedWorkbench& d)
{
    d.ids.setPost(kPostId, 1, 1);
    d.model.setIdNumber(kPostId);
    // Parameter 301 takes the new password as "A<number>", as the expected writes "301=A5" and
    // "301=A0" show.
    d.model.setExtended(301, "A0");
    // Only 123456 is accepted as the known password; the case with 111 is refused with message
    // 108.
    d.model.setPassword(123456);
}

class PasswordChangeTest : public ::testing::Test {
protected:
    // The prompt is installed before the device is set up, so nothing the setup triggers can reach
    // a real dialog.
    void SetUp() override
    {
        ASSERT_TRUE(w.open());
        SetPrompts(&prompt);
        SetUpDevice(w);
    }
    // Checked after every fixture test, so a box shown while the line was held fails even tests
    // that never look at boxes.
    void TearDown() override { EXPECT_FALSE(prompt.heldAtBox); }

    void Change() { w.form->action("acChangeAdminPass")->trigger(); }
    // The text-protocol writes, as "number=values" (by ID number when `byId`).
    std::vector<std::string> writes()
    {
        std::vector<std::string> out;
        for (const auto& t : w.ids.textWrites()) {
            // writes() also checks that every write was addressed by the ID number, not only what
            // was written.
            EXPECT_EQ(t.id, kPostId) << t.number;  // every write goes by the ID number
            out.push_back(std::to_string(t.number) + "=" + t.values);
        }
        return out;
    }

    EmulatedWorkbench w;
    LineWatchingPrompt prompt;
};

// Each case builds a fresh EmulatedWorkbench and sets the global AdminPassword itself, so no case
// depends on an earlier one.
TEST(PasswordChange, OutcomesOfTheChange)
{
    struct Case {
        const char* name;
        int known;            // AdminPassword before
        const char* first;    // nullptr: the first question is cancelled
        const char* second;   // nullptr: not asked, or cancelled when the first was given
        std::vector<std::string> writes;
        int status;           // 0: none expected
        const char* box;      // a box's message id as text, or nullptr
        int after;            // AdminPassword after
        int questions;
    };
    // Worked example: with 123456 known and "777" typed twice, the known password goes first as
    // 501=A123456, then 301=A777, giving status 219 and AdminPassword 777. "+5" is written as A5,
    // so the parsed number is sent rather than the typed text. 999999 is the largest accepted
    // value and 1000000 gets box 211. An empty first answer resets the password to -1 after one
    // question.
    const Case cases[] = {
        {"new password, none known", -1, "5", "5", {"301=A5"}, 219, nullptr, 5, 2},
        {"known password first", 123456, "777", "777", {"501=A123456", "301=A777"}, 219, nullptr, 777, 2},
        {"empty entry resets without a second question", 123456, "", nullptr, {"501=A123456", "301=A0"}, 220, nullptr, -1, 1},
        {"zero twice resets", -1, "0", "0", {"301=A0"}, 220, nullptr, -1, 2},
        {"the checked number travels", -1, "+5", "+5", {"301=A5"}, 219, nullptr, 5, 2},
        {"largest", -1, "999999", "999999", {"301=A999999"}, 219, nullptr, 999999, 2},
        {"entries differ", 123456, "5", "6", {}, 0, "218", 123456, 2},
        {"too large", -1, "1000000", "1000000", {}, 0, "211", -1, 2},
        {"no number", -1, "12a", "12a", {}, 0, "211", -1, 2},
        {"negative", -1, "-1", "-1", {}, 0, "211", -1, 2},
        {"first question cancelled", 123456, nullptr, nullptr, {}, 0, nullptr, 123456, 1},
        {"second question cancelled", 123456, "5", nullptr, {}, 0, nullptr, 123456, 2},
        {"known password refused", 111, "5", "5", {"501=A111"}, 108, "108", 111, 2},
    };
    for (const Case& c : cases) {
        EmulatedWorkbench d;
        ASSERT_TRUE(d.open());
        LineWatchingPrompt p;
        SetPrompts(&p);
        SetUpDevice(d);
        d.ident().setIdText(QString::number(kPostId));
        AdminPassword = c.known;
        // Answers are queued as follows: a given first answer is accepted. A given second answer
        // follows it. With no second answer and a non-empty first, the second question is
        // cancelled. An empty first answer queues nothing more, because no second question is
        // asked.
        if (c.first) {
            p.pushInput(true, QString::fromUtf8(c.first));
            if (c.second)
                p.pushInput(true, QString::fromUtf8(c.second));
            else if (*c.first)
                p.pushInput(false, QString());
        } else {
            p.pushInput(false, QString());
        }
        d.form->action("acChangeAdminPass")->trigger();

        // Collected without writes(), because a per-case device has no fixture.
        std::vector<std::string> sent;
        for (const auto& t : d.ids.textWrites())
            sent.push_back(std::to_string(t.number) + "=" + t.values);
        EXPECT_EQ(sent, c.writes) << c.name;
        // A status of 0 means the case does not check the status line.
        if (c.status) {
            EXPECT_EQ(d.message(), GetMessage(c.status)) << c.name;
        }
        const auto boxes = p.texts(ScriptedPrompt::Type::Message);
        if (c.box) {
            EXPECT_EQ(boxes, std::vector<QString>{GetMessage(QString::fromUtf8(c.box).toInt())}) << c.name;
        } else {
            EXPECT_TRUE(boxes.empty()) << c.name;
        }
        EXPECT_EQ(AdminPassword.load(), c.after) << c.name;
        EXPECT_EQ(p.count(ScriptedPrompt::Type::Input), c.questions) << c.name;
        EXPECT_FALSE(p.heldAtBox) << c.name;
        EXPECT_EQ(PortBusy.load(), 0) << c.name;
        // p is destroyed at the end of the loop body, so the prompt is cleared before the next
        // case installs its own.
        SetPrompts(nullptr);
    }
}

// Both questions are masked and carry title 215. The first uses text 216 and the second text 217.
TEST_F(PasswordChangeTest, QuestionsAreMaskedAndTitled)
{
    w.ident().setIdText(QString::number(kPostId));
    prompt.pushInput(true, QStringLiteral("42"));
    prompt.pushInput(true, QStringLiteral("42"));
    Change();
    const auto calls = prompt.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_TRUE(call.masked);
        EXPECT_EQ(call.title, GetMessage(215));
    }
    EXPECT_EQ(calls[0].text, GetMessage(216));
    EXPECT_EQ(calls[1].text, GetMessage(217));
    // The device took it: later writes carry the new password.
    EXPECT_EQ(AdminPassword.load(), 42);
    bool sent = false;
    // SendAdminPassword is run with the line held. The last write, 501=A42, shows that the stored
    // password is what later writes send.
    ASSERT_TRUE(RunHoldingLine([&] { sent = SendAdminPassword(0, kPostId); }));
    EXPECT_TRUE(sent);
    EXPECT_EQ(writes().back(), "501=A42");
}

// With the ID field empty, the action first reads the ID number with one service request and fills
// the field with 1000. It then goes on with the change.
TEST_F(PasswordChangeTest, AnEmptyIdFieldIsReadFirst)
{
    prompt.pushInput(true, QStringLiteral("8"));
    prompt.pushInput(true, QStringLiteral("8"));
    Change();
    EXPECT_EQ(w.ident().idText(), QString::number(kPostId));
    ASSERT_EQ(w.ids.services().size(), 1u);  // the ID-number request
    EXPECT_EQ(writes(), std::vector<std::string>{"301=A8"});
    EXPECT_EQ(w.message(), GetMessage(219));
}

// Without SetUpDevice the emulator answers nothing. After its single ID request the action shows
// message 16 and asks no question.
TEST(PasswordChange, WithNoDeviceOnTheLineTheIdReadSaysSoAndNothingIsAsked)
{
    EmulatedWorkbench silent;
    ASSERT_TRUE(silent.open());
    silent.form->action("acChangeAdminPass")->trigger();
    EXPECT_EQ(silent.message(), GetMessage(16));
    EXPECT_EQ(silent.prompt.calls().size(), 0u);
    EXPECT_EQ(silent.emu.requests().size(), 1u);
}

TEST_F(PasswordChangeTest, IdTextsThatAreNoIdNumberStopWithoutAWord)
{
    // Rejected texts are zero, letters, a negative number and 4294967296 (2^32). None of them
    // leads to a question or a device request.
    for (const char* text : {"0", "abc", "-3", "4294967296"}) {
        w.ident().setIdText(QString::fromUtf8(text));
        Change();
        EXPECT_EQ(prompt.calls().size(), 0u) << text;
        EXPECT_TRUE(w.emu.requests().empty()) << text;
    }
}

// A device reply of "S301A3" to parameter 301 gives message 105, and the known password is kept.
TEST_F(PasswordChangeTest, DeviceRefusalsLeaveTheKnownPassword)
{
    w.ident().setIdText(QString::number(kPostId));
    AdminPassword = 123456;
    w.model.setExtendedReply(301, "S301A3");
    prompt.pushInput(true, QStringLiteral("5"));
    prompt.pushInput(true, QStringLiteral("5"));
    Change();
    EXPECT_EQ(w.message(), GetMessage(105));
    EXPECT_EQ(AdminPassword.load(), 123456);

    // A device that stays silent.
    w.emu.pushFault({EmulatorFault::Kind::Silence, 0, 0, {}});
    prompt.pushInput(true, QStringLiteral("5"));
    prompt.pushInput(true, QStringLiteral("5"));
    Change();
    EXPECT_EQ(w.message(), GetMessage(16));
    EXPECT_EQ(AdminPassword.load(), 123456);
    EXPECT_EQ(PortBusy.load(), 0);
}

TEST_F(PasswordChangeTest, KnownPasswordFromText)
{
    // The expected return is after != -1, so SetAdminPassword reports false only when the password
    // ends up forgotten. Rejected text such as "0" or "1a" still returns true, shows one box and
    // keeps 7. An empty text asks a question instead: an empty answer forgets the password, a
    // cancelled question keeps it, and "12" stores 12.
    const struct { const char* text; bool answer; const char* typed; int after; bool box; } cases[] = {
        {"999999", false, nullptr, 999999, false}, {"0", false, nullptr, 7, true},
        {"1000000", false, nullptr, 7, true},      {"1a", false, nullptr, 7, true},
        {"", true, "", -1, false},                 // an empty answer forgets it
        {"", false, nullptr, 7, false},            // a cancelled question keeps it
        {"", true, "12", 12, false},
    };
    for (const auto& c : cases) {
        // Cleared on each pass so the box count belongs to this case alone.
        prompt.clear();
        // Reset to 7 so that a kept password is distinguishable from a changed or forgotten one.
        AdminPassword = 7;
        if (c.answer)
            prompt.pushInput(true, QString::fromUtf8(c.typed));
        EXPECT_EQ(SetAdminPassword(QString::fromUtf8(c.text)), c.after != -1) << c.text;
        EXPECT_EQ(AdminPassword.load(), c.after) << c.text;
        EXPECT_EQ(prompt.count(ScriptedPrompt::Type::Message), c.box ? 1 : 0) << c.text;
    }
}

}  // namespace
