/*
 * Checks the StatusBar widget: panel texts kept by index, which panel lies under a point, how a
 * larger font widens the panels, clicks and hints per panel, the key picture that turns gold while
 * AdminPassword holds a password, and the accessible children that stand for the panels. A global
 * environment creates the application and the message table once. Each test gets a fresh bar shown
 * at 600 by 22 pixels with a small font, all panel texts blank and no password. Mouse presses are
 * sent as events, either to the bar or to its window, so no real pointer is needed.
 */
#include <gtest/gtest.h>

#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWindow>

#include "link/adminpassword.h"
#include "link/messages.h"
#include "workbench/statusbar.h"

#include "support/test_app.h"

namespace {

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Widgets need an application object before the first fixture builds its StatusBar.
        EnsureTestApplication();
        EnsureMessageTable();
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

class StatusBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // -1 is the value that shows the grey key.
        AdminPassword = -1;
        // Panel texts are set through free functions rather than on the bar, so they are cleared
        // between tests.
        for (int i = 0; i < kStatusPanelCount; ++i) SetStatusPanel(i, QString());
        // A font as small as the one the nominal widths were made for.
        QFont small = bar.font();
        small.setPixelSize(7);
        bar.setFont(small);
        // The nominal widths traced below are 100, 40, 100, 40 and 50, which make 330 pixels, so
        // at 600 the last panel is stretched.
        bar.resize(600, 22);  // wider than the five nominal widths together
        bar.show();
    }
    void TearDown() override { AdminPassword = -1; }

    // Only a press is sent; the click tests expect panelClicked without a release.
    void Press(int x, Qt::MouseButton button = Qt::LeftButton)
    {
        const QPointF pos(x, 5);
        QMouseEvent press(QEvent::MouseButtonPress, pos, bar.mapToGlobal(pos), button, button, Qt::NoModifier);
        QApplication::sendEvent(&bar, &press);
    }

    // The colour the bar shows inside the key's shaft.
    QColor KeyShaftColour()
    {
        const QImage shot = bar.grab().toImage();
        const QRect key = bar.panelRect(StatusBar::kKeyPanel);
        // Assumes a 16-pixel key picture centred in the panel and starting at its top, so this is
        // the picture's pixel (10, 7), the same one the key test reads from KeyPicture.
        return shot.pixelColor(key.left() + (key.width() - 16) / 2 + 10, key.top() + 7);
    }

    StatusBar bar;
};

TEST_F(StatusBarTest, PanelTextsAreSetAndReadByIndexAndOtherIndexesAreIgnored)
{
    for (int i = 0; i < kStatusPanelCount; ++i) SetStatusPanel(i, QStringLiteral("panel %1").arg(i));
    for (int bad : {-1, 5, 100}) SetStatusPanel(bad, QStringLiteral("wrong"));

    for (int i = 0; i < kStatusPanelCount; ++i) EXPECT_EQ(GetStatusPanel(i), QStringLiteral("panel %1").arg(i));
    EXPECT_EQ(GetStatusPanel(-1), QString());
    EXPECT_EQ(GetStatusPanel(5), QString());
}

TEST_F(StatusBarTest, PanelUnderAPointFollowsTheNominalWidths)
{
    struct Case { int x, y, panel; };
    // Edges traced: panel 0 covers x 0 to 99, panel 1 covers 100 to 139, panel 2 covers 140 to
    // 239, panel 3 covers 240 to 279 and panel 4 covers 280 to 329; y must lie from 0 to 21.
    const Case cases[] = {
        {0, 5, 0},    {99, 5, 0},   {100, 5, 1},  {139, 5, 1}, {140, 5, 2},  {239, 5, 2},
        {240, 5, 3},  {279, 5, 3},  {280, 5, 4},  {329, 5, 4},
        {330, 5, -1},   // right of the last panel's nominal end, although it is drawn to the bar's end
        {599, 5, -1},
        {-1, 5, -1},  {600, 5, -1}, {10, -1, -1}, {10, 22, -1},  // outside the bar
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(bar.panelAt(QPoint(c.x, c.y)), c.panel);
    }
    // panelAt stops at 329, yet the last panel's rect reaches the bar's right edge.
    EXPECT_EQ(bar.panelRect(4).right(), bar.width() - 1);
}

TEST_F(StatusBarTest, ALargerFontWidensThePanelsAlikeSoTheStandingTextsFit)
{
    QFont large = bar.font();
    large.setPixelSize(24);
    bar.setFont(large);
    bar.resize(2000, 32);
    const QFontMetrics fm(large);
    const int needed = qMax(fm.horizontalAdvance(QStringLiteral("Порт не выбран")),
                            fm.horizontalAdvance(QStringLiteral("Лог не ведется")));
    ASSERT_GT(needed, StatusBar::kWidths[0]);  // the nominal width would cut the text

    int left = 0;
    for (int i = 0; i < kStatusPanelCount; ++i) {
        SCOPED_TRACE(i);
        const int w = bar.panelWidth(i);
        // Every panel by the same factor (rounded up), panel 0 wide enough for its text.
        EXPECT_EQ(w, (StatusBar::kWidths[i] * bar.panelWidth(0) + StatusBar::kWidths[0] - 1) / StatusBar::kWidths[0]);
        EXPECT_EQ(bar.panelAt(QPoint(left, 5)), i);
        EXPECT_EQ(bar.panelAt(QPoint(left + w - 1, 5)), i);
        // The panels lie edge to edge, so each starts where the previous one ends.
        left += w;
    }
    EXPECT_GE(bar.panelWidth(0), needed + 9);  // the frame and the text margins
    EXPECT_EQ(bar.panelAt(QPoint(left, 5)), -1);
}

TEST_F(StatusBarTest, ClicksReportTheirPanelAndNothingOutsideThePanels)
{
    std::vector<int> clicked;
    QObject::connect(&bar, &StatusBar::panelClicked, [&](int panel) { clicked.push_back(panel); });
    Press(10);
    // Any button counts: the right button at 150 reports panel 2 and the middle one at 250 reports
    // panel 3, while 400 lies past the panels and reports nothing.
    Press(150, Qt::RightButton);
    Press(250, Qt::MiddleButton);
    Press(400);
    EXPECT_EQ(clicked, (std::vector<int>{0, 2, 3}));
}

TEST_F(StatusBarTest, KeyPanelShowsTheGoldKeyExactlyWhileAPasswordIsKnown)
{
    const QColor grey = KeyPicture(false).toImage().pixelColor(10, 7);
    const QColor gold = KeyPicture(true).toImage().pixelColor(10, 7);
    // If both pictures had the same colour at this pixel, the colour checks below would prove
    // nothing.
    ASSERT_NE(grey, gold);

    EXPECT_EQ(KeyShaftColour(), grey);
    EXPECT_FALSE(bar.keyShownGold());

    AdminPassword = 123456;
    // Called after each change so that the bar has repainted before KeyShaftColour grabs it.
    RedrawStatusKey();
    EXPECT_EQ(KeyShaftColour(), gold);
    EXPECT_TRUE(bar.keyShownGold());

    AdminPassword = -1;
    RedrawStatusKey();
    EXPECT_EQ(KeyShaftColour(), grey);
}

TEST_F(StatusBarTest, KeyPanelHintAsksForThePasswordWithOrWithoutOne)
{
    // The key panel's hint does not depend on the password; other panels have no hint.
    for (int password : {-1, 1234}) {
        AdminPassword = password;
        EXPECT_EQ(bar.hintAt(QPoint(250, 5)), QStringLiteral("Введите пароль администратора"));
        EXPECT_EQ(bar.hintAt(QPoint(50, 5)), QString());
        EXPECT_EQ(bar.hintAt(QPoint(400, 5)), QString());
    }
}

TEST_F(StatusBarTest, AccessibilitySeesEveryPanelWithItsTextAndPlace)
{
    const QString texts[kStatusPanelCount] = {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("4 / 1"),
                                              QStringLiteral("Лог ведется"), QString(),
                                              QStringLiteral("12:00:00 Параметры считаны")};
    for (int i = 0; i < kStatusPanelCount; ++i) SetStatusPanel(i, texts[i]);

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_NE(iface, nullptr);
    ASSERT_EQ(iface->childCount(), kStatusPanelCount);
    for (int i = 0; i < kStatusPanelCount; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* panel = iface->child(i);
        ASSERT_NE(panel, nullptr);
        // The key panel says what a click on it does.
        const QString expected = i == StatusBar::kKeyPanel ? QStringLiteral("Введите пароль администратора") : texts[i];
        EXPECT_EQ(panel->text(QAccessible::Name), expected);
        EXPECT_EQ(panel->role(), QAccessible::StaticText);
        EXPECT_FALSE(panel->state().invisible);
        const QRect r = bar.panelRect(i);
        // The accessible rect is the panel rect moved to screen coordinates, so tools find each
        // panel where it is drawn.
        EXPECT_EQ(panel->rect(), QRect(bar.mapToGlobal(r.topLeft()), r.size()));
        // childAt also takes screen coordinates and must return this panel's own interface.
        EXPECT_EQ(iface->childAt(bar.mapToGlobal(r.center()).x(), bar.mapToGlobal(r.center()).y()), panel);
    }

    // Changes reach it at once, also the last panel's width when the bar grows.
    SetStatusPanel(2, QStringLiteral("Лог не ведется"));
    SetStatusPanel(0, QString());
    EXPECT_EQ(iface->child(2)->text(QAccessible::Name), QStringLiteral("Лог не ведется"));
    EXPECT_EQ(iface->child(0)->text(QAccessible::Name), QString());
    bar.resize(900, 22);
    // The same interface reports the new width without being queried again.
    EXPECT_EQ(iface->child(4)->rect().width(), bar.panelRect(4).width());
}

TEST_F(StatusBarTest, ClicksThroughTheWindowStillReachTheBar)
{
    // The accessible stand-ins lie over the panels: a real click must pass through them.
    std::vector<int> clicked;
    QObject::connect(&bar, &StatusBar::panelClicked, [&](int panel) { clicked.push_back(panel); });
    ASSERT_NE(bar.windowHandle(), nullptr);
    // x = 250 lies in the key panel (3) and x = 300 lies in the last panel (4).
    for (int x : {10, 250, 300}) {
        const QPointF pos(x, 5);
        QMouseEvent press(QEvent::MouseButtonPress, pos, bar.mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // Sent to the window rather than to the widget, so Qt routes the event by position as it
        // does for a real click, past any accessible objects lying over the panels.
        QApplication::sendEvent(bar.windowHandle(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, pos, bar.mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(bar.windowHandle(), &release);
    }
    EXPECT_EQ(clicked, (std::vector<int>{0, 3, 4}));
}

} // namespace
