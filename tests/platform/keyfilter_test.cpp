/*
 * Checks the character filter that InstallCharFilter puts on a line edit with
 * NumberFieldCharAllowed. Keys go straight to the widget, and the test reads back the text it
 * kept.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "platform/keyfilter.h"
#include "support/test_app.h"

namespace {

// Sends a press and its release straight to the widget with sendEvent, so each key is handled
// before the call returns and no event loop is needed.
void Press(QWidget* w, int key, Qt::KeyboardModifiers mods, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

}  // namespace

TEST(KeyFilter, NumberFieldTakesDigitsAndSeparatorsOnly)
{
    EnsureTestApplication();
    QLineEdit edit;
    InstallCharFilter(&edit, NumberFieldCharAllowed);
    // Of these eight keys only 1, comma, period and 9 may pass, which gives the expected text of
    // 1,.9 below.
    const struct { int key; Qt::KeyboardModifiers mods; QString text; } keys[] = {
        {Qt::Key_1, Qt::NoModifier, "1"}, {Qt::Key_A, Qt::NoModifier, "a"},
        {Qt::Key_Comma, Qt::NoModifier, ","}, {Qt::Key_Minus, Qt::NoModifier, "-"},
        {Qt::Key_Period, Qt::NoModifier, "."}, {Qt::Key_Space, Qt::NoModifier, " "},
        {Qt::Key_9, Qt::NoModifier, "9"}, {Qt::Key_Plus, Qt::NoModifier, "+"},
    };
    for (const auto& k : keys)
        Press(&edit, k.key, k.mods, k.text);
    EXPECT_EQ(edit.text(), QStringLiteral("1,.9"));

    // Editing and moving keys pass; Ctrl+A and Ctrl+X are dropped, Ctrl+C and Ctrl+V kept.
    Press(&edit, Qt::Key_Backspace, Qt::NoModifier, "\b");
    // The cursor sits at the end after typing, so Backspace removes the 9.
    EXPECT_EQ(edit.text(), QStringLiteral("1,."));
    Press(&edit, Qt::Key_Home, Qt::NoModifier, "");
    // Home moved the cursor to the start, so Delete removes the leading 1.
    Press(&edit, Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7F)));
    EXPECT_EQ(edit.text(), QStringLiteral(",."));
    // Had Ctrl+A selected everything, Ctrl+X would have cut it all; the unchanged text shows both
    // were held back.
    Press(&edit, Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
    Press(&edit, Qt::Key_X, Qt::ControlModifier, QString(QChar(24)));
    EXPECT_EQ(edit.text(), QStringLiteral(",."));
    // With empty event text, TypedChar still yields control code 3 for Ctrl+C. The filter
    // therefore sees a character even for shortcuts.
    EXPECT_EQ(TypedChar(QKeyEvent(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "")), QChar(3));
    EXPECT_TRUE(NumberFieldCharAllowed(QChar(3)));
    EXPECT_TRUE(NumberFieldCharAllowed(QChar(22)));
    EXPECT_FALSE(NumberFieldCharAllowed(QChar(24)));
}
