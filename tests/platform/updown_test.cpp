/*
 * Tests how UpDown clamps to its range and emits clicked, and how a buddy line edit is parsed
 * before each step and rewritten after it, including arrow keys typed into the field itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include "platform/updown.h"
#include "support/test_app.h"

namespace {

void Key(QWidget* w, int key)
{
    // Only a press is sent, and sendEvent delivers it synchronously, so the step has happened by
    // the time Key returns.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

TEST(UpDown, StepsWithinItsRangeAndTellsEveryClick)
{
    EnsureTestApplication();
    UpDown arrows;
    arrows.setRange(0, 2);
    std::vector<bool> clicks;
    QObject::connect(&arrows, &UpDown::clicked, [&](bool up) { clicks.push_back(up); });

    arrows.setPosition(5);
    EXPECT_EQ(arrows.position(), 2);
    // The position stays at 2, but clicked(true) is still emitted and becomes the first entry of
    // clicks.
    arrows.step(true);  // at the end already: no step, still a click
    EXPECT_EQ(arrows.position(), 2);
    const auto buttons = arrows.findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 2);
    // The two buttons are told apart by their arrow type, so the order findChildren returns them
    // in does not matter.
    for (QToolButton* b : buttons)
        if (b->arrowType() == Qt::DownArrow)
            b->click();
    EXPECT_EQ(arrows.position(), 1);
    EXPECT_EQ(clicks, (std::vector<bool>{true, false}));
}

TEST(UpDown, ABuddyFieldIsReadBeforeAndWrittenAfterEachStep)
{
    EnsureTestApplication();
    QLineEdit field;
    UpDown arrows;
    arrows.setRange(1, 8);
    arrows.setBuddy(&field);

    field.setText(QStringLiteral("5"));
    arrows.step(true);
    EXPECT_EQ(field.text(), QStringLiteral("6"));
    // A number beyond the range is taken to its end first.
    field.setText(QStringLiteral("12"));
    // Traced: 12 is clamped to 8, and the down step then gives 7.
    arrows.step(false);
    EXPECT_EQ(field.text(), QStringLiteral("7"));
    // A text that is no number keeps the position.
    field.setText(QStringLiteral("abc"));
    arrows.step(true);
    EXPECT_EQ(field.text(), QStringLiteral("8"));

    Key(&field, Qt::Key_Down);
    EXPECT_EQ(field.text(), QStringLiteral("7"));
    arrows.setEnabled(false);
    // While the arrows are disabled, the Down key in the buddy no longer steps, so the text stays
    // 7.
    Key(&field, Qt::Key_Down);
    EXPECT_EQ(field.text(), QStringLiteral("7"));
}

}  // namespace
