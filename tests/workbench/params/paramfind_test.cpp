/*
 * Tests the parameter table's search. The cases cover how a row's look follows its read value, its
 * read-only flag, whether it matched and whether it has focus. They also cover which rows a filter
 * text matches, how ParamFind steps through matches without wrapping and what it writes to status
 * panel 4, and how keys in the filter field and in the table are classified. Pure functions are
 * checked against case tables. The page tests drive a live TParamPage and the main window through
 * sent key events, focus changes and action triggers. They read results back from the selection,
 * palettes, delegate options, the clipboard and the recorded status text.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>

#include "link/messages.h"
#include "platform/guardedtabwidget.h"
#include "support/recorded_status.h"
#include "support/recording_ui.h"
#include "support/test_app.h"
#include "support/window_setup.h"
#include "workbench/mainwindow.h"
#include "workbench/params/paramfind.h"
#include "workbench/params/parampage.h"
#include "workbench/statusbar.h"

namespace {

// Registering at static initialisation puts the environment in place before any test here runs;
// the returned pointer is kept only so the call has somewhere to go.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);


// The grey hint the filter field shows when left empty; it is searched like typed text and matches
// no row.
const QString kHint = QStringLiteral("Фильтр-подсветка");
// Each expected panel text carries the same fixed time prefix, so comparisons hold only while
// messages are stamped by a clock that does not move.
const QString kNothing = QStringLiteral("12:34:56 Ничего не найдено");
const QString kNothingBelow = QStringLiteral("12:34:56 Ничего не найдено ниже текущей позиции");
const QString kNothingAbove = QStringLiteral("12:34:56 Ничего не найдено выше текущей позиции");

// Expected RGB values for the unsupported-row text, the read-only-row text and the match
// background.
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kGreen(0x00, 0xAA, 0x00);
const QColor kYellow(0xFF, 0xFF, 0x00);

// The rows of the table as the program builds them.
const std::vector<ParamRow>& Rows()
{
    // The lambda ensures the message table before building the rows, and the static keeps one copy
    // for every test, so row indices agree across tests.
    static const std::vector<ParamRow> rows = [] {
        EnsureMessageTable();
        return BuildParamRows();
    }();
    return rows;
}

// Returns the index of the row whose code equals the text exactly. An unknown code records a
// non-fatal failure naming it and returns -1, so the test goes on but fails.
int RowOf(const QString& code)
{
    for (size_t i = 0; i < Rows().size(); ++i)
        if (Rows()[i].Code() == code)
            return static_cast<int>(i);
    ADD_FAILURE() << code.toStdString();
    return -1;
}

// Maps each code through RowOf in the given order, keeping -1 for any unknown code.
std::vector<int> RowsOf(const QStringList& codes)
{
    std::vector<int> rows;
    for (const QString& c : codes)
        rows.push_back(RowOf(c));
    return rows;
}

// The rows whose name holds "плотность" in either case, in table order.
const QStringList kDensityCodes{"0x40", "0x4F", "0x51", "0x52", "364", "605", "606"};

// status() reads the text last recorded for panel 4, the panel where the search writes its
// messages.
class StatusRecorded : public ::testing::Test, protected RecordedStatus<> {
protected:
    QString status() const { return ui.panel(4); }
};

// ---- Appearance ---------------------------------------------------------------------------

TEST(ParamFindLook, RowColoursFollowTheStateInOrder)
{
    // The row colours are stored as BGR words. The last check shows the order: 0x00FF0000 has 0xFF
    // in its third byte and comes out as RGB (0, 0, 0xFF).
    EXPECT_EQ(ColorFromBgr(kUnsupportedRowBgr), kGrey);
    EXPECT_EQ(ColorFromBgr(kReadOnlyRowBgr), kGreen);
    EXPECT_EQ(ColorFromBgr(kFoundBgr), kYellow);
    EXPECT_EQ(ColorFromBgr(0x00FF0000), QColor(0, 0, 0xFF)) << "the high byte is blue";

    // One row state and its expected look; nullopt for text or background means the row keeps the
    // view's own colour.
    struct Case {
        const char* read;
        const char* readOnly;
        bool found;
        bool focused;
        std::optional<QColor> text;
        std::optional<QColor> background;
        bool bold;
    };
    // A read value of "---" marks a row unsupported (grey), and a read-only flag of "1" makes it
    // green. A match gives the yellow background whatever the text colour, and bold needs both a
    // match and focus. A lone "-" is not "---" and leaves the row plain.
    const Case cases[] = {
        {"", "0", false, false, std::nullopt, std::nullopt, false},
        {"12", "0", false, true, std::nullopt, std::nullopt, false},
        {"---", "0", false, false, kGrey, std::nullopt, false},
        {"", "1", false, false, kGreen, std::nullopt, false},
        {"5", "1", false, false, kGreen, std::nullopt, false},
        {"---", "1", false, false, kGrey, std::nullopt, false},  // unsupported wins over read-only
        {"", "0", true, false, std::nullopt, kYellow, false},
        {"", "0", true, true, std::nullopt, kYellow, true},
        {"---", "1", true, true, kGrey, kYellow, true},
        {"1", "1", true, false, kGreen, kYellow, false},
        {"-", "0", false, false, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        ParamRow row;
        // Only the read value and read-only fields are set; every other field keeps the default of
        // a new ParamRow.
        row.setField(kFieldReadValue, QString::fromUtf8(c.read));
        row.setField(kFieldReadOnly, QString::fromUtf8(c.readOnly));
        const ParamRowLook look = RowLook(row, c.found, c.focused);
        // Labels failures with the case, e.g. "---/1 found focused".
        SCOPED_TRACE(std::string(c.read) + "/" + c.readOnly + (c.found ? " found" : "") + (c.focused ? " focused" : ""));
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.background, c.background);
        EXPECT_EQ(look.bold, c.bold);
    }
}

// ---- Matching, searching and stepping ------------------------------------------------------

TEST(ParamFindMatch, CodesMatchExactlyNamesInAnyCase)
{
    struct Case {
        QString filter;
        std::vector<int> rows;
    };
    // A code must match character for character, so case changes and the prefix "0x3" find
    // nothing. Names match as contained text in any letter case. The empty text and the hint find
    // no row.
    const Case cases[] = {
        {"0x3A", RowsOf({"0x3A"})},
        {"0x3a", {}},  // not the code; no name holds it
        {"0X3A", {}},
        {"0x3", {}},   // a code matches only whole
        {"плотность", RowsOf(kDensityCodes)},
        {"ПЛОТНОСТЬ", RowsOf(kDensityCodes)},
        {"Код кредитной карты", RowsOf({"0x31"})},
        {"364", RowsOf({"364"})},
        {"", {}},
        {kHint, {}},
    };
    // FindRows returns the matching row indices in table order, compared as a whole vector.
    for (const Case& c : cases)
        EXPECT_EQ(FindRows(Rows(), c.filter), c.rows) << c.filter.toStdString();
}

using ParamFindSteps = StatusRecorded;

// Search selects the first match at once, and each step moves exactly one match. Stepping past
// either end keeps the position and reports in the status panel instead of wrapping round.
TEST_F(ParamFindSteps, StepsThroughTheMatchesWithoutWrappingRound)
{
    ParamFind find;
    std::vector<int> selected;
    // SelectFoundRow receives the position within FoundRows, not a table row, which is why the
    // recorded values run 0, 1, 2 and so on.
    find.SelectFoundRow = [&](int i) { selected.push_back(i); };

    // Search returns true when at least one row matched.
    ASSERT_TRUE(find.Search(Rows(), QStringLiteral("плотность")));
    const int n = static_cast<int>(kDensityCodes.size());
    EXPECT_EQ(find.FoundRows, RowsOf(kDensityCodes));
    EXPECT_EQ(find.FoundPos, 0);
    EXPECT_EQ(selected, std::vector<int>{0});
    EXPECT_EQ(status(), QString());

    for (int i = 1; i < n; ++i) {
        find.StepFoundRow(+1);
        EXPECT_EQ(find.FoundPos, i);
        EXPECT_EQ(selected.back(), i);
        EXPECT_EQ(status(), QString());
    }
    // After six steps forward FoundPos is 6, the last of seven matches; currentRow() turns it into
    // the table row of code 606.
    EXPECT_EQ(find.currentRow(), RowOf("606"));

    // Enter on the last match: nothing below, the match stays.
    selected.clear();
    find.StepFoundRow(+1);
    EXPECT_EQ(find.FoundPos, n - 1);
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(status(), kNothingBelow);

    // The loop makes n-1 = 6 backward steps, bringing FoundPos from 6 back to 0.
    for (int i = n - 2; i >= 0; --i)
        find.StepFoundRow(-1);
    EXPECT_EQ(find.FoundPos, 0);
    EXPECT_EQ(status(), QString()) << "a step that moves clears the status text";

    // Shift+Enter on the first match: nothing above.
    selected.clear();
    find.StepFoundRow(-1);
    EXPECT_EQ(find.FoundPos, 0);
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(status(), kNothingAbove);
}

TEST_F(ParamFindSteps, OneMatchHasNothingEitherSideAndNoMatchNothingAtAll)
{
    ParamFind find;
    int selections = 0;
    find.SelectFoundRow = [&](int) { ++selections; };

    // With a single match both directions hit an end. FoundPos stays 0, and the only selection is
    // the one Search made.
    ASSERT_TRUE(find.Search(Rows(), QStringLiteral("0x3A")));
    EXPECT_EQ(find.currentRow(), RowOf("0x3A"));
    find.StepFoundRow(+1);
    EXPECT_EQ(status(), kNothingBelow);
    find.StepFoundRow(-1);
    EXPECT_EQ(status(), kNothingAbove);
    EXPECT_EQ(find.FoundPos, 0);
    EXPECT_EQ(selections, 1);

    // A search that finds nothing forgets the previous matches.
    EXPECT_FALSE(find.Search(Rows(), QStringLiteral("0x3a")));
    EXPECT_TRUE(find.FoundRows.empty());
    // A FoundPos of -1 marks that there is no current match.
    EXPECT_EQ(find.FoundPos, -1);
    EXPECT_FALSE(find.IsFoundRow(RowOf("0x3A")));
    EXPECT_EQ(status(), kNothing);

    // Clearing the recorded panels shows that a step with no matches writes kNothing itself,
    // rather than leaving the earlier text in place.
    ui.clear();
    find.StepFoundRow(+1);
    EXPECT_EQ(status(), kNothing);
    // Stepping with no matches selects nothing.
    EXPECT_EQ(selections, 1);

    // An empty text finds nothing and says nothing.
    ui.clear();
    EXPECT_FALSE(find.Search(Rows(), QString()));
    // The empty search writes nothing at all, not even an empty panel text.
    EXPECT_TRUE(ui.panels.empty());

    ASSERT_TRUE(find.Search(Rows(), QStringLiteral("плотность")));
    // Reset drops the matches of a successful search, after which currentRow() gives -1.
    find.Reset();
    EXPECT_EQ(find.FoundPos, -1);
    EXPECT_TRUE(find.FoundRows.empty());
    EXPECT_EQ(find.currentRow(), -1);
}

TEST(ParamFindKeys, ActionsFilterKeysAndCopyKeys)
{
    // A false first argument turns both the search action and the step actions off. With it true
    // the search action is on, while steps and reset need a position of 0 or more.
    EXPECT_FALSE(FindActionsFor(false, 3).findDlg);
    EXPECT_FALSE(FindActionsFor(false, 3).stepsAndReset);
    EXPECT_TRUE(FindActionsFor(true, -1).findDlg);
    EXPECT_FALSE(FindActionsFor(true, -1).stepsAndReset);
    EXPECT_TRUE(FindActionsFor(true, 0).stepsAndReset);

    using M = Qt::KeyboardModifiers;
    struct FilterCase { int key; M mods; FilterKey expected; };
    // Only plain Return or Enter steps forward, and Shift alone steps back; the keypad modifier is
    // ignored. Control or Alt, with or without Shift, leaves the key as typed text, as do all
    // other keys.
    const FilterCase filterCases[] = {
        {Qt::Key_Return, Qt::NoModifier, FilterKey::FindNext},
        {Qt::Key_Enter, Qt::KeypadModifier, FilterKey::FindNext},
        {Qt::Key_Return, Qt::ShiftModifier, FilterKey::FindPrev},
        {Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, FilterKey::FindPrev},
        {Qt::Key_Return, Qt::ControlModifier, FilterKey::Typed},
        {Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier, FilterKey::Typed},
        {Qt::Key_Return, Qt::AltModifier, FilterKey::Typed},
        {Qt::Key_A, Qt::NoModifier, FilterKey::Typed},
        {Qt::Key_Down, Qt::NoModifier, FilterKey::Typed},
    };
    for (const FilterCase& c : filterCases)
        EXPECT_EQ(ClassifyFilterKey(c.key, c.mods), c.expected) << c.key << " " << c.mods.toInt();

    struct TableCase { int key; M mods; bool copySequence; TableKey expected; };
    // Ctrl+C and Ctrl+Insert alone copy the row, keypad or not, whether or not the platform lists
    // them as its copy sequence. Any other key the platform lists as copy is ignored, so the
    // view's own cell copy never runs. Everything else gets the default handling.
    const TableCase tableCases[] = {
        {Qt::Key_C, Qt::ControlModifier, true, TableKey::CopyRow},
        {Qt::Key_Insert, Qt::ControlModifier, true, TableKey::CopyRow},
        {Qt::Key_Insert, Qt::ControlModifier | Qt::KeypadModifier, false, TableKey::CopyRow},
        {0x0421, Qt::ControlModifier, false, TableKey::CopyRow},  // С of the Cyrillic layout
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, false, TableKey::Default},
        {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, false, TableKey::Default},
        {Qt::Key_C, Qt::NoModifier, false, TableKey::Default},
        {Qt::Key_Insert, Qt::ShiftModifier, false, TableKey::Default},
        {Qt::Key_Copy, Qt::NoModifier, true, TableKey::Ignore},  // another copy key: nothing copied
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, true, TableKey::Ignore},
        {Qt::Key_Down, Qt::NoModifier, false, TableKey::Default},
    };
    for (const TableCase& c : tableCases)
        EXPECT_EQ(ClassifyTableKey(c.key, c.mods, c.copySequence), c.expected) << c.key << " " << c.mods.toInt();

    // The copied text is the code, a spaced dash, and the name in double quotes.
    EXPECT_EQ(RowCopyText(Rows()[static_cast<size_t>(RowOf("0x31"))]),
              QStringLiteral("0x31 - \"Код кредитной карты\""));
}

// ---- The page ------------------------------------------------------------------------------

// Shows the options the delegate gives a cell.
struct DelegateProbe : ParamRowDelegate {
    using ParamRowDelegate::ParamRowDelegate;
    // Starts a cell's option from the view's palette and font as the view would, then lets the
    // delegate's initStyleOption set colours and bold. Tests can then read what painting would use
    // without painting.
    QStyleOptionViewItem optionFor(const QModelIndex& index, QWidget* view) const
    {
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.widget = view;
        initStyleOption(&option, index);
        return option;
    }
};

// Fixture with a shown TParamPage whose table is built and whose find actions are four QActions
// owned by the fixture.
class FindOnPage : public StatusRecorded {
protected:
    void SetUp() override
    {
        StatusRecorded::SetUp();
        ParamHelpLoader = nullptr;
        page_.resize(900, 560);
        page_.BuildParamTable();
        // The page asks this callback whether it is shown. shown_ stays true, so in these tests
        // the actions depend only on the matches.
        page_.paramPageShown = [this] { return shown_; };
        // The actions are added to the page as well as handed to it, so they belong to the page's
        // widget tree.
        for (QAction* a : {&findDlg_, &findNext_, &findPrev_, &findReset_})
            page_.addAction(a);
        page_.setFindActions(&findDlg_, &findNext_, &findPrev_, &findReset_);
        page_.show();
        // Processing events lets the show and layout finish before children are looked up and
        // geometry is read.
        QApplication::processEvents();
        // The table and the filter field are found by object name; if either is missing, every
        // test stops here.
        view_ = page_.findChild<QTableView*>(QStringLiteral("ListView2"));
        filter_ = page_.findChild<QLineEdit*>(QStringLiteral("eFilter"));
        ASSERT_TRUE(view_ && filter_);
    }

    // Sends a press and its release straight to the widget, so handling runs at once without
    // needing focus or a running event loop.
    void key(QWidget* to, int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, k, mods, text);
        QApplication::sendEvent(to, &release);
    }
    int selected() const { return page_.selectedRow(); }
    QColor filterText() const { return filter_->palette().color(QPalette::Active, QPalette::Text); }
    QColor filterBack() const { return filter_->palette().color(QPalette::Base); }
    // stepsOn and stepsOff check next, previous and reset together; when only some are enabled,
    // neither holds.
    bool stepsOn() const { return findNext_.isEnabled() && findPrev_.isEnabled() && findReset_.isEnabled(); }
    bool stepsOff() const { return !findNext_.isEnabled() && !findPrev_.isEnabled() && !findReset_.isEnabled(); }

    bool shown_ = true;
    QAction findDlg_{QStringLiteral("Поиск параметра")};
    QAction findNext_{QStringLiteral("Перейти к следующему")};
    QAction findPrev_{QStringLiteral("Перейти к предыдущему")};
    QAction findReset_{QStringLiteral("Сброс подсветки найденного")};
    TParamPage page_;
    QTableView* view_ = nullptr;
    QLineEdit* filter_ = nullptr;
};

TEST_F(FindOnPage, TypingSearchesAndEnterStepsWithoutWrappingRound)
{
    EXPECT_TRUE(findDlg_.isEnabled());
    EXPECT_TRUE(stepsOff());

    // setText alone runs the search. The first match becomes selected and current, and the field
    // turns yellow.
    filter_->setText(QStringLiteral("плотность"));
    const std::vector<int> matches = RowsOf(kDensityCodes);
    EXPECT_EQ(page_.find().FoundRows, matches);
    EXPECT_EQ(selected(), matches.front());
    EXPECT_EQ(view_->currentIndex().row(), matches.front());
    EXPECT_EQ(filterBack(), kYellow);
    EXPECT_TRUE(stepsOn());
    // Every model row, not only the matches, is checked against IsFoundRow.
    for (int r = 0; r < page_.model()->count(); ++r)
        EXPECT_EQ(page_.IsFoundRow(r), std::find(matches.begin(), matches.end(), r) != matches.end()) << r;

    // Enter, the keypad's too, down to the last match; the table's selection follows.
    for (size_t i = 1; i < matches.size(); ++i) {
        // Odd steps use Return and even ones keypad Enter, so both keys are shown to move.
        if (i % 2)
            key(filter_, Qt::Key_Return);
        else
            key(filter_, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(selected(), matches[i]);
    }
    key(filter_, Qt::Key_Return);
    EXPECT_EQ(selected(), matches.back());
    EXPECT_EQ(status(), kNothingBelow);
    EXPECT_EQ(filter_->text(), QStringLiteral("плотность")) << "Enter types nothing";

    // Counts i down from the second-to-last match, 5 of 0..6, to 0, pressing Shift+Return once per
    // match.
    for (size_t i = matches.size() - 1; i-- > 0;) {
        key(filter_, Qt::Key_Return, Qt::ShiftModifier);
        EXPECT_EQ(selected(), matches[i]);
    }
    // The steps that moved cleared the kNothingBelow text.
    EXPECT_EQ(status(), QString());
    key(filter_, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(selected(), matches.front());
    EXPECT_EQ(status(), kNothingAbove);

    // Ctrl+Enter is no step.
    key(filter_, Qt::Key_Return, Qt::ControlModifier);
    // Control turns Return into typed text, so the position stays on the first match.
    EXPECT_EQ(page_.find().FoundPos, 0);

    // Typing on: "0x3A" is one row, "0x3a" none, and the field loses its yellow.
    filter_->setText(QStringLiteral("0x3A"));
    EXPECT_EQ(page_.find().FoundRows, RowsOf({"0x3A"}));
    EXPECT_EQ(selected(), RowOf("0x3A"));
    filter_->setText(QStringLiteral("0x3a"));
    EXPECT_TRUE(page_.find().FoundRows.empty());
    EXPECT_EQ(status(), kNothing);
    // Without matches the field's background returns to the page's base colour.
    EXPECT_EQ(filterBack(), page_.palette().color(QPalette::Base));
    EXPECT_EQ(selected(), RowOf("0x3A")) << "a failed search leaves the selection";
    EXPECT_TRUE(stepsOff());

    // With no match the actions are off, and Enter runs nothing.
    ui.clear();
    // With the step actions disabled, Return reaches nothing that writes a status.
    key(filter_, Qt::Key_Return);
    EXPECT_TRUE(ui.panels.empty());
}

TEST_F(FindOnPage, ResetForgetsTheMatchesButKeepsTheField)
{
    filter_->setText(QStringLiteral("плотность"));
    ASSERT_TRUE(stepsOn());
    // Reset empties the matches and disables the step actions, but leaves the field's text and its
    // yellow.
    findReset_.trigger();
    EXPECT_EQ(page_.find().FoundPos, -1);
    EXPECT_TRUE(page_.find().FoundRows.empty());
    EXPECT_FALSE(page_.IsFoundRow(RowOf("0x40")));
    EXPECT_TRUE(stepsOff());
    EXPECT_EQ(filter_->text(), QStringLiteral("плотность"));
    EXPECT_EQ(filterBack(), kYellow);

    // A search reached through its action looks again.
    findDlg_.trigger();
    // The search action searches the field's current text again.
    EXPECT_EQ(page_.find().FoundRows, RowsOf(kDensityCodes));
}

TEST_F(FindOnPage, RowsAreDrawnByStateAndMatch)
{
    auto* delegate = dynamic_cast<ParamRowDelegate*>(view_->itemDelegate());
    ASSERT_TRUE(delegate) << "the table draws through the row delegate";
    // A probe over the same model and find object yields the options the view's delegate would
    // give.
    DelegateProbe probe(page_.model(), &page_.find());

    const int readOnly = RowOf("0x31");
    const int unsupported = RowOf("0x3A");
    const int plain = RowOf("0x3F");
    // Writing "---" as the read value makes a row unsupported.
    page_.model()->setField(unsupported, kFieldReadValue, QStringLiteral("---"));
    page_.model()->setField(RowOf("0x32"), kFieldReadValue, QStringLiteral("---"));  // read-only as well

    filter_->setText(QStringLiteral("плотность"));
    const int focusedMatch = RowOf("0x40");  // read-only, found and current
    const int otherMatch = RowOf("0x4F");    // writable, found
    // The search made 0x40 current, and the focused case below depends on that.
    ASSERT_EQ(view_->currentIndex().row(), focusedMatch);

    // Rows with no text colour of their own keep the view's palette text colour.
    const QColor systemText = view_->palette().color(QPalette::Text);
    struct Case { int row; QColor text; std::optional<QColor> back; bool bold; };
    const Case cases[] = {
        {readOnly, kGreen, std::nullopt, false},
        {unsupported, kGrey, std::nullopt, false},
        {RowOf("0x32"), kGrey, std::nullopt, false},
        {plain, systemText, std::nullopt, false},
        {focusedMatch, kGreen, kYellow, true},
        {otherMatch, systemText, kYellow, false},
    };
    for (const Case& c : cases) {
        // Every column of a row must get the same look.
        for (int column = 0; column < ParamTableModel::kColumnCount; ++column) {
            const QStyleOptionViewItem o = probe.optionFor(page_.model()->index(c.row, column), view_);
            SCOPED_TRACE(page_.model()->row(c.row).Code().toStdString() + " column " + std::to_string(column));
            EXPECT_EQ(o.palette.color(QPalette::Text), c.text);
            // Without a match the background brush stays empty, so the view's own background shows
            // through.
            if (c.back)
                EXPECT_EQ(o.backgroundBrush.color(), *c.back);
            else
                EXPECT_EQ(o.backgroundBrush.style(), Qt::NoBrush);
            EXPECT_EQ(o.font.bold(), c.bold);
        }
    }

    // On screen: the other match's row is yellow beyond its name, a plain row is not.
    view_->scrollTo(page_.model()->index(otherMatch, 0));
    QApplication::processEvents();
    // Grabbing the viewport paints it, so the pixels show what the delegate actually drew.
    const QImage image = view_->viewport()->grab().toImage();
    auto backAt = [&](int row) {
        const QRect r = view_->visualRect(page_.model()->index(row, ParamTableModel::kColName));
        // Samples 3 pixels in from the right edge of the name cell at mid-height, scaled by the
        // device pixel ratio.
        return image.pixelColor(QPoint(r.right() - 3, r.center().y()) * image.devicePixelRatio());
    };
    EXPECT_EQ(backAt(otherMatch), kYellow);
    // The row above must be a non-match and visible on screen, or comparing against it would prove
    // nothing.
    ASSERT_FALSE(page_.IsFoundRow(otherMatch - 1));
    ASSERT_TRUE(view_->viewport()->rect().contains(view_->visualRect(page_.model()->index(otherMatch - 1, 2))));
    EXPECT_NE(backAt(otherMatch - 1), kYellow);

    // Stepping moves the bold with the focused row.
    key(filter_, Qt::Key_Return);
    EXPECT_FALSE(probe.optionFor(page_.model()->index(focusedMatch, 2), view_).font.bold());
    EXPECT_TRUE(probe.optionFor(page_.model()->index(otherMatch, 2), view_).font.bold());
}

TEST_F(FindOnPage, CopyTakesCtrlCOrCtrlInsertAloneAndNothingElse)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString untouched = QStringLiteral("untouched");
    const QString copied = QStringLiteral("0x31 - \"Код кредитной карты\"");

    // With no row selected even the copy keys copy nothing (not the current cell either).
    page_.selectRow(RowOf("0x33"));
    page_.selectRow(-1);
    ASSERT_EQ(selected(), -1);
    clipboard->setText(untouched);
    // The Ctrl+C press carries its control-character text, as a real key press does.
    key(view_, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    EXPECT_EQ(clipboard->text(), untouched);

    page_.selectRow(RowOf("0x31"));
    struct Case { int key; Qt::KeyboardModifiers mods; bool copies; };
    const Case cases[] = {
        {Qt::Key_C, Qt::ControlModifier, true},
        {Qt::Key_Insert, Qt::ControlModifier, true},
        {Qt::Key_Insert, Qt::ControlModifier | Qt::KeypadModifier, true},
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::Key_Insert, Qt::ControlModifier | Qt::AltModifier, false},
        {Qt::Key_C, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a known clipboard text, so an unchanged clipboard means nothing
        // was copied.
        clipboard->setText(untouched);
        key(view_, c.key, c.mods);
        EXPECT_EQ(clipboard->text(), c.copies ? copied : untouched) << c.key << " " << c.mods.toInt();
    }
    // Every other key the platform takes for a copy copies nothing: not the table's own cell copy.
    for (const QKeySequence& seq : QKeySequence::keyBindings(QKeySequence::Copy)) {
        // Only the first key of each binding is sent.
        const QKeyCombination combo = seq[0];
        // Bindings that are Ctrl+C or Ctrl+Insert with Control alone must copy the row; every
        // other binding must copy nothing.
        const bool ctrlAlone = combo.keyboardModifiers() == Qt::ControlModifier
                               && (combo.key() == Qt::Key_C || combo.key() == Qt::Key_Insert);
        clipboard->setText(untouched);
        key(view_, combo.key(), combo.keyboardModifiers());
        EXPECT_EQ(clipboard->text(), ctrlAlone ? copied : untouched) << seq.toString().toStdString();
    }
    // No copy key changes the selection.
    EXPECT_EQ(selected(), RowOf("0x31"));
}

TEST_F(FindOnPage, TheGreyHintIsSearchedAndGoesWhenTheFieldIsEntered)
{
    const QColor grey = GrayTextColor(page_.palette());
    const QColor black = page_.palette().color(QPalette::Active, QPalette::Text);
    // The hint colour must differ from the text colour, or the colour checks below could not tell
    // hint from text.
    ASSERT_NE(grey, black);

    filter_->setText(QStringLiteral("плотность"));
    filter_->clear();
    // Called directly because focus never left the field; an empty field gets the hint, which is
    // then searched.
    page_.eFilterExit();  // leaving the field empty
    EXPECT_EQ(filter_->text(), kHint);
    EXPECT_EQ(filterText(), grey);
    EXPECT_EQ(status(), kNothing) << "the hint is searched like any text";
    EXPECT_EQ(page_.find().FoundPos, -1);
    EXPECT_EQ(filterBack(), page_.palette().color(QPalette::Base));

    // Entering by the focus: the hint goes, the text turns black and the search is empty.
    page_.activateWindow();
    // Focus moves take effect only in the active window, so the test waits for activation.
    ASSERT_TRUE(WaitUntil([&] { return page_.isActiveWindow(); }));
    ui.clear();
    // A mouse focus reason enters the field as a click would.
    filter_->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(WaitUntil([&] { return filter_->hasFocus(); }));
    EXPECT_EQ(filter_->text(), QString());
    EXPECT_EQ(filterText(), black);
    EXPECT_TRUE(ui.panels.empty()) << "an empty search says nothing";

    // Focus that goes nowhere and comes back neither leaves nor enters the field.
    emit qApp->focusChanged(filter_, nullptr);
    EXPECT_EQ(filter_->text(), QString());
    filter_->setText(QStringLiteral("Плотность"));
    emit qApp->focusChanged(nullptr, filter_);
    EXPECT_EQ(filter_->text(), QStringLiteral("Плотность"));

    // Leaving with a text keeps it; leaving empty brings the hint back.
    view_->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(WaitUntil([&] { return view_->hasFocus(); }));
    EXPECT_EQ(filter_->text(), QStringLiteral("Плотность"));
    EXPECT_EQ(filterText(), black);
    filter_->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitUntil([&] { return filter_->hasFocus(); }));
    // Entering the field removes only the grey hint; black text is kept.
    EXPECT_EQ(filter_->text(), QStringLiteral("Плотность")) << "a black text is the operator's";
    filter_->clear();
    ui.clear();
    view_->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitUntil([&] { return view_->hasFocus(); }));
    EXPECT_EQ(filter_->text(), kHint);
    EXPECT_EQ(filterText(), grey);
    EXPECT_EQ(status(), kNothing);

    // The hint typed in black is the operator's text and stays when the field is entered.
    filter_->setFocus(Qt::TabFocusReason);
    // Waits for focus and for the hint to be removed on entry before typing the same words by
    // hand.
    ASSERT_TRUE(WaitUntil([&] { return filter_->hasFocus() && filter_->text().isEmpty(); }));
    filter_->setText(kHint);
    view_->setFocus(Qt::TabFocusReason);
    filter_->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitUntil([&] { return filter_->hasFocus(); }));
    EXPECT_EQ(filter_->text(), kHint);
    // The field tells hint from text by colour, so the same words typed in black survive re-entry.
    EXPECT_EQ(filterText(), black);
}

// ---- In the main window ---------------------------------------------------------------------

TEST(FindInMainWindow, TheHintIsInAtStartAndTheActionsFollowThePage)
{
    // Messages are stamped by the stopped clock, so panel 4 can equal kNothing with its fixed
    // time; the clock is unset at the end.
    SetMessageClock(&StoppedClock);
    TForm1 form;
    // The four find actions are looked up on the form by object name.
    QAction* dlg = form.action("acFindDlg");
    QAction* next = form.action("acFindNext");
    QAction* prev = form.action("acFindPrev");
    QAction* reset = form.action("acFindReset");
    TParamPage* page = form.paramPage();
    auto* filter = page->findChild<QLineEdit*>(QStringLiteral("eFilter"));
    ASSERT_TRUE(dlg && next && prev && reset && filter);

    // The window's creation ends with the grey hint, searched like any text.
    EXPECT_EQ(filter->text(), kHint);
    EXPECT_EQ(filter->palette().color(QPalette::Active, QPalette::Text), GrayTextColor(page->palette()));
    EXPECT_EQ(GetStatusPanel(4), kNothing);
    EXPECT_EQ(page->find().FoundPos, -1);

    auto enabled = [&] {
        return std::vector<bool>{dlg->isEnabled(), next->isEnabled(), prev->isEnabled(), reset->isEnabled()};
    };
    const std::vector<bool> allOff{false, false, false, false};
    const std::vector<bool> searchOnly{true, false, false, false};
    const std::vector<bool> allOn{true, true, true, true};
    EXPECT_EQ(enabled(), allOff) << "the first page is shown";

    GuardedTabWidget* pages = form.pageControl();
    // setCurrentIndexGuarded reports whether the page change happened. On page 1 only the search
    // action comes on until something matches.
    ASSERT_TRUE(pages->setCurrentIndexGuarded(1));
    EXPECT_EQ(enabled(), searchOnly);
    filter->setText(QStringLiteral("плотность"));
    EXPECT_EQ(enabled(), allOn);

    ASSERT_TRUE(pages->setCurrentIndexGuarded(0));
    EXPECT_EQ(enabled(), allOff);
    // A disabled action does not run.
    next->trigger();
    // Position and selection stay on the first match, 0x40.
    EXPECT_EQ(page->find().FoundPos, 0);
    EXPECT_EQ(page->selectedRow(), RowOf("0x40"));

    ASSERT_TRUE(pages->setCurrentIndexGuarded(2));
    EXPECT_EQ(enabled(), allOff);
    ASSERT_TRUE(pages->setCurrentIndexGuarded(1));
    EXPECT_EQ(enabled(), allOn) << "the matches outlive the page change";
    next->trigger();
    // Next moves from 0x40 to 0x4F, the second density match.
    EXPECT_EQ(page->selectedRow(), RowOf("0x4F"));
    reset->trigger();
    // Reset drops the matches, so only the search action stays on.
    EXPECT_EQ(enabled(), searchOnly);
    // Clears the clock set at the start of the test.
    SetMessageClock(nullptr);
}

}  // namespace
