/*
 * Checks the identification page: mode names and the duplicate-address check without a line, then
 * the ID-number read and the configuration read against an emulated device whose posts are set up
 * by ID number. The configuration read lists consecutive IDs and stops at a silent one, at the
 * last ID, on a lost line or on a window close; it refuses texts that are no ID. The tests also
 * cover the ID field's key filter and the address and mode change made through the post dialog.
 * IdFrames reads the logged ']' requests at fixed offsets to show which IDs were asked and with
 * what address. PostChangeTest starts each test from a three-post read with row 1 selected and an
 * empty log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>

#include "link/adminpassword.h"
#include "link/deviceport.h"
#include "link/frame.h"
#include "link/messages.h"
#include "support/dialog_answer.h"
#include "support/line_loss.h"
#include "support/test_app.h"
#include "support/workbench_device.h"
#include "workbench/identification/identification.h"
#include "workbench/longrun.h"
#include "workbench/mainwindow.h"
#include "workbench/identification/postdialog.h"
#include "workbench/statusbar.h"

namespace {

using namespace std::chrono_literals;

// Single-byte replies substituted by the fault cases below.
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kNak = 0x15;

// ---- Without a line ---------------------------------------------------------------------------

TEST(PostRows, ModeNamesAndAddressesInUse)
{
    EnsureMessageTable();
    EXPECT_EQ(PostModeText(0), QStringLiteral("Отключен"));
    EXPECT_EQ(PostModeText(1), QStringLiteral("1-я сторона"));
    EXPECT_EQ(PostModeText(2), QStringLiteral("2-я сторона"));
    // A mode with no name shows its number.
    EXPECT_EQ(PostModeText(7), QStringLiteral("7"));

    const QStringList rows = {QStringLiteral("1"), QStringLiteral("12"), QStringLiteral("3")};
    // IsNetAddressUsed(rows, address, ownRow) looks for the address in every row except ownRow.
    // With -1 no row is skipped, and an empty list never matches.
    EXPECT_TRUE(IsNetAddressUsed(rows, 12, 0));
    EXPECT_FALSE(IsNetAddressUsed(rows, 12, 1));  // its own row
    EXPECT_FALSE(IsNetAddressUsed(rows, 2, -1));
    EXPECT_FALSE(IsNetAddressUsed({}, 1, -1));
}

// ---- Against the emulated device ---------------------------------------------------------------

class IdentificationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(w.open()); }

    QTableWidget* list() { return w.ident().postList(); }
    QPushButton* button(const char* name) { return w.ident().findChild<QPushButton*>(QLatin1String(name)); }
    // The three cells are ID number, address and mode text. Every cell must exist, since item() is
    // dereferenced.
    QStringList row(int r)
    {
        QStringList cells;
        for (int c = 0; c < 3; ++c)
            cells << list()->item(r, c)->text();
        return cells;
    }
    // Posts 1000 to 1002 answer; 1004 too, behind a gap.
    void ThreePosts()
    {
        w.ids.setPost(1000, 1, 1);
        w.ids.setPost(1001, 2, 2);
        w.ids.setPost(1002, 3, 0);
        w.ids.setPost(1004, 4, 1);
    }
    // The click runs the whole read before returning, so callers check its results straight after.
    void ReadConfiguration(const QString& id)
    {
        w.ident().setIdText(id);
        button("BitBtn2")->click();
    }
    // The ']' frames of the requests from `from` on: the ID number and address they carry.
    std::vector<std::pair<uint32_t, int>> IdFrames(size_t from = 0)
    {
        std::vector<std::pair<uint32_t, int>> out;
        const auto reqs = w.emu.requests();
        for (size_t i = from; i < reqs.size(); ++i) {
            const Bytes& b = reqs[i].bytes;
            if (reqs[i].address != ']')
                continue;
            // Digits sit at every second byte from `at`, e.g. digits(14, 3) reads bytes 14, 16 and
            // 18.
            auto digits = [&](size_t at, int n) {
                uint64_t v = 0;
                for (int k = 0; k < n; ++k)
                    v = v * 10 + (b[at + 2 * static_cast<size_t>(k)] - '0');
                return v;
            };
            // A 33-byte frame holds a long ID as two five-digit halves at offsets 4 and 20. For
            // 4294967294 these are 42949 and 67294, giving 42949 * 100000 + 67294. Shorter frames
            // hold one five-digit part.
            const bool longId = b.size() == 33;
            const uint64_t id = longId ? digits(4, 5) * 100000 + digits(20, 5) : digits(4, 5);
            out.emplace_back(static_cast<uint32_t>(id), static_cast<int>(digits(14, 3)));
        }
        return out;
    }

    EmulatedWorkbench w;
};

TEST(IdNumberRead, SendsTheServiceRequestAndShowsTheNumber)
{
    struct Case {
        const char* name;
        uint32_t post;              // the device's lowest post ID (0: none)
        std::vector<EmulatorFault> faults;
        // "-" means the field keeps the "77" typed before the click.
        const char* shown;          // eIDN afterwards ("-": unchanged)
        int message;
    };
    // Ten nines exceed 2^32-1, so the reply is refused with message 22 and not shown.
    const Bytes tooBig = DeviceEmulator::BodyReply(Bytes{'9', '9', '9', '9', '9', '9', '9', '9', '9', '9'});
    const Bytes letter = DeviceEmulator::BodyReply(Bytes{'1', '2', 'a', '4', '5'});
    using K = EmulatorFault::Kind;
    const Case cases[] = {
        {"five digits", 1000, {}, "1000", 21},
        {"ten digits, leading zeros dropped", 1234567, {}, "1234567", 21},
        {"largest", 4294967295u, {}, "4294967295", 21},
        {"above 32 bits", 1000, {{K::Replace, 0, 0, tooBig}}, "-", 22},
        {"three DEL bytes first", 1000, {{K::LeadingDel, 3, 0, {}}}, "1000", 21},
        {"four DEL bytes first", 1000, {{K::LeadingDel, 4, 0, {}}}, "-", 18},
        {"a stray byte before STX", 1000, {{K::Replace, 0, 0, Bytes{'x', 0x02}}}, "-", 19},
        {"silent", 0, {}, "-", 16},
        {"CAN", 1000, {{K::Replace, 0, 0, Bytes{kCan}}}, "-", 17},
        {"NAK alone", 1000, {{K::Replace, 0, 0, Bytes{kNak}}}, "-", 16},
        {"noise then CAN", 1000, {{K::Replace, 0, 0, Bytes{'x', kCan}}}, "-", 17},
        {"short", 1000, {{K::Truncate, 9, 0, {}}}, "-", 19},
        {"bad checksum", 1000, {{K::BadChecksum, 0, 0, {}}}, "-", 20},
        {"a letter among the digits", 1000, {{K::Replace, 0, 0, letter}}, "-", 19},
    };
    for (const Case& c : cases) {
        EmulatedWorkbench d;
        ASSERT_TRUE(d.open());
        // Post 0 sets up no post, so the device stays silent.
        if (c.post)
            d.ids.setPost(c.post, 1, 1);
        for (const EmulatorFault& f : c.faults)
            d.emu.pushFault(f);
        d.ident().setIdText(QStringLiteral("77"));
        d.ident().findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
        EXPECT_EQ(d.ident().idText(), QString::fromUtf8(c.shown[0] == '-' ? "77" : c.shown)) << c.name;
        EXPECT_EQ(d.message(), GetMessage(c.message)) << c.name;
        // The request: 'W' with the service values 1 and 15, its heading before it.
        const auto services = d.ids.services();
        // Whatever the reply, each click sends exactly one service request.
        ASSERT_EQ(services.size(), 1u) << c.name;
        EXPECT_EQ(services[0].a, '1') << c.name;
        EXPECT_EQ(services[0].data, Bytes{'?'}) << c.name;
        EXPECT_TRUE(d.memo().contains(QStringLiteral("---- Команда <<Считывание ID-номера>> ----"))) << c.name;
    }
}

TEST_F(IdentificationTest, ConfigurationReadListsConsecutivePostsUpToTheFirstSilentOne)
{
    ThreePosts();
    ReadConfiguration(QStringLiteral("1000"));
    ASSERT_EQ(list()->rowCount(), 3);
    EXPECT_EQ(row(0), (QStringList{"1000", "1", "1-я сторона"}));
    EXPECT_EQ(row(1), (QStringList{"1001", "2", "2-я сторона"}));
    EXPECT_EQ(row(2), (QStringList{"1002", "3", "Отключен"}));
    EXPECT_EQ(w.ident().post(1).mode, 2u);
    EXPECT_EQ(w.message(), GetMessage(34));
    // The gap at 1003 ends the list: 1004 is never asked.
    EXPECT_EQ(IdFrames(), (std::vector<std::pair<uint32_t, int>>{{1000, 0}, {1001, 0}, {1002, 0}, {1003, 0}}));
    // The first post is selected and is what the other commands address.
    EXPECT_TRUE(w.ident().hasSelectedPost());
    EXPECT_EQ(w.ident().selectedPostAddressText(), QStringLiteral("1"));
    EXPECT_EQ(w.ident().selectedPostId(), 1000u);
    // The focus check is skipped when no window is active, as in a headless run.
    EXPECT_TRUE(list()->hasFocus() || !QApplication::activeWindow());
    EXPECT_EQ(list()->horizontalHeaderItem(1)->text(), QStringLiteral("Сетевой адрес"));
}

// At the main window's start size the post list shows its three columns whole, however many
// posts it lists.
TEST_F(IdentificationTest, ThePostListShowsItsThreeColumnsAtTheWindowsStartSize)
{
    w.form->hooks.runPortDialog = [] { return QString(); };  // the port is open already
    w.form->show();
    QApplication::processEvents();
    const QSize start = w.form->size();
    // Every width check below depends on this start width.
    ASSERT_EQ(start.width(), 782);
    // Twelve ten-digit IDs with addresses 200 to 211 and modes cycling through 0, 1 and 2 make the
    // widest texts and force a vertical scroll bar.
    for (uint32_t i = 0; i < 12; ++i)
        w.ids.setPost(4000000000u + i, 200 + i, i % 3);
    ReadConfiguration(QStringLiteral("4000000000"));
    ASSERT_EQ(list()->rowCount(), 12);
    QApplication::processEvents();
    // The vertical bar takes viewport width, which is the tight case for the columns.
    ASSERT_TRUE(list()->verticalScrollBar()->isVisible()) << "more posts than rows shown";
    const QHeaderView* header = list()->horizontalHeader();
    EXPECT_LE(header->length(), list()->viewport()->width());
    EXPECT_FALSE(list()->horizontalScrollBar()->isVisible());
    // Every text whole, in bold as the selected post is drawn, with the cell's margins.
    QFont bold = list()->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    // A cell's text needs the focus-frame margin plus one pixel on each side; bold is used because
    // the selected post is drawn bold.
    const int margins = 2 * (list()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list()) + 1);
    const int headerMargins = 2 * list()->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(header->sectionSize(c), 100);
        for (int r = 0; r < list()->rowCount(); ++r)
            EXPECT_GE(header->sectionSize(c), fm.horizontalAdvance(list()->item(r, c)->text()) + margins)
                << list()->item(r, c)->text().toStdString();
        const QString title = list()->horizontalHeaderItem(c)->text();
        EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(title) + headerMargins)
            << title.toStdString();
    }
    EXPECT_EQ(w.form->size(), start) << "the window keeps its start size";
}

TEST_F(IdentificationTest, ConfigurationReadRefusesIdTextsThatAreNoIdNumber)
{
    ThreePosts();
    ReadConfiguration(QStringLiteral("1000"));
    ASSERT_EQ(list()->rowCount(), 3);
    // Zero, signs, letters, a fraction, one past 2^32-1 and empty text all count as no ID.
    for (const char* text : {"0", "-5", "abc", "12.5", "4294967296", ""}) {
        w.emu.clearLog();
        ReadConfiguration(QString::fromUtf8(text));
        EXPECT_EQ(list()->rowCount(), 0) << text;
        EXPECT_EQ(w.message(), GetMessage(22)) << text;
        EXPECT_TRUE(w.emu.requests().empty()) << text;
        // Reads the three posts again so each bad text is checked against a full list.
        ReadConfiguration(QStringLiteral("1000"));
    }
}

TEST_F(IdentificationTest, SilentFirstIdLeavesTheListEmptyWithNoAnswer)
{
    ReadConfiguration(QStringLiteral("5000"));
    EXPECT_EQ(list()->rowCount(), 0);
    EXPECT_EQ(w.message(), GetMessage(16));
    EXPECT_FALSE(w.ident().hasSelectedPost());
    // Null, not merely empty, when no post is selected.
    EXPECT_TRUE(w.ident().selectedPostAddressText().isNull());
}

TEST_F(IdentificationTest, LongIdsTheirModeNumbersAndTheLastIdNumber)
{
    w.ids.setPost(4294967294u, 12, 7);
    w.ids.setPost(4294967295u, 13, 0);
    ReadConfiguration(QStringLiteral("4294967294"));
    ASSERT_EQ(list()->rowCount(), 2);
    // The mode set up as 7 has no name of its own.
    EXPECT_EQ(row(0), (QStringList{"4294967294", "12", "7"}));  // a mode without a name shows its number
    EXPECT_EQ(row(1), (QStringList{"4294967295", "13", "Отключен"}));
    // The read ends at the last ID number instead of wrapping round to 0.
    EXPECT_EQ(IdFrames(), (std::vector<std::pair<uint32_t, int>>{{4294967294u, 0}, {4294967295u, 0}}));
}

// A close during the read is asked at once; its Yes ends the read after the post being asked, and
// the program closes once the read has stopped.
TEST_F(IdentificationTest, ConfigurationReadIsALongRunAndACloseStopsItAfterThePostBeingAsked)
{
    ThreePosts();
    // With 150 ms per reply the read is still going when the 200 ms timer fires inside its event
    // processing.
    w.emu.setReplyDelay(150ms);
    bool closed = false;
    w.form->closeSteps.saveSettings = [&] { closed = true; };
    // Answers Yes to the exit question that the close asks.
    w.prompt.pushYesNo(true);  // "do you really want to exit?"
    bool pageOff = true, actionOff = true, longRun = false;
    QTimer::singleShot(200, w.form.get(), [&] {
        pageOff = !w.ident().isEnabled();
        actionOff = !w.form->action("acChangeAdminPass")->isEnabled();
        longRun = LongRunActive();
        // The close is asked during the read but carried out only after the read has stopped.
        w.form->close();
    });
    ReadConfiguration(QStringLiteral("1000"));
    EXPECT_TRUE(pageOff);
    EXPECT_TRUE(actionOff);
    EXPECT_TRUE(longRun);
    // Every post asked was listed, and none was asked after the Yes.
    EXPECT_GE(list()->rowCount(), 1);
    EXPECT_LT(list()->rowCount(), 3);
    // One ']' request per listed row: the post asked when Yes came was listed, and none was asked
    // after it.
    EXPECT_EQ(IdFrames().size(), static_cast<size_t>(list()->rowCount()));
    EXPECT_FALSE(closed);
    EXPECT_TRUE(w.ident().isEnabled());
    EXPECT_TRUE(w.form->action("acChangeAdminPass")->isEnabled());
    // The deferred close completes once the read has returned.
    EXPECT_TRUE(WaitUntil([&] { return closed; }));
}

// The line lost in the middle of the configuration read: once a post is listed (a hang-up of the
// device's end or the program's port closed), or by a hang-up instead of a post's reply. The
// posts listed before stay; the read ends with the loss, not with "read".
struct ConfigurationLoss {
    const char* name;
    LineLoss how;
    int lostAfterRows;  // the loss comes once this many posts are listed (-1: instead of a reply)
    int repliesFirst;   // instead of a reply: the posts that answer before it
    int rows;           // posts listed afterwards
    size_t asked;       // ']' requests the device saw
};

// Lets gtest print a parameter by its name.
void PrintTo(const ConfigurationLoss& c, std::ostream* os) { *os << c.name; }

class ConfigurationLineLoss : public IdentificationTest, public ::testing::WithParamInterface<ConfigurationLoss> {};

TEST_P(ConfigurationLineLoss, EndsTheReadWithItsFailureAndKeepsThePostsRead)
{
    const ConfigurationLoss c = GetParam();
    ThreePosts();
    QMetaObject::Connection losing;
    if (c.lostAfterRows >= 0) {
        // Loses the line from inside the read once the row count reaches lostAfterRows.
        losing = QObject::connect(list()->model(), &QAbstractItemModel::rowsInserted, [&] {
            if (list()->rowCount() == c.lostAfterRows)
                LoseLine(c.how, w.emu);
        });
    } else {
        // The hang-up comes at request repliesFirst + 1, so that many posts answer first; e.g. for
        // the second post one row is listed and two IDs are asked.
        HangUpAtRequest(w.emu, c.repliesFirst + 1);
    }
    ReadConfiguration(QStringLiteral("1000"));
    // The lambda holds references to locals, so it must not fire after the test body.
    QObject::disconnect(losing);

    ASSERT_EQ(list()->rowCount(), c.rows);
    if (c.rows > 0) {
        EXPECT_EQ(row(0), (QStringList{"1000", "1", "1-я сторона"}));
        EXPECT_EQ(w.ident().selectedPostId(), 1000u);
    }
    // Every way of losing the line ends the read with message 23.
    EXPECT_EQ(w.message(), GetMessage(23));
    EXPECT_EQ(IdFrames().size(), c.asked) << "nothing asked after the loss";
    EXPECT_TRUE(w.ident().isEnabled());
    // The page is enabled again and the long run has ended even though the read failed.
    EXPECT_FALSE(LongRunActive());
}

// Each instance is named by its case's name field.
INSTANTIATE_TEST_SUITE_P(
    , ConfigurationLineLoss,
    ::testing::Values(ConfigurationLoss{"hang_up_after_the_first_post", LineLoss::HangUp, 1, 0, 1, 1},
                      ConfigurationLoss{"port_closed_after_the_first_post", LineLoss::PortClosed, 1, 0, 1, 1},
                      ConfigurationLoss{"port_closed_after_the_second_post", LineLoss::PortClosed, 2, 0, 2, 2},
                      ConfigurationLoss{"hang_up_instead_of_the_second_post", LineLoss::HangUp, -1, 1, 1, 2},
                      ConfigurationLoss{"hang_up_instead_of_the_first_post", LineLoss::HangUp, -1, 0, 0, 1}),
    [](const ::testing::TestParamInfo<ConfigurationLoss>& info) { return std::string(info.param.name); });

TEST_F(IdentificationTest, ClearingEmptiesTheListTheIdAndTheMessageAndTellsTheSelectionHook)
{
    ThreePosts();
    int changes = 0;
    // Counts postSelectionChanged signals across the read, the row change and the clear.
    QObject::connect(&w.ident(), &Identification::postSelectionChanged, [&] { ++changes; });
    ReadConfiguration(QStringLiteral("1000"));
    const int afterRead = changes;
    EXPECT_GE(afterRead, 1);
    list()->selectRow(2);
    EXPECT_GT(changes, afterRead);
    EXPECT_EQ(w.ident().selectedPostAddressText(), QStringLiteral("3"));
    const int beforeClear = changes;
    // Clearing sends the selection signal again and also empties the ID field and status panel 4.
    button("BitBtn3")->click();
    EXPECT_EQ(list()->rowCount(), 0);
    EXPECT_TRUE(w.ident().idText().isEmpty());
    EXPECT_TRUE(GetStatusPanel(4).isEmpty());
    EXPECT_GT(changes, beforeClear);
    EXPECT_FALSE(w.ident().hasSelectedPost());
}

TEST_F(IdentificationTest, IdFieldTakesDigitsSeparatorsAndTheClipboardKeysOnly)
{
    QLineEdit* field = w.ident().idField();
    field->clear();
    auto type = [&](int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(field, &press);
    };
    type(Qt::Key_1, "1");
    type(Qt::Key_A, "a");
    type(Qt::Key_Minus, "-");
    type(Qt::Key_2, "2");
    type(Qt::Key_Period, ".");
    type(Qt::Key_Space, " ");
    // Only digits and '.' are kept; the letter, the minus sign and the space are dropped.
    EXPECT_EQ(field->text(), QStringLiteral("12."));
}

// ---- Changing a post through the post dialog ----------------------------------------------------

class PostChangeTest : public IdentificationTest {
protected:
    void SetUp() override
    {
        IdentificationTest::SetUp();
        ThreePosts();
        ReadConfiguration(QStringLiteral("1000"));
        ASSERT_EQ(list()->rowCount(), 3);
        list()->selectRow(1);  // post 1001 at address 2, side 2
        // Clears the log so each test counts only its own requests.
        w.emu.clearLog();
    }
    // Double-clicks the list; the post dialog answers with `address` and `mode` and "Запись"
    // (or "Отмена" when `write` is false).
    void Edit(const QString& address, int mode, bool write = true)
    {
        TForm5* dialog = w.form->windows.form5;
        ASSERT_NE(dialog, nullptr);
        // Runs when the modal post dialog appears. It records the address and mode shown, then
        // either cancels or fills in the fields and writes; DoubleClickRow opens the dialog on row
        // 1.
        AnswerOnceShown(dialog, [=] {
            shownAddress = dialog->findChild<PostAddressSpinBox*>(QStringLiteral("CSpinEdit1"))->editor()->text();
            shownMode = dialog->findChild<QComboBox*>(QStringLiteral("ComboBox1"))->currentIndex();
            if (!write) {
                dialog->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
                return;
            }
            dialog->findChild<PostAddressSpinBox*>(QStringLiteral("CSpinEdit1"))->editor()->setText(address);
            dialog->findChild<QComboBox*>(QStringLiteral("ComboBox1"))->setCurrentIndex(mode);
            dialog->findChild<QPushButton*>(QStringLiteral("BitBtn2"))->click();
        });
        DoubleClickRow(list(), 1);
    }
    QString shownAddress;
    int shownMode = -1;
};

TEST_F(PostChangeTest, AnAcceptedChangeSendsTheAddressFrameAndTheModeAndShowsWhatIsReadBack)
{
    Edit(QStringLiteral("5"), 1);
    // The dialog opens with the row's current address 2 and mode 2.
    EXPECT_EQ(shownAddress, QStringLiteral("2"));
    EXPECT_EQ(shownMode, 2);
    const auto reqs = w.requests(3);
    ASSERT_EQ(reqs.size(), 3u);
    // The address frame carries ID 1001 and the new address 5; the read-back ']' carries address
    // 0.
    EXPECT_EQ(IdFrames(), (std::vector<std::pair<uint32_t, int>>{{1001, 5}, {1001, 0}}));
    EXPECT_EQ(reqs[1].post, 5);  // the mode goes to the post at its new address
    EXPECT_EQ(reqs[1].command, 'O');
    // The mode is sent as the digit '1'.
    EXPECT_EQ(reqs[1].payload, (Bytes{0x32, '1'}));
    EXPECT_EQ(row(1), (QStringList{"1001", "5", "1-я сторона"}));
    EXPECT_EQ(w.message(), GetMessage(37));
}

TEST_F(PostChangeTest, AKnownPasswordGoesFirstByThePostsIdNumber)
{
    // The model and the global admin password match, so a text write by ID 1001 goes first and the
    // change takes four requests.
    w.model.setPassword(123456);
    AdminPassword = 123456;
    Edit(QStringLiteral("6"), 0);
    const auto reqs = w.requests(4);
    ASSERT_EQ(reqs.size(), 4u);
    const auto writes = w.ids.textWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].number, 501);
    EXPECT_EQ(writes[0].id, 1001u);
    EXPECT_TRUE(writes[0].acknowledged);
    EXPECT_EQ(reqs[1].address, ']');
    EXPECT_EQ(row(1), (QStringList{"1001", "6", "Отключен"}));

    // A password the model does not hold stops the change after its write, with message 108 and
    // the row unchanged.
    AdminPassword = 111;  // refused: nothing further is sent
    w.emu.clearLog();
    w.prompt.clear();
    Edit(QStringLiteral("8"), 0);
    EXPECT_EQ(w.requests(1).size(), 1u);
    EXPECT_EQ(w.message(), GetMessage(108));
    EXPECT_EQ(row(1), (QStringList{"1001", "6", "Отключен"}));
    // Resets the global, which outlives this test.
    AdminPassword = -1;
}

TEST_F(PostChangeTest, ItsOwnAddressIsAllowedAnotherRowsAddressIsRefusedBeforeAnythingIsSent)
{
    w.prompt.clear();
    // Address 1 belongs to row 0, so the dialog's answer is refused in a prompt box and nothing is
    // sent.
    Edit(QStringLiteral("1"), 1);
    EXPECT_EQ(w.prompt.texts(ScriptedPrompt::Type::Message),
              std::vector<QString>{QStringLiteral("Сетевой адрес <1> уже используется")});
    EXPECT_TRUE(w.emu.requests().empty());
    EXPECT_EQ(row(1), (QStringList{"1001", "2", "2-я сторона"}));

    // Row 1 keeping its own address 2 is allowed and goes through all three requests.
    Edit(QStringLiteral("2"), 0);
    EXPECT_EQ(w.requests(3).size(), 3u);
    EXPECT_EQ(row(1), (QStringList{"1001", "2", "Отключен"}));
}

TEST_F(PostChangeTest, RefusalsLeaveTheRowAndAFailedReadBackShowsWhatWasSet)
{
    // Cancel sends nothing.
    Edit(QStringLiteral("9"), 0, false);  // "Отмена"
    EXPECT_TRUE(w.emu.requests().empty());

    w.ids.setSetAddressReply(kCan);
    // A CAN reply to the address frame leaves the row unchanged with message 17.
    Edit(QStringLiteral("9"), 0);
    EXPECT_EQ(w.message(), GetMessage(17));
    EXPECT_EQ(row(1), (QStringList{"1001", "2", "2-я сторона"}));

    w.ids.setSetAddressReply(0x06);
    w.ids.setModeWriteRefused(true);
    // The address is taken but the mode write is refused, so the row keeps its old values and
    // message 36 is shown.
    Edit(QStringLiteral("9"), 0);
    EXPECT_EQ(w.message(), GetMessage(36));
    EXPECT_EQ(row(1), (QStringList{"1001", "2", "2-я сторона"}));

    // The post now answers at 9; the change back is taken, its read-back is silent.
    w.ids.setModeWriteRefused(false);
    w.emu.clearLog();
    // The address frame and the mode pass, and the third request, the read-back, is silent.
    w.emu.pushFault({EmulatorFault::Kind::LeadingDel, 0, 0, {}});
    w.emu.pushFault({EmulatorFault::Kind::LeadingDel, 0, 0, {}});
    w.emu.pushFault({EmulatorFault::Kind::Silence, 0, 0, {}});
    Edit(QStringLiteral("8"), 1);
    EXPECT_EQ(w.requests(3).size(), 3u);
    // With no read-back the row shows the values that were set, and message 16 reports the
    // silence.
    EXPECT_EQ(row(1), (QStringList{"1001", "8", "1-я сторона"}));
    EXPECT_EQ(w.message(), GetMessage(16));
}

}  // namespace
