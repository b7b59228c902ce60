/*
 * Checks the seven-digit panels that show volume and mass. It covers how a raw value becomes seven
 * characters under each display format, which bitmaps get loaded, how the three format actions lay
 * out and name both panels, what the accessibility layer reads, and when a format change is
 * refused. The fixture builds two panels, addressed by their prefixes "Im" and "kg", and three
 * checkable actions that pass themselves to ac50Execute. The format, the format hooks and
 * ContinuousPolling are global, so SetUp and TearDown both reset them. The last test checks the
 * same behaviour through a real main window.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QLabel>

#include "dispensing/digits.h"
#include "dispensing/statusrequest.h"
#include "link/volumeformat.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"
#include "support/window_setup.h"
#include "workbench/mainwindow.h"
#include "workbench/statusbar.h"

namespace {

// The characters the panel's seven images show.
QString Shown(const DigitPanel& panel)
{
    QString s;
    // Digit 1 is the leftmost. A panel that has never been given a value yields an empty string,
    // as the untouched mass panel shows.
    for (int i = 1; i <= 7; ++i)
        s += panel.digitChar(i);
    return s;
}

// Three format actions as the main window has them, and both panels in one parent.
class DigitsTest : public ::testing::Test {
protected:
    // The panels exist before the actions, because the trigger at the end already runs the real
    // handler, and that handler lays out both panels.
    void SetUp() override
    {
        EnsureTestApplication();
        parent_ = std::make_unique<QWidget>();
        volume_ = new DigitPanel(parent_.get());
        volume_->setPrefix(QStringLiteral("Im"));
        volume_->setCaption(QStringLiteral("Литры"));
        volume_->move(8, 20);
        mass_ = new DigitPanel(parent_.get());
        mass_->setPrefix(QStringLiteral("kg"));
        mass_->setCaption(QStringLiteral("Кг"));
        mass_->move(200, 20);
        group_ = new QActionGroup(parent_.get());
        // Each action holds its index as data and, when triggered, hands itself to ac50Execute.
        for (int i = 0; i < 3; ++i) {
            actions_[i] = new QAction(FormatCaption(i), group_);
            actions_[i]->setCheckable(true);
            actions_[i]->setData(i);
            QObject::connect(actions_[i], &QAction::triggered, [a = actions_[i]] { ac50Execute(a); });
        }
        // The hooks are global, so they go back to their defaults first and nothing from an
        // earlier test survives; after that only status panel 1 is recorded.
        FormatActionHooks() = FormatHooks();
        FormatActionHooks().setStatusPanel = [this](int index, const QString& text) {
            if (index == 1) panel1_ = text;
        };
        // These hooks let a test decide whether the dispensing page counts as shown, and count how
        // often it is entered again.
        FormatActionHooks().dispensingTabActive = [this] { return tabActive_; };
        FormatActionHooks().enterDispensingTab = [this] { ++entered_; };
        // Polling is off so this first trigger cannot be refused; every test starts under format 0
        // with the point hidden.
        ContinuousPolling = false;
        actions_[0]->trigger();
    }
    void TearDown() override
    {
        ContinuousPolling = false;
        FormatActionHooks() = FormatHooks();
        // The display format index is global too, so it returns to 0 for the next test.
        SetDisplayFormatIndex(0);
    }

    std::unique_ptr<QWidget> parent_;
    DigitPanel* volume_ = nullptr;
    DigitPanel* mass_ = nullptr;
    QActionGroup* group_ = nullptr;
    QAction* actions_[3] = {};
    QString panel1_;
    bool tabActive_ = false;
    int entered_ = 0;
};

TEST(DigitTexts, ValuesUnderEachFormat)
{
    struct Case {
        int64_t value;
        int decimals;
        bool point;
        const char* shown;
    };
    // Unused leading places hold 'S', the blank. With the point shown, a value gets zeros up to
    // one digit before the point: 5 with 2 decimals becomes 005 in the last three places after
    // four blanks. -1 blanks all seven places under any format.
    const Case cases[] = {
        {-1, 0, false, "SSSSSSS"},
        {-1, 2, true, "SSSSSSS"},
        {309, 0, false, "SSSS309"},
        {309, 1, true, "SSSS309"},      // 30.9
        {5, 1, true, "SSSSS05"},        // 0.5
        {5, 2, true, "SSSS005"},        // 0.05
        {50, 2, true, "SSS0050"},       // 00.50, as the device's panels show it
        {0, 2, true, "SSSS000"},        // 0.00
        {0, 0, false, "SSSSSS0"},
        {5, 1, false, "SSSSSS5"},       // no point shown: no zeros before it
        {123456789, 0, false, "3456789"},  // only the last seven digits
        {9999999, 2, true, "9999999"},
    };
    for (const Case& c : cases) {
        // Names the failing value in the report, since all cases share one test.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(DigitTexts(c.value, c.decimals, c.point), QLatin1String(c.shown));
    }
}

TEST_F(DigitsTest, PanelsShowValuesWithTheirPointAndRedrawOnlyChangedDigits)
{
    // -1 blanks the panel and turns its point box black; a shown value turns it white, and format
    // 0 keeps it hidden.
    ShowDigits(QStringLiteral("Im"), -1);
    EXPECT_EQ(Shown(*volume_), QStringLiteral("SSSSSSS"));
    EXPECT_EQ(volume_->pointBox()->color(), QColor(Qt::black));
    // Object names are built from the prefix: the point box is pb + prefix + Point, and each digit
    // image is the prefix plus its position.
    EXPECT_EQ(volume_->pointBox()->objectName(), QStringLiteral("pbImPoint"));
    EXPECT_EQ(volume_->digitImage(3)->objectName(), QStringLiteral("Im3"));
    EXPECT_EQ(mass_->digitImage(7)->objectName(), QStringLiteral("kg7"));

    ShowDigits(QStringLiteral("Im"), 309);
    EXPECT_EQ(Shown(*volume_), QStringLiteral("SSSS309"));
    EXPECT_EQ(volume_->pointBox()->color(), QColor(Qt::white));
    EXPECT_TRUE(volume_->pointBox()->isHidden());
    // ShowDigits addresses a single panel by its prefix.
    EXPECT_EQ(Shown(*mass_), QString());  // the other panel untouched

    // The same value again loads nothing; one changed digit loads one picture.
    const int loads = DigitBitmapLoads();
    ShowDigits(QStringLiteral("Im"), 309);
    EXPECT_EQ(DigitBitmapLoads(), loads);
    // Going from 309 to 308 changes only digit 7, so exactly one bitmap load is counted.
    ShowDigits(QStringLiteral("Im"), 308);
    EXPECT_EQ(DigitBitmapLoads(), loads + 1);
    // Each image holds the picture of its character.
    EXPECT_EQ(volume_->digitImage(7)->pixmap().toImage(), DigitBitmap(QLatin1Char('8')).toImage());
    EXPECT_EQ(volume_->digitImage(1)->pixmap().toImage(), DigitBitmap(QLatin1Char('S')).toImage());
    EXPECT_NE(DigitBitmap(QLatin1Char('8')).toImage(), DigitBitmap(QLatin1Char('0')).toImage());
    // 26 by 42 is also the size of each digit image in the layout test.
    EXPECT_EQ(DigitBitmap(QLatin1Char('0')).size(), QSize(26, 42));

    // Under 3 / 2 the point sits before digit 6 and a small value gets its zeros.
    actions_[2]->trigger();
    ShowDigits(QStringLiteral("kg"), 5);
    EXPECT_EQ(Shown(*mass_), QStringLiteral("SSSS005"));
    EXPECT_FALSE(mass_->pointBox()->isHidden());
    // Under format 2 as well, a nine-digit value keeps only its lowest seven digits.
    ShowDigits(QStringLiteral("kg"), 123456789);
    EXPECT_EQ(Shown(*mass_), QStringLiteral("3456789"));
}

// What a screen reader reads: the panel's accessible name, and its children's descriptions
// in order (the seven digit images come first).
QString AccessibleName(QWidget* panel)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(panel);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<none>");
}
QString AccessibleDigits(QWidget* panel)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(panel);
    QString s;
    // The loop ends at once for a null interface, and stops early if the panel exposes fewer than
    // seven children.
    for (int i = 0; iface && i < 7 && i < iface->childCount(); ++i)
        s += iface->child(i)->text(QAccessible::Description);
    return s;
}

TEST_F(DigitsTest, TheAccessibilityLayerReadsEachDigitAndThePanelsValueAsShown)
{
    struct Case {
        int format;
        bool mass;
        int64_t value;
        const char* digits;
        const char* name;
    };
    // A name is the caption, a space, and the shown value with a comma before the decimals; a
    // blank panel's name is the caption alone. For example, 125 under format 1 reads 12,5, and 50
    // under format 2 keeps its shown zeros as 00,50.
    const Case cases[] = {
        {0, false, 300, "SSSS300", "Литры 300"},
        {1, true, 125, "SSSS125", "Кг 12,5"},
        {1, false, 5, "SSSSS05", "Литры 0,5"},
        {2, true, 5, "SSSS005", "Кг 0,05"},
        {2, false, 50, "SSS0050", "Литры 00,50"},
        {2, false, 9999999, "9999999", "Литры 99999,99"},
        {0, true, 123456789, "3456789", "Кг 3456789"},
        {2, false, -1, "SSSSSSS", "Литры"},
        {0, true, -1, "SSSSSSS", "Кг"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", value " << c.value);
        // The format is triggered before the value is shown, so the point position comes from the
        // action each time.
        actions_[c.format]->trigger();
        DigitPanel* panel = c.mass ? mass_ : volume_;
        ShowDigits(panel->prefix(), c.value);
        EXPECT_EQ(AccessibleDigits(panel), QLatin1String(c.digits));
        EXPECT_EQ(AccessibleName(panel), QString::fromUtf8(c.name));
    }

    // A format chosen on another page moves the point under the digits shown: the name says
    // what the panel shows now.
    actions_[0]->trigger();
    ShowDigits(QStringLiteral("Im"), 309);
    EXPECT_EQ(AccessibleName(volume_), QStringLiteral("Литры 309"));
    // No ShowDigits call comes between these triggers. The name follows the format change alone:
    // 309 reads 30,9 and then 3,09.
    actions_[1]->trigger();
    EXPECT_EQ(AccessibleName(volume_), QStringLiteral("Литры 30,9"));
    actions_[2]->trigger();
    EXPECT_EQ(AccessibleName(volume_), QStringLiteral("Литры 3,09"));
}

TEST(DigitValueText, BlanksDroppedAndTheCommaBeforeTheDecimals)
{
    const struct {
        const char* chars;
        int decimals;
        const char* text;
    } cases[] = {
        {"SSSS309", 0, "309"}, {"SSSS309", 1, "30,9"}, {"SSSS005", 2, "0,05"},
        {"SSSSSSS", 0, ""},    {"SSSSSSS", 2, ""},     {"1234567", 2, "12345,67"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chars);
        EXPECT_EQ(DigitValueText(QLatin1String(c.chars), c.decimals), QLatin1String(c.text));
    }
}

TEST_F(DigitsTest, FormatActionsLayOutBothPanelsAndNameTheFormat)
{
    struct Expect {
        bool point;
        int pointLeft, width, volumeLeft, massLeft, d6, d7;
    };
    // Format 0 hides the point and the panel is 181 wide. A shown point adds 5 pixels: under
    // format 1 it sits at 154 and digit 7 moves from 153 to 158; under format 2 it sits at 129,
    // before digit 6, which moves from 128 to 133. Both panels shift left, 8 to 5 and 200 to 198.
    const Expect expected[3] = {
        {false, -1, 181, 8, 200, 128, 153},
        {true, 154, 186, 5, 198, 128, 158},
        {true, 129, 186, 5, 198, 133, 158},
    };
    // The order 1, 2, 0 makes every step a real change and ends on format 0, whose caption panel1_
    // then holds.
    for (int f : {1, 2, 0}) {
        SCOPED_TRACE(f);
        actions_[f]->trigger();
        EXPECT_EQ(FormatIndex(), f);
        EXPECT_EQ(CurrentFormatAction, actions_[f]);
        EXPECT_EQ(panel1_, FormatCaption(f));
        const Expect& e = expected[f];
        for (DigitPanel* p : {volume_, mass_}) {
            EXPECT_EQ(!p->pointBox()->isHidden(), e.point);
            if (e.point)
                EXPECT_EQ(p->pointBox()->geometry(), QRect(e.pointLeft, 38, 4, 4));
            EXPECT_EQ(p->width(), e.width);
            EXPECT_EQ(p->height(), 48);
            EXPECT_EQ(p->digitImage(6)->x(), e.d6);
            EXPECT_EQ(p->digitImage(7)->x(), e.d7);
            EXPECT_EQ(p->digitImage(1)->geometry(), QRect(3, 3, 26, 42));
        }
        EXPECT_EQ(volume_->x(), e.volumeLeft);
        EXPECT_EQ(mass_->x(), e.massLeft);
        EXPECT_EQ(volume_->y(), 20);
    }
    EXPECT_EQ(panel1_, QStringLiteral("5 / 0"));
    EXPECT_EQ(entered_, 0);  // the page was not shown
    // With the page shown, a format change enters the page once more.
    tabActive_ = true;
    actions_[1]->trigger();
    EXPECT_EQ(entered_, 1);  // shown: entered again, which redraws the digits
}

TEST_F(DigitsTest, ChangeRefusedWhilePollingOnTheDispensingPage)
{
    // Prompts are scripted, so the refusal message is recorded instead of opening a dialog.
    ScriptedPrompt prompt;
    ScopedPrompts scoped(prompt);
    // Polling combined with a shown dispensing page is the one case in which the change is
    // refused.
    ContinuousPolling = true;
    tabActive_ = true;
    panel1_.clear();
    actions_[1]->trigger();
    // The format, the checked action, the layout and status panel 1 all stay as format 0 left
    // them; the group must not leave action 1 checked.
    EXPECT_EQ(FormatIndex(), 0);
    EXPECT_EQ(CurrentFormatAction, actions_[0]);
    EXPECT_TRUE(actions_[0]->isChecked());
    EXPECT_FALSE(actions_[1]->isChecked());
    EXPECT_TRUE(volume_->pointBox()->isHidden());
    EXPECT_EQ(volume_->width(), 181);
    EXPECT_TRUE(panel1_.isEmpty());
    EXPECT_EQ(entered_, 0);
    ASSERT_EQ(prompt.texts(ScriptedPrompt::Type::Message).size(), 1u);
    EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::Message)[0], kFormatChangeRefused);

    // On another page the change is made.
    tabActive_ = false;
    actions_[1]->trigger();
    EXPECT_EQ(FormatIndex(), 1);
    EXPECT_TRUE(actions_[1]->isChecked());
    EXPECT_EQ(panel1_, QStringLiteral("4 / 1"));
}

// The main window's creation runs the format 5 / 0 through the real handler: the status bar
// names it and both panels start blank.
TEST(DigitsInMainWindow, CreationChoosesFiveZeroAndBlanksBothPanels)
{
    ASSERT_TRUE(PrepareWorkbenchTests());
    // Format 2 and an empty status panel are set beforehand, so the checks show that creating the
    // window itself chose format 0 and wrote its caption.
    SetDisplayFormatIndex(2);
    SetStatusPanel(1, QString());
    auto form = std::make_unique<TForm1>();
    EXPECT_EQ(GetStatusPanel(1), QStringLiteral("5 / 0"));
    EXPECT_EQ(FormatIndex(), 0);
    // ac50 is format 0's action.
    QAction* ac50 = form->action("ac50");
    ASSERT_NE(ac50, nullptr);
    EXPECT_EQ(CurrentFormatAction, ac50);
    EXPECT_TRUE(ac50->isChecked());
    for (const char* prefix : {"Im", "kg"}) {
        DigitPanel* panel = FindDigitPanel(QLatin1String(prefix));
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->window(), form.get());
        EXPECT_EQ(Shown(*panel), QStringLiteral("SSSSSSS"));
        EXPECT_EQ(panel->pointBox()->color(), QColor(Qt::black));
    }
    // The page's panels are named after their captions.
    ShowDigits(QStringLiteral("Im"), 300);
    EXPECT_EQ(AccessibleName(FindDigitPanel(QStringLiteral("Im"))), QStringLiteral("Литры 300"));
    EXPECT_EQ(AccessibleName(FindDigitPanel(QStringLiteral("kg"))), QStringLiteral("Кг"));
    // 3 / 2 from the menu while another page is shown.
    form->action("ac32")->trigger();
    EXPECT_EQ(GetStatusPanel(1), QStringLiteral("3 / 2"));
    EXPECT_FALSE(FindDigitPanel(QStringLiteral("Im"))->pointBox()->isHidden());
    // Destroying the window removes its panels from the lookup by prefix.
    form.reset();
    EXPECT_EQ(FindDigitPanel(QStringLiteral("Im")), nullptr);
    // Restores the global format for later tests.
    SetDisplayFormatIndex(0);
}

}  // namespace
