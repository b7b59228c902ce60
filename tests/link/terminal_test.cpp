/*
 * Tests the terminal from hex entry parsing to the window. Entries are parsed into bytes, built
 * into a framed request, and sent by SendTerminalEntry, which reports to whatever RecordingUi is
 * installed with SetLinkUi. ScopedMemoryIo or EmulatedLink stands in for the port; some tests
 * check the global PortBusy and TxBuffer shared with other exchanges. Each fixture installs its UI
 * (and prompts) before the code under test runs and detaches them with nullptr afterwards, so no
 * test leaves a pointer to a destroyed object behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>

#include "link/deviceport.h"
#include "link/messages.h"
#include "link/terminal.h"
#include "support/test_app.h"
#include "support/device_model.h"
#include "support/line_holder.h"
#include "support/memory_io.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"

namespace {

using namespace std::chrono_literals;

// Memo lines are compared whole, so these must match the terminal's lines character for character.
const QString kError = QStringLiteral("---- Команда содержит ошибку ----");
const QString kHeading = QStringLiteral("---- Команда с терминала ----");

// Narrows each int to a byte, so a test can write frames as short hex lists.
std::vector<uint8_t> Hex(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// Separators are blanks or commas, and runs of them are skipped, so "31, 4e,,5" gives 31 4E 05.
// Whitespace such as tab or CR/LF is trimmed only at the ends, which is why "31\t32" is refused
// while "\t 7f ff\r\n" parses. Any token of three digits or with a non-hex character refuses the
// whole entry.
TEST(TerminalEntry, TokensAreOneOrTwoHexDigitsSeparatedByBlanksOrCommas)
{
    struct Case {
        const char* entry;
        TerminalEntry result;
        std::vector<uint8_t> payload;
    } const cases[] = {
        {"31", TerminalEntry::Ok, Hex({0x31})},
        {"31, 4e,,5", TerminalEntry::Ok, Hex({0x31, 0x4E, 0x05})},
        {"\t 7f ff\r\n", TerminalEntry::Ok, Hex({0x7F, 0xFF})},
        {",,a,", TerminalEntry::Ok, Hex({0x0A})},
        {"", TerminalEntry::Empty, {}},
        {"   ", TerminalEntry::Empty, {}},
        {" , ,", TerminalEntry::Empty, {}},
        {"123", TerminalEntry::Error, {}},
        {"31 123", TerminalEntry::Error, {}},
        {"zz", TerminalEntry::Error, {}},
        {"3g", TerminalEntry::Error, {}},
        {"31\t32", TerminalEntry::Error, {}},
        {"0x", TerminalEntry::Error, {}},
        {"-1", TerminalEntry::Error, {}},
    };
    for (const Case& c : cases) {
        // The payload starts with 0xEE so the Empty and Error cases prove that ParseTerminalEntry
        // clears it rather than leaving old bytes.
        std::vector<uint8_t> payload{0xEE};
        EXPECT_EQ(ParseTerminalEntry(QString::fromUtf8(c.entry), payload), c.result) << c.entry;
        EXPECT_EQ(payload, c.payload) << c.entry;
    }
}

// 200 tokens are the most an entry may hold; one more is refused.
TEST(TerminalEntry, AtMost200Tokens)
{
    QStringList tokens;
    for (int i = 0; i < 200; ++i)
        tokens << QStringLiteral("%1").arg(i % 256, 2, 16, QLatin1Char('0'));
    std::vector<uint8_t> payload;
    EXPECT_EQ(ParseTerminalEntry(tokens.join(QLatin1Char(' ')), payload), TerminalEntry::Ok);
    EXPECT_EQ(payload.size(), 200u);
    tokens << QStringLiteral("01");
    EXPECT_EQ(ParseTerminalEntry(tokens.join(QLatin1Char(' ')), payload), TerminalEntry::Error);
    // The refused 201-token entry also empties the 200 bytes left in the payload by the previous
    // call.
    EXPECT_TRUE(payload.empty());
}

// Post 0 leaves out the two address bytes, so its frame is two bytes shorter than the post-5
// frame. Every expected frame begins with 7F and ends with 03 03 and one final byte.
TEST(TerminalFrame, WithAndWithoutThePostAddress)
{
    struct Case {
        std::vector<uint8_t> payload;
        int post;
        std::vector<uint8_t> frame;
    } const cases[] = {
        {Hex({0x31}), 5, Hex({0x7F, 0x02, 0x25, 0x5A, 0x31, 0x4E, 0x03, 0x03, 0x57})},
        {Hex({0x31}), 0, Hex({0x7F, 0x02, 0x31, 0x4E, 0x03, 0x03, 0x72})},
        {Hex({0x31}), 17, Hex({0x7F, 0x07, 0x22, 0x5D, 0x31, 0x4E, 0x03, 0x03, 0x50})},
        {Hex({0x4F, 0x32, 0x31}), 5, Hex({0x7F, 0x02, 0x25, 0x5A, 0x4F, 0x30, 0x32, 0x4D, 0x31, 0x4E, 0x03, 0x03, 0x6A})},
        {Hex({0xFF, 0x80}), 0, Hex({0x7F, 0x02, 0xFF, 0x00, 0x80, 0x7F, 0x03, 0x03, 0x7C})},
    };
    for (const Case& c : cases) {
        uint8_t out[kPortBufferSize];
        const size_t n = BuildTerminalFrame(c.payload, c.post, out, sizeof out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.frame) << c.post;
    }
    // The one-byte post-5 frame needs 9 bytes, so an 8-byte buffer makes BuildTerminalFrame return
    // 0 rather than a partial frame.
    uint8_t small[8];
    EXPECT_EQ(BuildTerminalFrame(Hex({0x31}), 5, small, sizeof small), 0u);
}

TEST(TerminalSave, WritesCp1251WithCrLfAfterEveryLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memo.txt"));
    // The empty first line still gets its CR LF, and so does the last line. The expected bytes
    // follow the encoding named in the test, one byte per character.
    ASSERT_TRUE(SaveTerminalText(path, {QString(), QStringLiteral("Прием: 06"), QStringLiteral("x")}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray expected = QByteArray("\r\n\xCF\xF0\xE8\xE5\xEC: 06\r\nx\r\n");
    EXPECT_EQ(f.readAll(), expected);

    // A directory that does not exist and an empty path both make the save fail.
    EXPECT_FALSE(SaveTerminalText(dir.filePath(QStringLiteral("missing/memo.txt")), {QStringLiteral("a")}));
    EXPECT_FALSE(SaveTerminalText(QString(), {QStringLiteral("a")}));
}

// ---- Sending ---------------------------------------------------------------------------------

class TerminalSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GetMessage needs the message table, and SendTerminalEntry reports through the installed
        // UI.
        EnsureMessageTable();
        SetLinkUi(&ui);
    }
    // ui is a member and is destroyed after this, so it must be detached first.
    void TearDown() override { SetLinkUi(nullptr); }
    // The send status is read from panel 4.
    QString status() const { return ui.panel(4); }
    int transmissions() const
    {
        int n = 0;
        for (const QString& l : ui.memo)
            n += l.contains(QStringLiteral(">> Передача: ")) ? 1 : 0;
        return n;
    }

    RecordingUi ui;
};

// The address is validated before parsing or writing anything. Both "0" and "-4" are refused even
// when the address is left out of the frame, and they give different messages.
TEST_F(TerminalSend, AddressIsCheckedEvenWhenNotUsed)
{
    ScopedMemoryIo io;
    for (bool withAddress : {true, false}) {
        ui.clear();
        EXPECT_FALSE(SendTerminalEntry(QStringLiteral("31"), withAddress, QStringLiteral("0")));
        EXPECT_TRUE(status().endsWith(GetMessage(29)));
        EXPECT_TRUE(ui.memo.isEmpty());
    }
    EXPECT_FALSE(SendTerminalEntry(QStringLiteral("31"), false, QStringLiteral("-4")));
    EXPECT_TRUE(status().endsWith(GetMessage(28)));
    EXPECT_TRUE(io.written.empty());
}

// A refused entry leaves exactly three memo lines, with the error line last and no heading. A
// blank entry is not an error: it leaves the memo untouched.
TEST_F(TerminalSend, RefusedEntriesWriteTheErrorLineAndSendNothing)
{
    ScopedMemoryIo io;
    for (const char* entry : {"123", "31 123", "g1", "31;32"}) {
        ui.clear();
        EXPECT_FALSE(SendTerminalEntry(QString::fromUtf8(entry), true, QStringLiteral("5")));
        ASSERT_EQ(ui.memo.size(), 3) << entry;
        EXPECT_EQ(ui.memo[2], kError);
        EXPECT_FALSE(ui.memo.contains(kHeading));
    }
    ui.clear();
    EXPECT_FALSE(SendTerminalEntry(QStringLiteral("  "), true, QStringLiteral("5")));
    EXPECT_TRUE(ui.memo.isEmpty());
    EXPECT_TRUE(io.written.empty());
}

TEST_F(TerminalSend, AShortWriteIsReportedAndNoReplyRead)
{
    ScopedMemoryIo io;
    // The 9-byte frame is cut off after 4 bytes. The 0x06 reply is fed in but must never be read,
    // because the send stops at the short write.
    io.limitWrites(4);
    io.feed({0x06});
    EXPECT_FALSE(SendTerminalEntry(QStringLiteral("31"), true, QStringLiteral("5")));
    EXPECT_TRUE(status().endsWith(GetMessage(23)));
    for (const QString& l : ui.memo)
        EXPECT_FALSE(l.contains(QStringLiteral("Прием")));
    // PortBusy back at 0 shows the line was released on this failure path too.
    EXPECT_EQ(PortBusy.load(), 0);
}

// The acknowledged request lands in the memo after the heading at index 2. The last line carries
// the reply byte followed by a trailing space.
TEST_F(TerminalSend, SendsTheFrameAndShowsTheReply)
{
    EmulatedLink link;  // installs its own recording window side
    ASSERT_TRUE(link.open());
    // A command the device simply acknowledges.
    EXPECT_TRUE(SendTerminalEntry(QStringLiteral("34"), true, QStringLiteral("5")));
    ASSERT_TRUE(link.emu.waitForRequests(1, 10s));
    EXPECT_EQ(link.emu.requests()[0].bytes, Hex({0x7F, 0x02, 0x25, 0x5A, 0x34, 0x4B, 0x03, 0x03, 0x52}));
    const QStringList& memo = link.ui->memo;
    ASSERT_GE(memo.size(), 6);
    EXPECT_EQ(memo[2], kHeading);
    EXPECT_TRUE(memo.last().endsWith(QStringLiteral(">> Прием: 06 "))) << memo.last().toStdString();
    EXPECT_EQ(PortBusy.load(), 0);
}

// Signals when the terminal's send waits for the line (the window thread serves events
// meanwhile), and whether its heading had reached the memo by then.
class WaitingUi : public RecordingUi {
public:
    void AddMemoLine(const QString& line) override
    {
        RecordingUi::AddMemoLine(line);
        if (line == kHeading)
            headed = true;
    }
    // Only the first ProcessEvents call takes the snapshot, so headedWhileWaiting records the
    // state when the wait began.
    void ProcessEvents() override
    {
        RecordingUi::ProcessEvents();
        if (!waiting)
            headedWhileWaiting = headed.load();
        waiting = true;
    }
    std::atomic<bool> headed{false};
    std::atomic<bool> waiting{false};
    std::atomic<bool> headedWhileWaiting{false};
};

// A LineHolder owns the line when the send starts, so the send has to wait. Once it waits, the
// holder overwrites TxBuffer with 0xEE. The written frame is still exact, so the terminal built it
// outside TxBuffer.
TEST(TerminalBusy, TheSendWaitsForTheLineThenHeadsItsExchangeWithTheFrameBuiltAside)
{
    EnsureTestApplication();
    EnsureMessageTable();
    WaitingUi ui;
    SetLinkUi(&ui);
    ScopedMemoryIo io;
    io.feed({0x06});

    LineHolder holder([&] {
        while (!ui.waiting)
            std::this_thread::sleep_for(1ms);
        // The holder's own exchange uses TxBuffer while the terminal waits.
        std::memset(TxBuffer, 0xEE, sizeof TxBuffer);
    });
    holder.waitUntilHolding();

    EXPECT_TRUE(SendTerminalEntry(QStringLiteral("31"), false, QStringLiteral("1")));
    holder.join();
    EXPECT_EQ(io.written, Hex({0x7F, 0x02, 0x31, 0x4E, 0x03, 0x03, 0x72}));
    // The heading came once the line was the terminal's, right before its own lines.
    EXPECT_FALSE(ui.headedWhileWaiting.load());
    const qsizetype at = ui.memo.indexOf(kHeading);
    ASSERT_GE(at, 0);
    ASSERT_GT(ui.memo.size(), at + 3);
    // The transmission and reception lines sit two and three lines below the heading.
    EXPECT_TRUE(ui.memo[at + 2].contains(QStringLiteral(">> Передача: 7F 02 31 4E 03 03 72")));
    EXPECT_TRUE(ui.memo[at + 3].contains(QStringLiteral(">> Прием: 06")));
    EXPECT_EQ(PortBusy.load(), 0);
    SetLinkUi(nullptr);
}

// ---- The window ------------------------------------------------------------------------------

class TerminalWindow : public ::testing::Test {
protected:
    // The form is created only after the UI and prompts are installed. Memo1 and Edit1 are looked
    // up by object name.
    void SetUp() override
    {
        EnsureTestApplication();
        EnsureMessageTable();
        SetLinkUi(&ui);
        SetPrompts(&prompt);
        form = std::make_unique<TForm4>();
        memo = form->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
        edit = form->findChild<QLineEdit*>(QStringLiteral("Edit1"));
        ASSERT_TRUE(memo && edit);
    }
    void TearDown() override
    {
        // The form goes first so nothing it does on destruction reaches detached UI or prompts.
        form.reset();
        SetPrompts(nullptr);
        SetLinkUi(nullptr);
    }
    // The key press goes straight to the edit, so it passes through the window's key filter
    // without needing focus.
    void type(int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QCoreApplication::sendEvent(edit, &press);
    }

    RecordingUi ui;
    ScriptedPrompt prompt;
    std::unique_ptr<TForm4> form;
    QPlainTextEdit* memo = nullptr;
    QLineEdit* edit = nullptr;
};

TEST_F(TerminalWindow, ControlsAndCaptions)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Терминал"));
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->maximumBlockCount(), 20000);
    EXPECT_EQ(form->findChild<QPushButton*>(QStringLiteral("Button2"))->text(), QStringLiteral("Передать"));
    EXPECT_EQ(form->findChild<QPushButton*>(QStringLiteral("Button1"))->text(), QStringLiteral("Очистка"));
    EXPECT_EQ(form->findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->text(),
              QStringLiteral("Добавлять сетевой адрес в передачу запроса"));
    EXPECT_EQ(edit->toolTip(), QStringLiteral("Шестнадцатиричные коды разделённые пробелом"));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
}

// "g" and ";" are dropped, while the uppercase F is kept. Backspace removes F; Home then Delete
// removes the leading "3", leaving "a, ".
TEST_F(TerminalWindow, KeyFilterKeepsHexDigitsSeparatorsAndEditingKeys)
{
    type(Qt::Key_3, QStringLiteral("3"));
    type(Qt::Key_G, QStringLiteral("g"));
    type(Qt::Key_A, QStringLiteral("a"));
    type(Qt::Key_Comma, QStringLiteral(","));
    type(Qt::Key_Space, QStringLiteral(" "));
    type(Qt::Key_Semicolon, QStringLiteral(";"));
    type(Qt::Key_F, QStringLiteral("F"));
    EXPECT_EQ(edit->text(), QStringLiteral("3a, F"));
    type(Qt::Key_Backspace, QStringLiteral("\b"));
    type(Qt::Key_Home, QString());
    type(Qt::Key_Delete, QString());
    EXPECT_EQ(edit->text(), QStringLiteral("a, "));

    // Pasting is not filtered: the non-hex "zz" goes in at the cursor, which Home left at the
    // start.
    QGuiApplication::clipboard()->setText(QStringLiteral("zz"));
    type(Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("zza, "));
}

TEST_F(TerminalWindow, MemoTakesLinesFromAnyThreadAndClears)
{
    // The append from another thread only shows after processEvents, so it is delivered through
    // the event loop. Order is kept.
    form->appendMemoLine(QStringLiteral("one"));
    std::thread other([this] { form->appendMemoLine(QStringLiteral("two")); });
    other.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->memoLines(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    form->Button1Click();
    EXPECT_TRUE(form->memoLines().isEmpty());

    // A heading's empty first line is kept, also at the top of an empty memo.
    form->appendMemoLine(QString());
    form->appendMemoLine(QStringLiteral("date"));
    form->appendMemoLine(QString());
    EXPECT_EQ(form->memoLines(), (QStringList{QString(), QStringLiteral("date"), QString()}));
    form->Button1Click();
    form->appendMemoLine(QString());
    EXPECT_EQ(form->memoLines(), QStringList{QString()});
}

TEST_F(TerminalWindow, MemoKeepsTheLast20000Lines)
{
    // Continuous polling adds about a thousand lines a second; the log files keep them all.
    for (int i = 0; i < 20003; ++i)
        form->appendMemoLine(QString::number(i));
    const QStringList lines = form->memoLines();
    ASSERT_EQ(lines.size(), 20000);
    EXPECT_EQ(lines.first(), QStringLiteral("3"));
    EXPECT_EQ(lines.last(), QStringLiteral("20002"));
}

// Lines come in while the window is being looked at: the memo keeps its last line in view,
// through a first showing, a line wider than the memo (its horizontal bar appears) and a
// memo that is full; once the user scrolls up, it stays where the user put it.
TEST_F(TerminalWindow, MemoFollowsItsLastLineUntilScrolledUp)
{
    QScrollBar* bar = memo->verticalScrollBar();
    auto atEnd = [bar] { return bar->value() == bar->maximum(); };
    for (int i = 0; i < 300; ++i)
        form->appendMemoLine(QStringLiteral("line %1").arg(i));
    // The window must be shown and laid out before scroll positions mean anything.
    form->resize(640, 480);
    form->show();
    QApplication::processEvents();
    form->appendMemoLine(QStringLiteral("after the showing"));
    QApplication::processEvents();
    EXPECT_TRUE(atEnd()) << bar->value() << " of " << bar->maximum();
    // A 440-character line makes the horizontal bar appear, which changes the viewport height.
    form->appendMemoLine(QStringLiteral("7F 02 21 5E").repeated(40));
    for (int i = 0; i < 50; ++i)
        form->appendMemoLine(QStringLiteral("after the wide line %1").arg(i));
    QApplication::processEvents();
    EXPECT_TRUE(atEnd()) << bar->value() << " of " << bar->maximum();
    // Adding kTerminalMemoMaxLines more lines makes the memo drop lines from its top while
    // following the end.
    for (int i = 0; i < kTerminalMemoMaxLines; ++i)
        form->appendMemoLine(QStringLiteral("full %1").arg(i));
    QApplication::processEvents();
    EXPECT_TRUE(atEnd()) << bar->value() << " of " << bar->maximum();

    // Page up moves the view away from the end; the memo must then stop following.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int kept = bar->value();
    ASSERT_LT(kept, bar->maximum());
    for (int i = 0; i < 20; ++i)
        form->appendMemoLine(QStringLiteral("while scrolled up %1").arg(i));
    QApplication::processEvents();
    EXPECT_LE(bar->value(), kept);  // a full memo drops lines above the view, never below it
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    form->appendMemoLine(QStringLiteral("back at the end"));
    QApplication::processEvents();
    EXPECT_TRUE(atEnd()) << bar->value() << " of " << bar->maximum();
}

// saveFileChooser is replaced, so N2Click saves where the lambda says without a dialog.
TEST_F(TerminalWindow, SaveUsesTheChooserAndReportsFailure)
{
    QTemporaryDir dir;
    form->appendMemoLine(QStringLiteral("a"));
    form->appendMemoLine(QStringLiteral("b"));
    const QString path = dir.filePath(QStringLiteral("t.txt"));
    form->saveFileChooser = [&](QWidget*) { return path; };
    form->N2Click();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("a\r\nb\r\n"));
    EXPECT_EQ(prompt.count(ScriptedPrompt::Type::Message), 0);

    // A failed save shows one message and leaves the memo as it was.
    form->saveFileChooser = [&](QWidget*) { return dir.filePath(QStringLiteral("no/such/t.txt")); };
    form->N2Click();
    EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::Message),
              std::vector<QString>{QStringLiteral("Не удалось сохранить содержимое в файл")});
    EXPECT_EQ(form->memoLines().size(), 2);

    // An empty path from the chooser means nothing is saved and no further message is shown.
    form->saveFileChooser = [](QWidget*) { return QString(); };
    form->N2Click();
    EXPECT_EQ(prompt.count(ScriptedPrompt::Type::Message), 1);
}

// The button reads the entry, the checkbox and the spin value; with the address on and post 5, the
// frame matches the post-5 frame in TerminalFrame.
TEST_F(TerminalWindow, SendButtonTakesTheEntryAddressOptionAndSpinValue)
{
    ScopedMemoryIo io;
    io.feed({0x06});
    edit->setText(QStringLiteral("31"));
    form->findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->setChecked(true);
    form->findChild<QSpinBox*>(QStringLiteral("CSpinEdit1"))->setValue(5);
    form->findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    EXPECT_EQ(io.written, Hex({0x7F, 0x02, 0x25, 0x5A, 0x31, 0x4E, 0x03, 0x03, 0x57}));

    io.written.clear();
    // Spin value 0 is refused before any write, with the same message as the address "0".
    form->findChild<QSpinBox*>(QStringLiteral("CSpinEdit1"))->setValue(0);
    form->findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    EXPECT_TRUE(io.written.empty());
    EXPECT_TRUE(ui.panel(4).endsWith(GetMessage(29)));
}

}  // namespace
