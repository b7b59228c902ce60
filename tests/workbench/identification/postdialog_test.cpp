/*
 * Tests the post-address rules and the TForm5 post dialog, driving the dialog with real key events
 * as an operator would. Edit runs the dialog modally and returns whether the write was accepted.
 * RunDialog therefore schedules the test's actions on a polling timer that fires once the dialog
 * is visible and active. If the actions leave the dialog open, RunDialog cancels it so that Edit
 * returns. Fields looks up the dialog's widgets by object name, and the global environment creates
 * the QApplication before any test runs.
 */
#include <gtest/gtest.h>

#include <memory>

#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "support/test_app.h"
#include "workbench/identification/postdialog.h"

namespace {

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { EnsureTestApplication(); }
};
// googletest takes ownership of the environment and runs its SetUp before the first test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// ---- The address field's rules --------------------------------------------------------------

TEST(PostAddressRules, TextChangesAreCorrectedOnlyOutside0To225OrWhenNoNumber)
{
    // nullopt means the text is left as typed. Numbers above 225 and -1 become "225". Text that is
    // not a single number, such as "x" or "1 2", reverts to the current value.
    const struct { const char* text; int current; std::optional<QString> result; } cases[] = {
        {"", 7, std::nullopt},     {"0", 7, std::nullopt},    {"1", 7, std::nullopt},
        {"225", 7, std::nullopt},  {"226", 7, QStringLiteral("225")}, {"300", 7, QStringLiteral("225")},
        {"-1", 7, QStringLiteral("225")}, {"x", 7, QStringLiteral("7")}, {"1 2", 12, QStringLiteral("12")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CorrectedAddressText(QString::fromUtf8(c.text), c.current), c.result) << c.text;
}

TEST(PostAddressRules, WriteTakes1To225IgnoresOtherNumbersAndRestoresNonNumbers)
{
    // A write accepts 1 to 225 and ignores other numbers such as 0 and 226. It restores the field
    // when the text is empty or not a number. Only digits and backspace may be typed.
    const struct { const char* text; AddressForWrite result; } cases[] = {
        {"1", AddressForWrite::Accept},   {"225", AddressForWrite::Accept}, {"0", AddressForWrite::Ignore},
        {"226", AddressForWrite::Ignore}, {"", AddressForWrite::Restore},   {"a", AddressForWrite::Restore},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckAddressForWrite(QString::fromUtf8(c.text)), c.result) << c.text;
    for (QChar ch : QStringLiteral("0123456789\b"))
        EXPECT_TRUE(AddressCharAllowed(ch)) << ch.unicode();
    for (QChar ch : QStringLiteral("-+., a\x16\x03"))
        EXPECT_FALSE(AddressCharAllowed(ch)) << ch.unicode();
}

// ---- The dialog, driven by keys as an operator drives it --------------------------------------

// Runs `act` once the dialog shows; a dialog left open afterwards is cancelled so the test ends.
bool RunDialog(TForm5& dialog, int address, int mode, const std::function<void()>& act)
{
    auto* poll = new QTimer(&dialog);
    poll->setInterval(5);
    // The counter is shared so the timer lambda's copies see one count. After 1000 ticks,
    // nominally 5 s at 5 ms each, the actions run even if the dialog never became active.
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, poll, act, waited] {
        // Keys go to the focused field, which exists only once the dialog is the active
        // window; under load that can come some time after it is shown.
        if (!dialog.isVisible() || (!dialog.isActiveWindow() && ++*waited < 1000))
            return;
        // Stopped before act() so the actions run once, even if act() spins nested event loops.
        poll->stop();
        act();
        if (dialog.isVisible())
            QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); });
    });
    poll->start();
    // Blocks until the dialog closes. The read-only ID field shows "1000".
    const bool ok = dialog.Edit(QStringLiteral("1000"), address, mode);
    delete poll;
    return ok;
}

void Key(int key, const QString& text = QString())
{
    // ASSERT_NE in a void function returns early when no widget has focus, so no key is sent.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

void Type(const QString& text)
{
    for (QChar c : text)
        Key(c.isDigit() ? Qt::Key_0 + (c.unicode() - '0') : Qt::Key_A, QString(c));
}

struct Fields {
    // Each member is null if the dialog has no child with that object name.
    explicit Fields(TForm5& d)
        : address(d.findChild<PostAddressSpinBox*>(QStringLiteral("CSpinEdit1"))),
          mode(d.findChild<QComboBox*>(QStringLiteral("ComboBox1"))),
          id(d.findChild<QLineEdit*>(QStringLiteral("Edit1"))),
          write(d.findChild<QPushButton*>(QStringLiteral("BitBtn2"))),
          cancel(d.findChild<QPushButton*>(QStringLiteral("BitBtn1")))
    {
    }
    QString text() const { return address->editor()->text(); }
    PostAddressSpinBox* address;
    QComboBox* mode;
    QLineEdit* id;
    QPushButton* write;
    QPushButton* cancel;
};

TEST(PostDialog, ShowsThePostFocusesTheAddressAndWritesWithEnter)
{
    TForm5 dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Параметры поста"));
    Fields f(dialog);
    QString shownId;
    int shownMode = -2;
    bool focused = false;
    // Starting from address 12 and mode 2, the actions select the address, type 17 and pick mode
    // 1. Return then writes, so address() is 17 and mode() is 1.
    const bool ok = RunDialog(dialog, 12, 2, [&] {
        shownId = f.id->text();
        shownMode = f.mode->currentIndex();
        focused = f.address->hasFocus();
        f.address->selectAll();
        Type(QStringLiteral("17"));
        f.mode->setCurrentIndex(1);
        // Return is sent to the focused widget, so focus is put back on the address field before
        // the key is pressed.
        f.address->setFocus();
        Key(Qt::Key_Return);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(shownId, QStringLiteral("1000"));
    EXPECT_TRUE(f.id->isReadOnly());
    EXPECT_EQ(shownMode, 2);
    EXPECT_TRUE(focused);
    EXPECT_EQ(dialog.address(), 17);
    EXPECT_EQ(dialog.mode(), 1);
}

TEST(PostDialog, TypedAddressesAreKeptWithinTheirRange)
{
    TForm5 dialog;
    Fields f(dialog);
    struct Step { const char* typed; const char* shown; bool closes; };
    // Each run starts from an emptied field.
    const Step steps[] = {
        {"300", "225", true},  // beyond 225 becomes 225
        {"0", "0", false},     // 0 stays, but "Запись" does nothing
        {"7a-", "7", true},    // other keys are dropped
        {"", "1", false},      // an empty field is written back from the spin edit's value
    };
    for (const Step& s : steps) {
        QString shown;
        bool stillOpen = false;
        // The same dialog is reused for every step, each time opened with address 1 and mode 0.
        const bool ok = RunDialog(dialog, 1, 0, [&] {
            f.address->editor()->clear();
            Type(QString::fromUtf8(s.typed));
            f.write->click();
            shown = f.text();
            stillOpen = dialog.isVisible();
        });
        EXPECT_EQ(shown, QString::fromUtf8(s.shown)) << s.typed;
        EXPECT_EQ(ok, s.closes) << s.typed;
        EXPECT_EQ(stillOpen, !s.closes) << s.typed;
    }
}

TEST(PostDialog, ArrowsStayWithin1To225AndAMissingModeIsNotWritten)
{
    TForm5 dialog;
    Fields f(dialog);
    int atTop = 0;
    int atBottom = 0;
    bool openWithoutMode = false;
    // An address the device reported outside the range is shown within it; mode 7 chooses none.
    const bool ok = RunDialog(dialog, 400, 7, [&] {
        Key(Qt::Key_Up);
        atTop = f.address->value();
        f.address->setValue(1);
        Key(Qt::Key_Down);
        atBottom = f.address->value();
        f.write->click();
        openWithoutMode = dialog.isVisible();
        f.mode->setCurrentIndex(0);
        f.write->click();
    });
    EXPECT_EQ(atTop, 225);
    EXPECT_EQ(atBottom, 1);
    EXPECT_TRUE(openWithoutMode);
    EXPECT_TRUE(ok);
    EXPECT_EQ(dialog.mode(), 0);
}

TEST(PostDialog, EscapeAndCancelCloseWithoutWriting)
{
    TForm5 dialog;
    Fields f(dialog);
    // Both Escape and Cancel make Edit return false.
    EXPECT_FALSE(RunDialog(dialog, 5, 1, [&] { Key(Qt::Key_Escape); }));
    EXPECT_FALSE(RunDialog(dialog, 5, 1, [&] { f.cancel->click(); }));
}

}  // namespace
