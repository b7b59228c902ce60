/*
 * Drives a shown TParamPage through its child controls, found by object name, to check the table's
 * layout, how the editor and help follow the selection, how the address toggle locks the table,
 * and how the value columns and their buttons follow the window size. The ParamPage fixture builds
 * the table, shows the page at a fixed size and caches every control; row() maps a parameter code
 * to its model row, and mouse() sends raw mouse events to the view's viewport so that selection
 * and double-click run through the view's own handlers. ParamPageDevice adds an emulated link
 * whose model answers every row, so Read All and double-click reads perform a real exchange. Both
 * fixtures reset DeviceProtocolState to unknown before and after each test, so a protocol learned
 * in one test never carries into the next.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "platform/guardedtabwidget.h"
#include "support/device_model.h"
#include "support/recording_ui.h"
#include "support/run_watch.h"
#include "support/test_app.h"
#include "support/window_setup.h"
#include "workbench/mainwindow.h"
#include "workbench/params/parampage.h"

namespace {

// AddGlobalTestEnvironment takes ownership of the environment. Keeping the returned pointer in a
// namespace-scope constant makes the registration run during static initialization, before any
// test starts.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// Looks up a named child of type T. A missing control is recorded as a non-fatal failure that
// carries its name, and the null pointer is still returned, so SetUp goes on to look up the
// remaining controls and reports each missing one.
template <class T>
T* Control(QWidget* page, const char* name)
{
    T* w = page->findChild<T*>(QLatin1String(name));
    EXPECT_TRUE(w) << name;
    return w;
}

class ParamPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The message table comes first because the rows are built from its catalogue lines. A
        // null help loader makes the help panel show the generated help rather than a document,
        // which is what the exact help-text checks below compare against.
        EnsureMessageTable();
        DeviceProtocolState = kProtocolUnknown;
        ParamHelpLoader = nullptr;
        // A fixed size gives the geometry tests a known starting point. processEvents after show
        // lets the pending layout and resize events run before any control is measured.
        page_.resize(900, 560);
        page_.BuildParamTable();
        page_.show();
        QApplication::processEvents();
        view_ = Control<QTableView>(&page_, "ListView2");
        box_ = Control<QComboBox>(&page_, "cbParam");
        toTable_ = Control<QPushButton>(&page_, "bbToTable");
        write_ = Control<QPushButton>(&page_, "bbWrite");
        readAll_ = Control<QPushButton>(&page_, "bbReadAll");
        writeAll_ = Control<QPushButton>(&page_, "bbWriteAll");
        label2_ = Control<QLabel>(&page_, "Label2");
        label3_ = Control<QLabel>(&page_, "Label3");
        help_ = Control<QTextEdit>(&page_, "RichEdit1");
        spin_ = Control<QSpinBox>(&page_, "CSpinEdit1");
        toggle_ = Control<QToolButton>(&page_, "SpeedButton5");
        group_ = Control<QGroupBox>(&page_, "gbParamValue");
    }
    // Selection and reads can switch the shared protocol state, so it is put back here for the
    // next test.
    void TearDown() override { DeviceProtocolState = kProtocolUnknown; }

    // A linear search over the model. An unknown code adds a non-fatal failure and gives -1, which
    // then reaches selectRow or the model as an invalid row.
    int row(const char* code) const
    {
        for (int i = 0; i < page_.model()->count(); ++i)
            if (page_.model()->row(i).Code() == QLatin1String(code))
                return i;
        ADD_FAILURE() << code;
        return -1;
    }
    // Collects the combo's texts in order, so a whole item list can be compared in one assertion.
    QStringList boxItems() const
    {
        QStringList items;
        for (int i = 0; i < box_->count(); ++i)
            items.append(box_->itemText(i));
        return items;
    }
    // The position is in viewport coordinates and the global point is derived from it. sendEvent
    // delivers the event synchronously, so the view has handled the press, release or double click
    // before this returns.
    void mouse(QEvent::Type type, const QPoint& at)
    {
        QMouseEvent e(type, at, view_->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view_->viewport(), &e);
    }

    // The page is a member without a parent, so it lives exactly as long as the fixture. The
    // cached control pointers below are its children and stay valid for the whole test.
    TParamPage page_;
    QTableView* view_ = nullptr;
    QComboBox* box_ = nullptr;
    QPushButton* toTable_ = nullptr;
    QPushButton* write_ = nullptr;
    QPushButton* readAll_ = nullptr;
    QPushButton* writeAll_ = nullptr;
    QLabel* label2_ = nullptr;
    QLabel* label3_ = nullptr;
    QTextEdit* help_ = nullptr;
    QSpinBox* spin_ = nullptr;
    QToolButton* toggle_ = nullptr;
    QGroupBox* group_ = nullptr;
};

// Builds the whole main window, apart from the fixture's own page, to check where it places its
// parameter page and how that page starts out: with no selection, both labels are hidden and the
// editor is off.
TEST_F(ParamPage, TheMainWindowCarriesItOnItsSecondPageBuilt)
{
    TForm1 form;
    TParamPage* page = form.paramPage();
    ASSERT_TRUE(page);
    // The page sits on the tab widget's second page, index 1.
    EXPECT_EQ(page->parentWidget(), form.pageControl()->widget(1));
    // 86 rows, the same count the table tests get from BuildParamTable.
    EXPECT_EQ(page->model()->count(), 86);
    auto* view = page->findChild<QTableView*>(QStringLiteral("ListView2"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Чтение"));
    EXPECT_EQ(view->horizontalHeader()->sectionSize(3), 125);
    EXPECT_EQ(view->horizontalHeader()->sectionSize(4), 125);
    // Only the parameter column stretches; the two value columns start at the 125 px minimum.
    EXPECT_EQ(view->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("Label2"))->isHidden());
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("Label3"))->isHidden());
    EXPECT_FALSE(page->findChild<QComboBox*>(QStringLiteral("cbParam"))->isEnabled());
}

TEST_F(ParamPage, TheEditorAndHelpFollowTheSelection)
{
    // 0x47 is a writable list row, so it gets a drop-down with its items, the editor and both
    // buttons on, and generated help listing the items and the default.
    page_.selectRow(row("0x47"));
    EXPECT_FALSE(box_->isEditable()) << "a drop-down list";
    EXPECT_EQ(boxItems(), (QStringList{"Отключен", "ТСМ-100", "ТСП-100"}));
    EXPECT_TRUE(box_->isEnabled() && toTable_->isEnabled() && write_->isEnabled());
    EXPECT_FALSE(label2_->isVisible() || label3_->isVisible());
    EXPECT_EQ(help_->toPlainText(), QStringLiteral("Возможные значения:\n  - Отключен\n  - ТСМ-100\n  - ТСП-100\n\n"
                                                   "Начальное значение: Отключен"));

    // The value is set before the selection, so the editor must take its text from the row. 0x32
    // is read-only and in list mode 0, so it shows an editable box holding the text read, with
    // everything disabled and Label3 in place of Label2.
    page_.model()->setField(row("0x32"), kFieldReadValue, QStringLiteral("2-я сторона"));
    page_.selectRow(row("0x32"));
    EXPECT_TRUE(box_->isEditable()) << "list mode 0: a free-text box";
    EXPECT_EQ(box_->currentText(), QStringLiteral("2-я сторона"));
    EXPECT_FALSE(box_->isEnabled() || toTable_->isEnabled() || write_->isEnabled());
    EXPECT_TRUE(label3_->isVisible());
    EXPECT_FALSE(label2_->isVisible());
    EXPECT_TRUE(help_->toPlainText().startsWith(*ParamHelpLine(QStringLiteral("0x32"))));

    // A row marked as failed shows Label2 and an empty, disabled editor. Its help starts with the
    // digits and step lines because the row has no list items.
    page_.model()->setField(row("0x3F"), kFieldReadValue, kReadFailedText);
    page_.selectRow(row("0x3F"));
    EXPECT_TRUE(label2_->isVisible());
    EXPECT_FALSE(label3_->isVisible());
    EXPECT_TRUE(box_->currentText().isEmpty());
    EXPECT_FALSE(box_->isEnabled() || write_->isEnabled());
    EXPECT_TRUE(help_->toPlainText().startsWith(QStringLiteral("Количество разрядов: 2\nДискретность: 1\n")));

    // A click below the last row clears the selection: the editor empties, the help stays.
    page_.selectRow(row("0x38"));
    // The editor has to be on first, so that its turning off can only come from the click below.
    ASSERT_TRUE(box_->isEnabled());
    const QString helpShown = help_->toPlainText();
    // A tall page leaves empty viewport space under the last row. The ASSERT_LT guards that the
    // point 8 px below the last cell is still inside the viewport, or the click would not reach
    // the view.
    page_.resize(900, 2400);
    QApplication::processEvents();
    // The last row's parameter cell (column 2) gives the x and the bottom edge for the click.
    const QRect last = view_->visualRect(page_.model()->index(page_.model()->count() - 1, 2));
    ASSERT_LT(last.bottom() + 10, view_->viewport()->height());
    mouse(QEvent::MouseButtonPress, QPoint(last.center().x(), last.bottom() + 8));
    mouse(QEvent::MouseButtonRelease, QPoint(last.center().x(), last.bottom() + 8));
    EXPECT_EQ(page_.selectedRow(), -1);
    EXPECT_FALSE(box_->isEnabled());
    EXPECT_TRUE(box_->currentText().isEmpty());
    EXPECT_EQ(box_->count(), 0);
    // The help panel keeps the text it had: clearing the selection empties only the editor.
    EXPECT_EQ(help_->toPlainText(), helpShown);
}

TEST_F(ParamPage, TheAddressToggleLocksTheTable)
{
    // With the toggle off, the address spin box is disabled and read-only, 94 px wide, with range
    // 1 to 225 and value 1.
    page_.selectRow(row("0x32"));  // read-only
    EXPECT_FALSE(spin_->isEnabled());
    EXPECT_TRUE(spin_->isReadOnly());
    EXPECT_EQ(spin_->width(), 94);
    EXPECT_EQ(spin_->minimum(), 1);
    EXPECT_EQ(spin_->maximum(), 225);
    EXPECT_EQ(spin_->value(), 1);

    // Checking the toggle disables the table, the value group, both run buttons and the editor,
    // and makes the spin box editable and narrower.
    toggle_->click();
    ASSERT_TRUE(toggle_->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{view_, group_, readAll_, writeAll_, box_, toTable_, write_})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(spin_->isEnabled());
    EXPECT_FALSE(spin_->isReadOnly());
    EXPECT_EQ(spin_->width(), 78);
    spin_->setValue(17);
    // The page's address follows the spin box while it is editable.
    EXPECT_EQ(page_.address(), 17);

    // Unchecking re-enables the table and the run buttons, but the editor is set from the selected
    // row, so the read-only 0x32 row keeps it off. The spin box returns to 94 px and keeps the
    // address 17.
    toggle_->click();
    EXPECT_TRUE(view_->isEnabled() && group_->isEnabled() && readAll_->isEnabled() && writeAll_->isEnabled());
    EXPECT_FALSE(write_->isEnabled() || toTable_->isEnabled() || box_->isEnabled())
        << "a read-only row keeps its editor off";
    EXPECT_FALSE(spin_->isEnabled());
    EXPECT_EQ(spin_->width(), 94);
    EXPECT_EQ(page_.address(), 17);

    // For the writable 0x38 row, a lock and unlock turns the editor and both buttons back on,
    // which shows that unlocking restores the editor from the selection rather than leaving it
    // off.
    page_.selectRow(row("0x38"));
    toggle_->click();
    toggle_->click();
    EXPECT_TRUE(write_->isEnabled() && toTable_->isEnabled() && box_->isEnabled());
}

TEST_F(ParamPage, TheTwoButtonsStandOverTheirColumns)
{
    // Maps each header section's viewport x into page coordinates and compares it with the
    // button's left edge in page coordinates. Read All must sit over column 3 and Write All over
    // column 4, each exactly as wide as its column.
    auto expectOver = [&](const char* when) {
        const QHeaderView* header = view_->horizontalHeader();
        for (const auto& [button, column] : {std::pair{readAll_, 3}, std::pair{writeAll_, 4}}) {
            const int columnX =
                view_->viewport()->mapTo(&page_, QPoint(header->sectionViewportPosition(column), 0)).x();
            EXPECT_EQ(button->mapTo(&page_, QPoint(0, 0)).x(), columnX) << when << " column " << column;
            EXPECT_EQ(button->width(), header->sectionSize(column)) << when << " column " << column;
        }
    };
    // Hiding and showing again runs the page's show path once more before the first check.
    page_.hide();
    page_.show();
    QApplication::processEvents();
    expectOver("shown");
    page_.resize(1200, 600);
    QApplication::processEvents();
    expectOver("wider");
    page_.resize(790, 480);
    QApplication::processEvents();
    expectOver("narrower");
}

// The value columns are at least 125 px and as wide as their longest texts while the window
// has room; "Параметр" takes the rest, and the two buttons stay over their columns.
TEST_F(ParamPage, TheValueColumnsShowTheirLongestTextsWhenTheWindowHasRoom)
{
    QHeaderView* header = view_->horizontalHeader();
    auto check = [&](const char* when) {
        // The space that columns 2 to 4 share: the viewport width less the number and code
        // columns.
        const int room = view_->viewport()->width() - header->sectionSize(0) - header->sectionSize(1);
        EXPECT_GE(header->sectionSize(3), 125) << when;
        EXPECT_GE(header->sectionSize(4), 125) << when;
        // The sections together fill the viewport exactly, so the parameter column absorbs any
        // rounding.
        EXPECT_EQ(header->length(), view_->viewport()->width()) << "Параметр takes the rest: " << when;
        // Only once the value columns have grown past twice the 125 px minimum does the
        // half-of-the-room rule for the parameter column apply.
        if (header->sectionSize(3) + header->sectionSize(4) > 250) {
            EXPECT_GE(header->sectionSize(2), room / 2) << when;
        }
        for (const auto& [button, column] : {std::pair{readAll_, 3}, std::pair{writeAll_, 4}}) {
            const int columnX = view_->viewport()->mapTo(&page_, QPoint(header->sectionViewportPosition(column), 0)).x();
            EXPECT_EQ(button->mapTo(&page_, QPoint(0, 0)).x(), columnX) << when << " column " << column;
            EXPECT_EQ(button->width(), header->sectionSize(column)) << when << " column " << column;
        }
    };
    // A text fits its column when the view's own measure of the column's cells fits.
    auto fits = [&](int row, int column) {
        // The cell is scrolled into view and pending events are run before it is measured.
        view_->scrollTo(page_.model()->index(row, column));
        QApplication::processEvents();
        // The option is built from the view's font made bold, so a pass means the column is at
        // least as wide as the delegate's size hint for that bold text.
        QStyleOptionViewItem option;
        option.initFrom(view_);
        option.font = view_->font();
        option.font.setBold(true);
        option.fontMetrics = QFontMetrics(option.font);
        option.features = QStyleOptionViewItem::HasDisplay;
        const int needs = view_->itemDelegate()->sizeHint(option, page_.model()->index(row, column)).width();
        return header->sectionSize(column) >= needs;
    };
    // With nothing read, both value columns sit at their 125 px minimum.
    check("empty");
    EXPECT_EQ(header->sectionSize(3), 125);
    EXPECT_EQ(header->sectionSize(4), 125);

    const QString longRead = QStringLiteral("ДПН исправен, если ток на входе есть");
    const QString longWrite = QStringLiteral("Насос включен, если тока на входе нет");
    // Long texts go into the read column of 0x49 and the write column of 0x50. At 1600 px there is
    // room for both, so each column grows to fit its text.
    page_.model()->setField(row("0x49"), kFieldReadValue, longRead);
    page_.model()->setField(row("0x50"), kFieldWriteValue, longWrite);
    page_.resize(1600, 700);  // a maximized window
    QApplication::processEvents();
    check("wide");
    EXPECT_TRUE(fits(row("0x49"), 3)) << header->sectionSize(3);
    EXPECT_TRUE(fits(row("0x50"), 4)) << header->sectionSize(4);
    EXPECT_GT(header->sectionSize(3), 125);

    // A longer value read later widens its column again.
    const QString longer = QStringLiteral("Отпуск не начинался – нет сигнала о состоянии насоса");
    // Changing the model alone, with no resize, has to widen column 3 again for the longer text in
    // row 560.
    page_.model()->setField(row("560"), kFieldReadValue, longer);
    QApplication::processEvents();
    check("longer");
    EXPECT_TRUE(fits(row("560"), 3)) << header->sectionSize(3);

    // A narrow window: at least 125, "Параметр" keeps half of the room.
    page_.resize(600, 480);
    QApplication::processEvents();
    check("narrow");

    // The long values gone: back to 125.
    page_.resize(1600, 700);
    // With every long value cleared, the columns must shrink back even though the window is wide
    // again.
    for (const char* code : {"0x49", "560"})
        page_.model()->setField(row(code), kFieldReadValue, QString());
    page_.model()->setField(row("0x50"), kFieldWriteValue, QString());
    QApplication::processEvents();
    check("emptied");
    EXPECT_EQ(header->sectionSize(3), 125);
    EXPECT_EQ(header->sectionSize(4), 125);
}

class ParamPageDevice : public ParamPage {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the page and its controls exist before the link is opened.
        // A fatal failure in opening the link ends SetUp, and gtest then skips the test body.
        ParamPage::SetUp();
        ASSERT_TRUE(link_.open());
        // The same port timeouts that the table read tests use.
        DevicePortHandle.setTimeouts({30, 0, 1000, 0, 1000});
        // Every row is given an answer, classic codes by number and the rest by text, so that Read
        // All gets a value for each of the 86 rows.
        for (const ParamRow& r : page_.model()->rows()) {
            const int code = r.codeNumber();
            if (IsClassicCode(code))
                link_.model.setClassic(static_cast<uint8_t>(code), "1");
            else
                link_.model.setExtended(code, "A1");
        }
        // The volume codes also answer in text, "A5", so reading them by the text road gives "5",
        // as checked below.
        for (int volume : {0x39, 0x3A, 0x48, 0x5A})
            link_.model.setExtended(volume, "A5");
    }
    EmulatedLink link_;
};

TEST_F(ParamPageDevice, ReadAllFillsTheTableKeepsTheWindowAliveAndDoesNotNest)
{
    // 0x38 has not been read yet, so its drop-down has no current item.
    page_.selectRow(row("0x38"));
    ASSERT_EQ(box_->currentIndex(), -1);
    // A second click while the first run goes on.
    RunWatch watch(page_, [this] { page_.bbReadAllClick(); }, 10);
    readAll_->click();
    watch.stop();

    EXPECT_TRUE(watch.sawPageOff) << "the page is off while the run goes on";
    EXPECT_FALSE(watch.sawPageOn);
    EXPECT_GT(watch.ticks, 3);
    EXPECT_TRUE(page_.isEnabled());
    // 87 = one protocol probe + one read for each of the 86 rows, so a second, nested run would
    // have raised this count.
    EXPECT_EQ(link_.emu.requests().size(), 87u) << "the protocol probe and one read per row, once";
    for (const ParamRow& r : page_.model()->rows())
        EXPECT_FALSE(r.ReadValue().isEmpty()) << r.Code().toStdString();
    // 0x38 was answered "1", which is its second item; 0x39 went by the text road and shows "5".
    EXPECT_EQ(page_.model()->row(row("0x38")).ReadValue(), QStringLiteral("есть"));
    EXPECT_EQ(page_.model()->row(row("0x39")).ReadValue(), QStringLiteral("5"));
    EXPECT_TRUE(link_.ui->panel(4).endsWith(GetMessage(46)));
    // The selected row's editor was set up again with the value read.
    EXPECT_EQ(box_->currentIndex(), 1);
    EXPECT_EQ(box_->currentText(), QStringLiteral("есть"));
    EXPECT_TRUE(write_->isEnabled());
}

TEST_F(ParamPageDevice, ADoubleClickReadsTheSelectedRow)
{
    link_.model.setClassic(0x37, "7");
    page_.selectRow(row("0x37"));
    const QRect cell = view_->visualRect(page_.model()->index(row("0x37"), 2));
    // Press, release, double click, release: the sequence a real double click produces, so both
    // the selection and the double-click read run.
    mouse(QEvent::MouseButtonPress, cell.center());
    mouse(QEvent::MouseButtonRelease, cell.center());
    mouse(QEvent::MouseButtonDblClick, cell.center());
    mouse(QEvent::MouseButtonRelease, cell.center());
    EXPECT_EQ(page_.model()->row(row("0x37")).ReadValue(), QStringLiteral("7"));
    EXPECT_EQ(box_->currentText(), QStringLiteral("7"));
    EXPECT_TRUE(box_->isEnabled() && write_->isEnabled());
    // The view shows the new value in the read column, column 3.
    EXPECT_EQ(view_->model()->data(page_.model()->index(row("0x37"), 3)).toString(), QStringLiteral("7"));

    // Not supported any more: "---", the editor emptied and off; Label2 waits for a selection.
    link_.emu.pushFault({EmulatorFault::Kind::Replace, 0, 0, {0x15}});
    // The handler is called directly, which runs the same read as the double click above.
    page_.ListView2DblClick();
    EXPECT_EQ(page_.model()->row(row("0x37")).ReadValue(), kReadFailedText);
    EXPECT_TRUE(box_->currentText().isEmpty());
    EXPECT_FALSE(box_->isEnabled() || write_->isEnabled() || toTable_->isEnabled());
    EXPECT_FALSE(label2_->isVisible());
    EXPECT_TRUE(link_.ui->panel(4).endsWith(GetMessage(43)));
}

}  // namespace
