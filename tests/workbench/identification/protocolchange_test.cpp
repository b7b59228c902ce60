/*
 * Tests protocol naming, the low-level WriteProtocolParams write of parameters 559 and 47, and the
 * menu actions that change a post's protocol. Device behaviour is shaped per parameter: known,
 * given a fixed reply text, or absent. Injected faults such as NAK or silence shape individual
 * replies. The menu tests first read the post list and select a row, then answer the yes/no
 * confirmation. They check the password and protocol writes to that post's address, and that no
 * box appears while the port is held.
 */
#include <gtest/gtest.h>

#include <optional>

#include <QAction>
#include <QTableWidget>

#include "link/adminpassword.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "support/workbench_device.h"
#include "workbench/identification/identification.h"
#include "workbench/mainwindow.h"
#include "workbench/identification/protocolchange.h"

namespace {

// The ASCII NAK byte, used as a replacement reply.
constexpr uint8_t kNak = 0x15;

// The text-protocol writes of a device, as "number=values".
std::vector<std::string> Writes(const EmulatedWorkbench& d)
{
    std::vector<std::string> out;
    for (const auto& t : d.ids.textWrites())
        out.push_back(std::to_string(t.number) + "=" + t.values);
    return out;
}

TEST(ProtocolNames, ForEveryNumber)
{
    // Numbers 0 to 4 have fixed names, and any other number, including -1, is shown as "Протокол
    // #n".
    const struct { int n; const char* name; } cases[] = {
        {0, "2.0"}, {1, "PDE"}, {2, "Зорен"}, {3, "Искра"}, {4, "2-Н"}, {7, "Протокол #7"}, {-1, "Протокол #-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProtocolName(c.n), QString::fromUtf8(c.name)) << c.n;
}

TEST(ProtocolParams, OutcomesByWhatTheDeviceKnows)
{
    using K = EmulatorFault::Kind;
    // A LeadingDel fault used as filler: in the last case it takes the first reply, so the silence
    // lands on the second request.
    const EmulatorFault none{K::LeadingDel, 0, 0, {}};
    const EmulatorFault nak{K::Replace, 0, 0, Bytes{kNak}};
    const EmulatorFault silence{K::Silence, 0, 0, {}};
    struct Case {
        const char* name;
        int proto;
        std::optional<std::string> p559;  // the device's reply text to 559, "" when it knows it
        std::optional<std::string> p47;   // likewise for 47; nullopt: it lacks the parameter
        std::vector<EmulatorFault> faults;
        std::vector<std::string> writes;
        bool result;
        int err;
        int deviceCode;
    };
    // For 2-Н (4), 559=A1 is written first. If 559 is taken, 47 gets A0; otherwise 47 gets A4. 2.0
    // always writes 559=A0 and 47=A0, and PDE writes only 47=A1. An unknown 47 is tolerated only
    // after a taken variant. Errors are 227 for unknown, 105 for a device code 3, 111 for an
    // unknown code 99, 103 for a refused variant and 16 for silence.
    const Case cases[] = {
        {"2-Н, variant known", 4, "", "", {}, {"559=A1", "47=A0"}, true, 0, 0},
        {"2-Н, no variant", 4, std::nullopt, "", {}, {"559=A1", "47=A4"}, true, 0, 0},
        {"2.0, no variant", 0, std::nullopt, "", {}, {"559=A0", "47=A0"}, true, 0, 0},
        {"2.0, variant known", 0, "", "", {}, {"559=A0", "47=A0"}, true, 0, 0},
        {"PDE refused with NAK", 1, std::nullopt, "", {nak}, {"47=A1"}, false, 227, 0},
        {"PDE unknown", 1, std::nullopt, std::nullopt, {}, {"47=A1"}, false, 227, 0},
        {"variant taken, protocol unknown", 4, "", std::nullopt, {}, {"559=A1", "47=A0"}, true, 0, 0},
        {"neither known", 4, std::nullopt, std::nullopt, {}, {"559=A1", "47=A4"}, false, 227, 0},
        {"variant NAK, protocol taken", 4, "", "", {nak}, {"559=A1", "47=A4"}, true, 0, 0},
        {"protocol refused otherwise", 2, std::nullopt, "S47A3", {}, {"47=A2"}, false, 105, 3},
        {"protocol refused with an unknown code", 2, std::nullopt, "S47A99", {}, {"47=A2"}, false, 111, 99},
        {"variant refused otherwise", 0, "S559A1", "", {}, {"559=A0"}, false, 103, 1},
        {"silent", 1, std::nullopt, "", {silence}, {"47=A1"}, false, 16, 0},
        {"silent after the variant", 4, "", "", {none, silence}, {"559=A1", "47=A0"}, false, 16, 0},
    };
    for (const Case& c : cases) {
        EmulatedWorkbench d;
        ASSERT_TRUE(d.open());
        // An empty reply makes the parameter known with value A9. Any other text becomes the
        // device's literal reply, and nullopt leaves the parameter absent.
        for (auto [number, reply] : {std::pair{559, c.p559}, std::pair{47, c.p47}}) {
            if (!reply)
                continue;
            if (reply->empty())
                d.model.setExtended(number, "A9");
            else
                d.model.setExtendedReply(number, *reply);
        }
        for (const auto& f : c.faults)
            d.emu.pushFault(f);
        int err = -1;
        int code = -1;
        bool result = false;
        // Written to post 3; code receives the device's refusal code when there is one.
        ASSERT_TRUE(RunHoldingLine([&] { result = WriteProtocolParams(3, c.proto, err, 0, &code); }));
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
        // A deviceCode of 0 means the case does not check the code.
        if (c.deviceCode) {
            EXPECT_EQ(code, c.deviceCode) << c.name;
        }
        EXPECT_EQ(Writes(d), c.writes) << c.name;
        for (const auto& t : d.ids.textWrites())
            EXPECT_EQ(t.post, 3) << c.name;
    }
}

// ---- From the menu ----------------------------------------------------------------------------------

class LineWatchingPrompt : public ScriptedPrompt {
public:
    void message(const QString& text, Kind kind, const QString& title) override
    {
        heldAtBox = heldAtBox || PortBusy.load() != 0;
        ScriptedPrompt::message(text, kind, title);
    }
    bool yesNo(const QString& text, const QString& title) override
    {
        heldAtBox = heldAtBox || PortBusy.load() != 0;
        return ScriptedPrompt::yesNo(text, title);
    }
    bool heldAtBox = false;
};

class ProtocolChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(w.open());
        SetPrompts(&prompt);
        w.ids.setPost(1000, 3, 1);
        w.ids.setPost(1001, 0, 1);  // a post that reports no usable address
        w.model.setExtended(47, "A0");
        w.model.setPassword(123456);
    }
    // Every menu test must end with the port released and with no box shown while it was held.
    void TearDown() override
    {
        EXPECT_FALSE(prompt.heldAtBox);
        EXPECT_EQ(PortBusy.load(), 0);
    }
    // Reads the post list for ID 1000 and selects a row. It then clears the emulator log and the
    // prompt, so checks see only what the action does.
    void ReadPostsAndSelect(int row)
    {
        w.ident().setIdText(QStringLiteral("1000"));
        w.ident().BitBtn2Click();
        w.ident().postList()->selectRow(row);
        w.emu.clearLog();
        prompt.clear();
    }

    EmulatedWorkbench w;
    LineWatchingPrompt prompt;
};

// With no row selected, the action shows warning 39 and sends nothing.
TEST_F(ProtocolChangeTest, WithoutASelectedPostItAsksToReadTheConfiguration)
{
    w.form->action("acChangeProto2N")->trigger();
    EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::Message), std::vector<QString>{GetMessage(39)});
    EXPECT_EQ(prompt.calls()[0].kind, Prompt::Kind::Warning);
    EXPECT_TRUE(w.emu.requests().empty());
}

TEST_F(ProtocolChangeTest, TheConfirmationNamesTheProtocolAndSaysWhetherTheProgramCanStillConfigureIt)
{
    ReadPostsAndSelect(0);
    // 2.0 and 2-Н confirm with message 228, PDE and Зорен with 229. The quoted protocol name
    // replaces %s. Every question is answered no, so nothing is sent.
    const struct { const char* action; int message; const char* name; } cases[] = {
        {"acChangeProto20", 228, "2.0"}, {"acChangeProto2N", 228, "2-Н"},
        {"acChangeProtoPDE", 229, "PDE"}, {"acChangeProtoZoren", 229, "Зорен"},
    };
    for (const auto& c : cases) {
        prompt.clear();
        prompt.pushYesNo(false);
        w.form->action(c.action)->trigger();
        QString expected = GetMessage(c.message);
        expected.replace(QStringLiteral("%s"), QString::fromUtf8(c.name));
        EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::YesNo), std::vector<QString>{expected}) << c.action;
        EXPECT_TRUE(expected.contains(QStringLiteral("\"") + QString::fromUtf8(c.name) + QStringLiteral("\"")));
    }
    EXPECT_TRUE(w.emu.requests().empty());
}

// Зорен sends the known password and then 47=A2, both to post address 3, ending with message 230.
TEST_F(ProtocolChangeTest, AConfirmedChangeSendsThePasswordThenTheProtocolToTheSelectedPost)
{
    ReadPostsAndSelect(0);
    AdminPassword = 123456;
    prompt.pushYesNo(true);
    w.form->action("acChangeProtoZoren")->trigger();
    EXPECT_EQ(Writes(w), (std::vector<std::string>{"501=A123456", "47=A2"}));
    for (const auto& t : w.ids.textWrites())
        EXPECT_EQ(t.post, 3);
    EXPECT_EQ(w.message(), GetMessage(230));

    // The device does not know the parameter.
    w.model.setExtendedReply(47, "T9");
    prompt.pushYesNo(true);
    w.form->action("acChangeProtoPDE")->trigger();
    EXPECT_EQ(w.message(), GetMessage(227));
}

// Password 111 is refused, so only 501 is written, and message 108 appears both as a box and as
// the status.
TEST_F(ProtocolChangeTest, ARefusedPasswordStopsTheChangeBeforeAnyProtocolParameter)
{
    ReadPostsAndSelect(0);
    AdminPassword = 111;
    prompt.pushYesNo(true);
    w.form->action("acChangeProto2N")->trigger();
    EXPECT_EQ(Writes(w), std::vector<std::string>{"501=A111"});
    EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::Message), std::vector<QString>{GetMessage(108)});
    EXPECT_EQ(w.message(), GetMessage(108));
}

// Row 1 is post 1001 with address 0. It is refused with message 29 before any question or request.
TEST_F(ProtocolChangeTest, ARowWithoutAUsableAddressIsRefusedBeforeTheQuestion)
{
    ReadPostsAndSelect(1);
    w.form->action("acChangeProto20")->trigger();
    EXPECT_EQ(w.message(), GetMessage(29));
    EXPECT_EQ(prompt.calls().size(), 0u);
    EXPECT_TRUE(w.emu.requests().empty());
}

}  // namespace
