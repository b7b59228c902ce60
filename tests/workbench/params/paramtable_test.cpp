/*
 * Tests the parameter table without a window: building rows from the message-table catalogue, the
 * model's columns and change signals, converting raw device values to display text, the progress
 * and column-width arithmetic, the editor state and help chosen on selection, and reads against an
 * emulated device. The ParamTable fixture resets the shared globals (protocol state, display
 * format, help loader) before and after every test because the functions under test read them.
 * ParamRead adds an emulated link whose handler lets the device model answer first and then, for
 * parameter numbers listed in a mutex-guarded map, silences, refuses, corrupts or replaces that
 * reply. Single-row reads, reads into a list and Read All runs are then checked through the table,
 * the editor state and the recorded status panels, and ParamReadLineLoss repeats Read All with the
 * line lost at chosen rows.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include <QApplication>
#include <QTextDocument>
#include <QTimer>

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "link/volumeformat.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/recording_ui.h"
#include "support/test_app.h"
#include "support/held_line.h"
#include "support/line_loss.h"
#include "workbench/lineworker.h"
#include "workbench/params/paramtable.h"

namespace {

// The main table's row of `code` ("0x32", "29").
ParamRow RowOf(const QString& code)
{
    // Builds a fresh row set on each call, so a test that edits the returned copy never affects
    // another lookup.
    for (const ParamRow& row : BuildParamRows())
        if (row.Code() == code)
            return row;
    // The calibration list's rows are not in the main table.
    for (int id : CalibrationListIds()) {
        // Calibration entries are matched by the end of their code. A "0x" code is compared as it
        // stands, and a decimal code is compared with "dx" in front, so "29" matches a code ending
        // in "dx29". This is how 0x4B, which is not in the main table, is still found.
        const auto e = CatalogEntry(id);
        if (e && e->Code.endsWith(code.startsWith(QLatin1String("0x")) ? code : QStringLiteral("dx") + code))
            return MakeParamRow(*e, 0, false);
    }
    // An unknown code adds a non-fatal failure and returns a default-constructed row.
    ADD_FAILURE() << "no row " << code.toStdString();
    return {};
}

// Unlike the fixture's lookup, -1 here is not a failure, so tests can use it to show that a code
// is absent.
int RowIndex(const ParamTableModel& table, const QString& code)
{
    for (int i = 0; i < table.count(); ++i)
        if (table.row(i).Code() == code)
            return i;
    return -1;
}

class ParamTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Qt application has to exist before any Qt object is made, and the message table
        // before any row is built.
        EnsureTestApplication();
        EnsureMessageTable();
        DeviceProtocolState = kProtocolUnknown;
        SetDisplayFormatIndex(0);
        ParamHelpLoader = nullptr;
    }
    void TearDown() override
    {
        DeviceProtocolState = kProtocolUnknown;
        // Tests change the display format and the help loader, so both go back to their defaults
        // for the next test.
        SetDisplayFormatIndex(0);
        ParamHelpLoader = nullptr;
    }
};

// ---- The table ---------------------------------------------------------------------------------

TEST_F(ParamTable, IsBuiltFromTheCatalogueWithDecimalCommas)
{
    ParamTableModel table;
    BuildParamTable(table);
    // count() and the model's rowCount() must agree; the five columns are number, code, parameter,
    // read and write.
    ASSERT_EQ(table.count(), 86);
    ASSERT_EQ(table.rowCount(), 86);
    ASSERT_EQ(table.columnCount(), 5);
    EXPECT_EQ(table.row(0).Caption, QStringLiteral("1"));
    EXPECT_EQ(table.row(85).Caption, QStringLiteral("86"));
    EXPECT_EQ(table.row(0).Code(), QStringLiteral("0x31"));
    EXPECT_EQ(table.row(RowIndex(table, QStringLiteral("26"))).Name(), QStringLiteral("Суммарник стоимости (руб)"));
    // Decimal codes such as "26" follow the last classic "0x" row directly.
    EXPECT_EQ(RowIndex(table, QStringLiteral("26")), RowIndex(table, QStringLiteral("0x5D")) + 1)
        << "the first extended row follows the last classic one";
    // These codes are in the calibration list only, not in the main table.
    for (const QString& code : {QStringLiteral("0x4A"), QStringLiteral("0x4B"), QStringLiteral("0x4C"),
                                QStringLiteral("0x4D"), QStringLiteral("710")})
        EXPECT_EQ(RowIndex(table, code), -1) << code.toStdString();
    for (const ParamRow& row : table.rows()) {
        EXPECT_TRUE(row.ReadValue().isEmpty());
        EXPECT_TRUE(row.WriteValue().isEmpty());
        // A list row has 9 sub-items and any other row 11.
        EXPECT_EQ(row.SubItems.size(), row.isList() ? 9 : 11) << row.Code().toStdString();
    }

    // Each entry is a row code, a field position and the text expected there. Numbers keep their
    // decimal commas, for example 0x35's step of "0,1", and some fields are empty, such as 222's
    // default and 774's step.
    const struct {
        QString code;
        int pos;
        QString text;
    } fields[] = {
        {"0x35", kFieldDiscreteness, "0,1"}, {"0x35", kFieldMin, "0,2"},   {"0x35", kFieldMax, "50"},
        {"0x35", kFieldDigits, "3"},         {"26", kFieldMax, "999999,99"}, {"222", kFieldMax, "25,5"},
        {"222", kFieldDefault, ""},          {"0x43", kFieldDefault, "-"},   {"0x3E", kFieldMin, "-99"},
        {"352", kFieldDiscreteness, "0,001"}, {"774", kFieldDiscreteness, ""},
        {"0x38", kFieldItems, "*нет*.*есть*"}, {"0x38", kFieldDefaultIndex, "1"}, {"0x38", kFieldListMode, "1"},
        {"0x32", kFieldReadOnly, "1"},       {"0x32", kFieldKind, "cb"},     {"29", kFieldName,
                                                                               "Режим отображения информации на табло"},
    };
    for (const auto& f : fields)
        EXPECT_EQ(table.row(RowIndex(table, f.code)).field(f.pos), f.text) << f.code.toStdString() << " " << f.pos;

    // What the list view shows.
    EXPECT_EQ(table.headerData(0, Qt::Horizontal).toString(), QStringLiteral("№"));
    EXPECT_EQ(table.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Код"));
    EXPECT_EQ(table.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Параметр"));
    EXPECT_EQ(table.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Чтение"));
    EXPECT_EQ(table.headerData(4, Qt::Horizontal).toString(), QStringLiteral("Запись"));
    // Row 2 shows caption "3", because captions count from 1, and its read and write values appear
    // in columns 3 and 4.
    table.setField(2, kFieldReadValue, QStringLiteral("7"));
    table.setField(2, kFieldWriteValue, QStringLiteral("8"));
    EXPECT_EQ(table.data(table.index(2, 0)).toString(), QStringLiteral("3"));
    EXPECT_EQ(table.data(table.index(2, 1)).toString(), table.row(2).Code());
    EXPECT_EQ(table.data(table.index(2, 3)).toString(), QStringLiteral("7"));
    EXPECT_EQ(table.data(table.index(2, 4)).toString(), QStringLiteral("8"));
}

// Another column set shows the same rows through its own columns, centring "Код" wherever it
// stands, and a change reports the set's own columns, so a view of any set repaints the row.
TEST_F(ParamTable, AModelShowsItsRowsInItsColumnSet)
{
    // One extra column on top of the three fixed ones gives four columns. Column 3 shows the read
    // value, and column 4 does not exist.
    ParamTableModel list(ParamColumnSet({{QStringLiteral("Значение"), kFieldReadValue}}));
    list.setRows(BuildParamRows());
    ASSERT_EQ(list.columnCount(), 4);
    EXPECT_EQ(list.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Параметр"));
    EXPECT_EQ(list.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Значение"));
    EXPECT_FALSE(list.headerData(4, Qt::Horizontal).isValid());
    const QVariant centred = QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    // The code column is centred both in its header and in its cells, wherever the set places it;
    // other columns give no alignment.
    EXPECT_EQ(list.headerData(1, Qt::Horizontal, Qt::TextAlignmentRole), centred);
    EXPECT_EQ(list.data(list.index(0, 1), Qt::TextAlignmentRole), centred);
    EXPECT_FALSE(list.data(list.index(0, 3), Qt::TextAlignmentRole).isValid());

    std::vector<std::pair<QModelIndex, QModelIndex>> changes;
    QObject::connect(&list, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) { changes.emplace_back(from, to); });
    // Each of the three changes emits one dataChanged covering columns 0 to 3 of this set, even
    // the write-value change this set does not display.
    list.setField(2, kFieldReadValue, QStringLiteral("7"));
    list.setField(2, kFieldWriteValue, QStringLiteral("8"));  // kept, not shown by this set
    // Two values for rows 0 and 1 are reported in one signal covering rows 0 to 1.
    list.setFieldOfRows(kFieldReadValue, {QStringLiteral("1"), QStringLiteral("2")});
    ASSERT_EQ(changes.size(), 3u);
    for (const auto& [from, to] : changes) {
        EXPECT_TRUE(from.isValid() && to.isValid());
        EXPECT_EQ(from.column(), 0);
        EXPECT_EQ(to.column(), 3);
    }
    EXPECT_EQ(changes[0].first.row(), 2);
    EXPECT_EQ(changes[0].second.row(), 2);
    EXPECT_EQ(changes[2].first.row(), 0);
    EXPECT_EQ(changes[2].second.row(), 1);
    EXPECT_EQ(list.data(list.index(2, 0)).toString(), QStringLiteral("3"));
    EXPECT_EQ(list.data(list.index(2, 3)).toString(), QStringLiteral("7"));
    EXPECT_EQ(list.data(list.index(1, 3)).toString(), QStringLiteral("2"));
    EXPECT_EQ(list.row(2).WriteValue(), QStringLiteral("8"));
}

// A missing field is "", a missing id leaves no gap in the numbering.
TEST_F(ParamTable, AMissingEntryIsSkippedAndAMissingFieldIsEmpty)
{
    const QStringList saved = MessageTable;
    // The destructor puts the table back even when an ASSERT leaves the test early.
    struct Restore {
        QStringList saved;
        ~Restore() { MessageTable = saved; }
    } restore{saved};
    // Dropping entry 503 removes the 0x35 row. Entry 506 is rewritten with only four fields, so
    // its row 0x38 loses its items and its default index.
    MessageTable.removeIf([](const QString& line) { return line.startsWith(QLatin1String("503=")); });
    for (QString& line : MessageTable)
        if (line.startsWith(QLatin1String("506=")))
            line = QStringLiteral("506='0x38','Включение КМР в готовности','0','cb'");

    const std::vector<ParamRow> rows = BuildParamRows();
    // 85 rows are left, and the captions still run 1 to 85 with no gap where 0x35 was.
    ASSERT_EQ(rows.size(), 85u);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].Caption, QString::number(i + 1));
    const ParamRow* cut = nullptr;
    for (const ParamRow& row : rows) {
        EXPECT_NE(row.Code(), QStringLiteral("0x35"));
        if (row.Code() == QStringLiteral("0x38"))
            cut = &row;
    }
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->Items().isEmpty());
    EXPECT_TRUE(cut->DefaultIndex().isEmpty());
    ParamEditorState editor;
    const auto help = SelectParamRow(cut, editor);
    ASSERT_TRUE(help);
    EXPECT_TRUE(editor.items.isEmpty());
    // With no default index, the help's last line is the default label followed by nothing.
    EXPECT_EQ(help->lines.last(), QStringLiteral("Начальное значение: "));
}

// ---- Conversions of values read ------------------------------------------------------------------

TEST_F(ParamTable, ConvertsReadValuesByCode)
{
    // Each case gives a code, which road the value came by, the raw number or text, the display
    // format, the text expected and the list item expected (-1 for none).
    const struct {
        const char* code;
        bool textRoad;
        uint64_t value;
        const char* text;
        int format;  // display format index
        QString shown;
        int item;
    } cases[] = {
        // Item lists, classic road.
        {"0x32", false, 1, "", 0, "1-я сторона", 1},
        {"0x32", false, 3, "", 0, "?=3", -1},
        {"0x47", false, 2, "", 0, "ТСП-100", 2},
        {"0x56", false, 3, "", 0, "Датчик \"Метран\"", 3},
        {"0x38", false, 0, "", 0, "нет", 0},
        // Scale factors, exact.
        {"0x35", false, 12, "", 0, "1,2", -1},
        {"0x35", false, 10, "", 0, "1", -1},
        {"0x35", false, 3, "", 0, "0,3", -1},
        {"0x43", false, 123, "", 0, "12,3", -1},
        {"0x5D", false, 0, "", 0, "0", -1},
        {"0x40", false, 100000, "", 0, "1000", -1},
        {"0x4F", false, 123456, "", 0, "1234,56", -1},
        {"0x52", false, 5, "", 0, "0,05", -1},
        {"0x51", false, 99999999, "", 0, "999999,99", -1},
        {"0x4B", false, 10000, "", 0, "1", -1},
        {"0x4B", false, 9987, "", 0, "0,9987", -1},
        // Temperatures.
        {"0x3D", false, 200, "", 0, "Датчик отключен", -1},
        {"0x3D", false, 25, "", 0, "25,000", -1},
        {"0x3D", false, 210, "", 0, "-10,000", -1},
        {"0x3E", false, 200, "", 0, "200,000", -1},
        {"0x3E", false, 210, "", 0, "-10,000", -1},
        {"0x3E", false, 0, "", 0, "0,000", -1},
        {"0x53", false, 200000, "", 0, "Датчик отключен", -1},
        {"0x53", false, 205000, "", 0, "-5,000", -1},
        {"0x53", false, 200001, "", 0, "-0,001", -1},
        {"0x54", false, 20500, "", 0, "20,500", -1},
        {"0x54", false, 7, "", 0, "0,007", -1},
        // Volumes under each display format, classic road; the text road shows the text.
        {"0x39", false, 1250, "", 0, "1250", -1},
        {"0x39", false, 1250, "", 1, "125", -1},
        {"0x39", false, 1250, "", 2, "12,5", -1},
        {"0x3A", false, 5, "", 2, "0,05", -1},
        {"0x48", false, 7, "", 1, "0,7", -1},
        {"0x5A", false, 907, "", 1, "90,7", -1},
        {"0x5A", false, 0, "", 2, "0", -1},
        {"0x39", true, 0, "57", 2, "57", -1},
        // Plain decimal.
        {"0x37", false, 5, "", 2, "5", -1},
        {"0x31", false, 123456789012345ull, "", 0, "123456789012345", -1},
        // Extended item lists.
        {"29", true, 0, "3", 0, "Сумма, объем, цена", 3},
        {"29", true, 0, "9", 0, "?=9", -1},
        {"29", true, 0, "-1", 0, "?=-1", -1},
        {"29", true, 0, "1 2", 0, "1 2", -1},
        {"798", true, 0, "1", 0, "включено", 1},
        {"362", true, 0, "2", 0, "Запрещен", 0},
        {"362", true, 0, "4", 0, "Запрещен при любом положении крана", 2},
        {"362", true, 0, "0", 0, "?=-2", -1},
        {"711", true, 0, "5", 0, "включена", 1},
        {"711", true, 0, "0", 0, "отключена", 0},
        {"711", true, 0, "-1", 0, "?=-1", -1},
        {"560", true, 0, "3", 0,
         "Сработал параметр \"Время работы насосного агрегата при отсутствии импульсов от ДРТ\"", 3},
        {"560", true, 0, "27", 0, "Останов внешней ТРК", 27},
        {"560", true, 0, "28", 0, "?=28", -1},
        {"560", true, 0, "30", 0, "?=30", -1},
        {"560", true, 0, "31", 0, "Разрешающий сигнал 1", -1},
        {"560", true, 0, "45", 0, "Разрешающий сигнал 15", -1},
        // Display formats a-b.
        {"714", true, 0, "52", 0, "5-2", -1},
        {"717", true, 0, "30", 0, "3-0", -1},
        {"714", true, 0, "5", 0, "5", -1},
        {"715", true, 0, "520", 0, "520", -1},
        // Every other extended code: the text as it stands.
        {"26", true, 0, "12345", 0, "12345", -1},
        {"352", true, 0, "1 2", 0, "1 2", -1},
    };
    // The display format is set for each case, because only the volume codes read it.
    for (const auto& c : cases) {
        const QString code = QString::fromUtf8(c.code);
        const ParamRow row = RowOf(code);
        SetDisplayFormatIndex(c.format);
        // Starting at -7 proves the call writes the item on every path, including -1 when the
        // value is not an item.
        int item = -7;
        const QString shown =
            ConvertReadValue(ParamCodeNumber(code), row, c.textRoad, c.value, QString::fromUtf8(c.text), &item);
        EXPECT_EQ(shown, c.shown) << c.code << " " << c.value << " '" << c.text << "' -> " << shown.toStdString();
        EXPECT_EQ(item, c.item) << c.code << " " << c.value << " '" << c.text << "'";
    }
}

TEST_F(ParamTable, ProgressAndTheSupportedBitmap)
{
    // Halves round to even: 1/8 = 12.5 gives 12 and 3/8 = 37.5 gives 38. A total of zero gives 0
    // rather than dividing by zero.
    EXPECT_EQ(ProgressPercent(1, 86), 1);
    EXPECT_EQ(ProgressPercent(86, 86), 100);
    EXPECT_EQ(ProgressPercent(43, 86), 50);
    EXPECT_EQ(ProgressPercent(1, 8), 12) << "12.5 goes to the even 12";
    EXPECT_EQ(ProgressPercent(3, 8), 38) << "37.5 goes to the even 38";
    EXPECT_EQ(ProgressPercent(1, 3), 33);
    EXPECT_EQ(ProgressPercent(2, 3), 67);
    EXPECT_EQ(ProgressPercent(1, 0), 0);
    EXPECT_EQ(ReadProgressText(1, 4), QStringLiteral("Чтение параметров... 25%"));

    // Both the first and the last byte of the bitmap count: setting either one makes the buffer
    // non-empty.
    uint8_t bitmap[kSupportedBitmapSize] = {};
    EXPECT_TRUE(IsWordBufferEmpty(bitmap));
    bitmap[kSupportedBitmapSize - 1] = 0x80;
    EXPECT_FALSE(IsWordBufferEmpty(bitmap));
    bitmap[kSupportedBitmapSize - 1] = 0;
    bitmap[0] = 1;
    EXPECT_FALSE(IsWordBufferEmpty(bitmap));
}

// ---- Selection: the editor and the help ----------------------------------------------------------

TEST_F(ParamTable, TheValueColumnsWidenWhileParameterKeepsHalfTheRoom)
{
    // The arguments are the room columns 2 to 4 share, the widths the read and write texts need,
    // and the 125 px minimum.
    const struct {
        int room, readNeeds, writeNeeds;
        ValueColumnWidths expected;
    } cases[] = {
        // Short texts: the least width.
        {800, 40, 90, {125, 125}},
        // Room enough: each as wide as its longest text.
        {1600, 300, 200, {300, 200}},
        {1600, 400, 400, {400, 400}},
        {1000, 300, 125, {300, 125}},
        // Not enough: "Параметр" keeps half; the narrower need is met first, the other takes the rest.
        {1000, 400, 150, {350, 150}},
        {1000, 150, 400, {150, 350}},
        {1000, 400, 400, {250, 250}},
        {1001, 400, 400, {250, 251}},
        // Too narrow for more than the least: the least all the same.
        {300, 400, 400, {125, 125}},
        {0, 0, 0, {125, 125}},
    };
    // Example 1000, 400, 150: the value columns may take at most 500, the narrower need of 150 is
    // met, and the read column gets the remaining 350. With 1001 the parameter column keeps 500
    // and the extra pixel goes to the write column, giving 250 and 251. With 300 even two minimums
    // exceed the half, so both stay at 125.
    for (const auto& c : cases) {
        const ValueColumnWidths w = FitValueColumns(c.room, c.readNeeds, c.writeNeeds, 125);
        EXPECT_EQ(w.read, c.expected.read) << c.room << " " << c.readNeeds << " " << c.writeNeeds;
        EXPECT_EQ(w.write, c.expected.write) << c.room << " " << c.readNeeds << " " << c.writeNeeds;
    }
}

TEST_F(ParamTable, SelectionSetsTheEditorUpByKindAndState)
{
    // A single editor state is reused across selections, so each selection must overwrite what the
    // previous one left.
    ParamEditorState editor;

    // Read-only list in a free-text box, value read.
    ParamRow r32 = RowOf(QStringLiteral("0x32"));
    // The read text differs from the item only in case. It still matches item 1, and the editor
    // shows the item's own spelling.
    r32.setField(kFieldReadValue, QStringLiteral("1-я СТОРОНА"));
    auto help = SelectParamRow(&r32, editor);
    ASSERT_TRUE(help);
    EXPECT_FALSE(editor.listStyle);
    EXPECT_EQ(editor.items, (QStringList{"Отключен", "1-я сторона", "2-я сторона"}));
    EXPECT_EQ(editor.itemIndex, 1);
    EXPECT_EQ(editor.text, QStringLiteral("1-я сторона"));
    EXPECT_FALSE(editor.editorEnabled || editor.toTableEnabled || editor.writeEnabled);
    EXPECT_TRUE(editor.label3Visible);
    EXPECT_FALSE(editor.label2Visible);
    // The help is keyed by the code number, 0x32 = 50, which also forms the "50RU" suffix.
    EXPECT_EQ(help->code, 0x32);
    EXPECT_EQ(help->suffix, QStringLiteral("50RU"));
    // The help line carries its own newline, so the text shows an empty line before the item list.
    EXPECT_EQ(help->lines.first(), *ParamHelpLine(QStringLiteral("0x32")) + QLatin1Char('\n'));
    EXPECT_EQ(help->lines.at(1), QStringLiteral("Возможные значения:"));
    EXPECT_TRUE(help->text().contains(QStringLiteral("обеих сторон.\n\nВозможные значения:\n  - Отключен\n")))
        << "the help line, then an empty line";

    // Writable list without help line or document.
    const ParamRow r47 = RowOf(QStringLiteral("0x47"));
    help = SelectParamRow(&r47, editor);
    ASSERT_TRUE(help);
    EXPECT_TRUE(editor.listStyle);
    EXPECT_EQ(editor.items, (QStringList{"Отключен", "ТСМ-100", "ТСП-100"}));
    // Nothing has been read, so no item is chosen, even though the list is writable.
    EXPECT_EQ(editor.itemIndex, -1) << "nothing read yet";
    EXPECT_TRUE(editor.text.isEmpty());
    EXPECT_TRUE(editor.editorEnabled && editor.toTableEnabled && editor.writeEnabled);
    EXPECT_FALSE(editor.label2Visible || editor.label3Visible);
    EXPECT_EQ(help->text(), QStringLiteral("Возможные значения:\n  - Отключен\n  - ТСМ-100\n  - ТСП-100\n\n"
                                           "Начальное значение: Отключен"));

    // Writable free value without help line or document.
    ParamRow r3f = RowOf(QStringLiteral("0x3F"));
    r3f.setField(kFieldReadValue, QStringLiteral("12"));
    help = SelectParamRow(&r3f, editor);
    ASSERT_TRUE(help);
    EXPECT_FALSE(editor.listStyle);
    // After a list row, a free-value row must leave the editor without items.
    EXPECT_TRUE(editor.items.isEmpty()) << "the list row's items do not linger";
    EXPECT_EQ(editor.text, QStringLiteral("12"));
    EXPECT_EQ(help->lines, (QStringList{"Количество разрядов: 2", "Дискретность: 1", "Минимальное значение: 3",
                                        "Максимальное значение: 15", "Начальное значение: 10"}));

    // No bounds, no default: only digits and step.
    const ParamRow r714 = RowOf(QStringLiteral("714"));
    help = SelectParamRow(&r714, editor);
    ASSERT_TRUE(help);
    EXPECT_EQ(help->lines, (QStringList{"Количество разрядов: 2", "Дискретность: 1"}));
    EXPECT_EQ(help->suffix, QStringLiteral("714RU"));

    // Numbers as the row holds them.
    const ParamRow r35 = RowOf(QStringLiteral("0x35"));
    help = SelectParamRow(&r35, editor);
    ASSERT_TRUE(help);
    EXPECT_EQ(help->lines.at(2), QStringLiteral("Дискретность: 0,1"));
    EXPECT_EQ(help->lines.at(3), QStringLiteral("Минимальное значение: 0,2"));

    // A default index that is no number.
    ParamRow odd = RowOf(QStringLiteral("0x47"));
    // A default index that is not a number gives an empty default rather than an item.
    odd.setField(kFieldDefaultIndex, QStringLiteral("x"));
    help = SelectParamRow(&odd, editor);
    ASSERT_TRUE(help);
    EXPECT_EQ(help->lines.last(), QStringLiteral("Начальное значение: "));
}

TEST_F(ParamTable, AnUnsupportedRowShowsLabel2AndAnEmptyDisabledEditor)
{
    ParamEditorState editor;
    // A writable list, a plain number, a read-only list and an extended list all behave the same
    // once their read has failed.
    for (const char* code : {"0x38", "0x37", "0x32", "29"}) {
        ParamRow row = RowOf(QString::fromLatin1(code));
        row.setField(kFieldReadValue, kReadFailedText);
        // The leftover text proves the selection clears it.
        editor.text = QStringLiteral("left over");
        ASSERT_TRUE(SelectParamRow(&row, editor));
        EXPECT_TRUE(editor.label2Visible) << code;
        EXPECT_FALSE(editor.label3Visible) << code;
        EXPECT_FALSE(editor.editorEnabled || editor.toTableEnabled || editor.writeEnabled) << code;
        EXPECT_TRUE(editor.text.isEmpty()) << code;
        EXPECT_EQ(editor.itemIndex, -1) << code;
    }

    // No selection: editor emptied and off, the help panel keeps its text.
    editor.editorEnabled = true;
    editor.label2Visible = true;
    // A null row returns no help, so the caller has nothing to put in the help panel and leaves it
    // as it was.
    EXPECT_FALSE(SelectParamRow(nullptr, editor));
    EXPECT_FALSE(editor.editorEnabled || editor.listStyle || editor.label2Visible);
    EXPECT_TRUE(editor.items.isEmpty());
    EXPECT_TRUE(editor.text.isEmpty());
}

TEST_F(ParamTable, TheHelpPanelShowsTheDocumentElseTheGeneratedHelp)
{
    std::vector<int> asked;
    // The loader records every code it is asked for, and it fills the document only for 50 (0x32).
    ParamHelpLoader = [&asked](int code, QTextDocument* doc) {
        asked.push_back(code);
        if (code != 50)
            return false;
        doc->setHtml(QStringLiteral("<b>Режим ОУ</b>"));
        return true;
    };
    ParamEditorState editor;
    QTextDocument doc;
    const ParamRow r32 = RowOf(QStringLiteral("0x32"));
    EXPECT_TRUE(FillHelpPanel(&doc, *SelectParamRow(&r32, editor)));
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("Режим ОУ"));

    const ParamRow r31 = RowOf(QStringLiteral("0x31"));
    const ParamHelp help31 = *SelectParamRow(&r31, editor);
    // The loader declines 49 (0x31), so the panel gets the generated text and the call returns
    // false.
    EXPECT_FALSE(FillHelpPanel(&doc, help31));
    EXPECT_EQ(doc.toPlainText(), help31.text());
    EXPECT_EQ(asked, (std::vector<int>{50, 49}));

    // With no loader, nothing is asked and the generated help is shown even for 0x32.
    ParamHelpLoader = nullptr;
    EXPECT_FALSE(FillHelpPanel(&doc, *SelectParamRow(&r32, editor)));
    EXPECT_TRUE(doc.toPlainText().startsWith(*ParamHelpLine(QStringLiteral("0x32"))));

    // The program's own documents: 0x32 has one, 0x31 has none.
    ParamHelpLoader = LoadParamHelpDocument;
    EXPECT_TRUE(FillHelpPanel(&doc, *SelectParamRow(&r32, editor)));
    EXPECT_FALSE(doc.toPlainText().isEmpty());
    EXPECT_FALSE(FillHelpPanel(&doc, help31));
    EXPECT_EQ(doc.toPlainText(), help31.text());
    ParamHelpLoader = nullptr;
}

// ---- Reading against the emulated device ------------------------------------------------------------


// The parameter number a read request names.
int RequestedCode(const EmulatedRequest& r)
{
    // A classic 'N' request names the code in its first payload byte, or, after a '^', as the next
    // byte plus 0x2E; for example, '^' followed by 0x05 names 0x33. A text 'L' request reads the
    // decimal digits after 'Q', so "Q362" gives 362. Anything else gives -1, which no fault entry
    // uses.
    if (r.command == 'N' && !r.payload.empty())
        return r.payload[0] == '^' && r.payload.size() > 1 ? r.payload[1] + 0x2E : r.payload[0];
    if (r.command == 'L' && r.payload.size() > 1 && r.payload[0] == 'Q') {
        int n = 0;
        for (size_t i = 1; i < r.payload.size() && r.payload[i] >= '0' && r.payload[i] <= '9'; ++i)
            n = n * 10 + (r.payload[i] - '0');
        return n;
    }
    return -1;
}

// The ways a faulted parameter's reply can go wrong: no reply, a NAK byte, a checksum with one bit
// flipped, or a reply the reader cannot parse.
enum class Misbehaviour { Silent, Nak, BadChecksum, Malformed };

class ParamRead : public ParamTable {
protected:
    void SetUp() override
    {
        ParamTable::SetUp();
        ASSERT_TRUE(link_.open());
        // Replies come whole: a short interval only ends the text reads sooner.
        DevicePortHandle.setTimeouts({30, 0, 1000, 0, 1000});
        // The table is built before the device model is filled, because the model is filled from
        // its rows.
        BuildParamTable(table_);
        // A device that knows every parameter of the table, volumes by text too.
        for (const ParamRow& row : table_.rows()) {
            const int code = row.codeNumber();
            if (IsClassicCode(code))
                link_.model.setClassic(static_cast<uint8_t>(code), "1");
            else
                link_.model.setExtended(code, "A1");
        }
        // Volumes also answer in text, with "A100", so a Read All over the text road shows "100".
        for (int volume : {0x39, 0x3A, 0x48, 0x5A})
            link_.model.setExtended(volume, "A100");
        // The model answers first, so that BadChecksum can flip a bit of the real reply. The lock
        // is held only for the lookup, and the reply is built after it is released.
        auto handler = [this](const EmulatedRequest& r) -> EmulatedReply {
            EmulatedReply reply = link_.model.handle(r);
            Misbehaviour fault;
            {
                std::lock_guard<std::mutex> lock(faultsMutex_);
                const auto it = faults_.find(RequestedCode(r));
                if (it == faults_.end())
                    return reply;
                fault = it->second;
            }
            switch (fault) {
            case Misbehaviour::Silent:
                return EmulatedReply::None();
            case Misbehaviour::Nak:
                return EmulatedReply::Byte(0x15);
            case Misbehaviour::BadChecksum:
                if (!reply.bytes.empty())
                    reply.bytes.back() ^= 0x01;
                return reply;
            case Misbehaviour::Malformed:
                return {DeviceEmulator::BodyReply({'Z', '1'})};
            }
            return reply;
        };
        // Classic and text reads both go through the same handler, so a fault entry applies to
        // whichever road the row takes.
        link_.emu.setHandler('N', handler);
        link_.emu.setHandler('L', handler);
    }

    int index(const char* code) const { return RowIndex(table_, QString::fromLatin1(code)); }
    QString shown(const char* code) const { return table_.row(index(code)).ReadValue(); }
    // The status panel's message without its time stamp.
    QString status() const { return link_.ui->panel(4).section(QLatin1Char(' '), 1); }
    // Collects, in order, every status-panel text that starts with the progress message 99. One is
    // expected for each row read.
    std::vector<QString> progress() const
    {
        std::vector<QString> out;
        for (const auto& p : link_.ui->panels)
            if (p.index == 4 && p.text.startsWith(GetMessage(99)))
                out.push_back(p.text);
        return out;
    }

    // Declared before the emulator, which reads them on its thread until it is gone.
    std::mutex faultsMutex_;
    std::map<int, Misbehaviour> faults_;
    EmulatedLink link_;
    ParamTableModel table_;
    // Set by the test, read by the emulator's thread.
    void fault(int code, Misbehaviour m)
    {
        std::lock_guard<std::mutex> lock(faultsMutex_);
        faults_[code] = m;
    }
    // Also takes the lock, because the emulator thread may be reading the map at that moment.
    void clearFaults()
    {
        std::lock_guard<std::mutex> lock(faultsMutex_);
        faults_.clear();
    }
};

TEST_F(ParamRead, OneRowIntoTheTableAndTheEditor)
{
    const HeldLine line;
    // The text protocol is set as already known, so the single-row reads below need no probe.
    DeviceProtocolState = kProtocolText;
    ParamEditorState editor;

    // A writable list row.
    link_.model.setClassic(0x38, "0");
    ASSERT_TRUE(SelectParamRow(&table_.row(index("0x38")), editor));
    // A return of 1 means the value was read. "0" is 0x38's first item, so the drop-down is set to
    // item 0.
    EXPECT_EQ(ReadParamRow(1, table_, index("0x38"), editor), 1);
    EXPECT_EQ(shown("0x38"), QStringLiteral("нет"));
    EXPECT_TRUE(editor.listStyle);
    EXPECT_EQ(editor.itemIndex, 0);
    EXPECT_TRUE(editor.editorEnabled && editor.toTableEnabled && editor.writeEnabled);

    // A read-only row never enables the editor, whatever the read brings.
    ASSERT_TRUE(SelectParamRow(&table_.row(index("0x32")), editor));
    EXPECT_EQ(ReadParamRow(1, table_, index("0x32"), editor), 1);
    EXPECT_EQ(shown("0x32"), QStringLiteral("1-я сторона"));
    EXPECT_EQ(editor.itemIndex, 1);
    EXPECT_EQ(editor.text, QStringLiteral("1-я сторона"));
    EXPECT_FALSE(editor.editorEnabled || editor.toTableEnabled || editor.writeEnabled);
    // A decimal code keeps the device's text: "A125D1" is shown as "12.5", with a point. The
    // editor state still comes from the 0x32 selection, so Write stays off.
    link_.model.setExtended(26, "A125D1");
    EXPECT_EQ(ReadParamRow(1, table_, index("26"), editor), 1);
    EXPECT_EQ(shown("26"), QStringLiteral("12.5")) << "a fraction is shown as it came";
    EXPECT_FALSE(editor.writeEnabled);

    // Unsupported (NAK): "---", the editor emptied and off, the message shown; then a good read
    // gives the row its editor back while Label2 stays until the next selection.
    ASSERT_TRUE(SelectParamRow(&table_.row(index("0x36")), editor));
    fault(0x36, Misbehaviour::Nak);
    link_.model.setClassic(0x36, "2");
    // A NAK gives 0. The row shows the failed text and message 43 is shown.
    EXPECT_EQ(ReadParamRow(1, table_, index("0x36"), editor), 0);
    EXPECT_EQ(shown("0x36"), kReadFailedText);
    EXPECT_EQ(status(), GetMessage(43));
    EXPECT_FALSE(editor.listStyle || editor.editorEnabled || editor.toTableEnabled || editor.writeEnabled);
    EXPECT_TRUE(editor.text.isEmpty());
    // Label2 is set by hand to show that the good read that follows does not clear it.
    editor.label2Visible = true;
    clearFaults();
    EXPECT_EQ(ReadParamRow(1, table_, index("0x36"), editor), 1);
    // After the faults are cleared, "2" is item 2 of 0x36, and the editor comes back on.
    EXPECT_EQ(shown("0x36"), QStringLiteral("Тип 3"));
    EXPECT_TRUE(editor.listStyle);
    EXPECT_EQ(editor.itemIndex, 2);
    EXPECT_TRUE(editor.editorEnabled && editor.writeEnabled);
    EXPECT_TRUE(editor.label2Visible);

    // No answer: 16.
    fault(0x37, Misbehaviour::Silent);
    EXPECT_EQ(ReadParamRow(1, table_, index("0x37"), editor), 16);
    EXPECT_EQ(shown("0x37"), kReadFailedText);
    EXPECT_EQ(status(), GetMessage(16));

    // A refusal in the text protocol with a code outside the table shows that code.
    link_.model.setExtendedReply(27, "T5");
    // The device refuses code 27 with "T5". 5 is not a table code, so it is added after message
    // 124.
    EXPECT_EQ(ReadParamRow(1, table_, index("27"), editor), 0);
    EXPECT_EQ(status(), GetMessage(124) + QStringLiteral(" 5"));
}

TEST_F(ParamRead, AFreeTextListRowShowsWhatWasReadInItsEditor)
{
    DeviceProtocolState = kProtocolText;
    const struct {
        const char* code;
        const char* value;  // classic digits or a TextNumber
        const char* shown;
        int item;           // the editor's item, -1 for none
        const char* editor;
    } cases[] = {
        // Read-only rows whose items stand in a free-text box: the text read, an item or not.
        {"0x32", "1", "1-я сторона", 1, "1-я сторона"},
        {"0x32", "3", "?=3", -1, "?=3"},
        {"560", "A3", "Сработал параметр \"Время работы насосного агрегата при отсутствии импульсов от ДРТ\"", 3,
         "Сработал параметр \"Время работы насосного агрегата при отсутствии импульсов от ДРТ\""},
        {"560", "A31", "Разрешающий сигнал 1", -1, "Разрешающий сигнал 1"},
        {"560", "A29", "?=29", -1, "?=29"},
        // A drop-down list can show nothing but its items.
        {"0x38", "5", "?=5", -1, ""},
        {"362", "A0", "?=-2", -1, ""},
    };
    // Classic codes are set by number and others by text, as each row's own road expects.
    for (const auto& c : cases) {
        const int code = ParamCodeNumber(QString::fromLatin1(c.code));
        if (IsClassicCode(code))
            link_.model.setClassic(static_cast<uint8_t>(code), c.value);
        else
            link_.model.setExtended(code, c.value);
        ParamEditorState editor;
        ASSERT_TRUE(SelectParamRow(&table_.row(index(c.code)), editor));
        int read = 0;
        {
            // The port is taken for each read on its own and released before the checks.
            PortBusyGuard line;
            ASSERT_TRUE(line.owns());
            read = ReadParamRow(1, table_, index(c.code), editor);
        }
        EXPECT_EQ(read, 1) << c.code << " " << c.value;
        EXPECT_EQ(shown(c.code), QString::fromUtf8(c.shown)) << c.code << " " << c.value;
        EXPECT_EQ(editor.itemIndex, c.item) << c.code << " " << c.value;
        EXPECT_EQ(editor.text, QString::fromUtf8(c.editor)) << c.code << " " << c.value;
    }
}

TEST_F(ParamRead, TheVolumeCodesTakeTheRoadTheDeviceSpeaks)
{
    const HeldLine line;
    // Format 2 divides a classic volume by 100, so 1250 shows as "12,5". The text answer "A57" is
    // shown as "57".
    SetDisplayFormatIndex(2);
    link_.model.setClassic(0x39, "1250");
    link_.model.setExtended(0x39, "A57");
    ParamEditorState editor;

    DeviceProtocolState = kProtocolText;
    EXPECT_EQ(ReadParamRow(1, table_, index("0x39"), editor), 1);
    EXPECT_EQ(shown("0x39"), QStringLiteral("57"));
    auto requests = link_.requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.back().command, 'L');

    // The same row over a device known to speak only classic goes through 'N', as a second
    // request.
    DeviceProtocolState = kProtocolClassicOnly;
    EXPECT_EQ(ReadParamRow(1, table_, index("0x39"), editor), 1);
    EXPECT_EQ(shown("0x39"), QStringLiteral("12,5"));
    requests = link_.requests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests.back().command, 'N');
}

TEST_F(ParamRead, ListModeAppendsOnlyWhatWasReadAndNeverThrows)
{
    const HeldLine line;
    DeviceProtocolState = kProtocolText;
    QStringList list;
    // "A1A2" gives "1 2" and "A1C20" gives "1E20". A silent row returns 16 and a malformed one 0,
    // and neither adds to the list.
    link_.model.setExtended(29, "A1A2");  // two values for a list code
    link_.model.setExtended(362, "A1C20");
    link_.model.setClassic(0x4B, "1");
    EXPECT_EQ(ReadParamRow(1, table_.row(index("29")), list), 1);
    EXPECT_EQ(ReadParamRow(1, table_.row(index("362")), list), 1);
    fault(0x33, Misbehaviour::Silent);
    EXPECT_EQ(ReadParamRow(1, table_.row(index("0x33")), list), 16);
    fault(354, Misbehaviour::Malformed);
    EXPECT_EQ(ReadParamRow(1, table_.row(index("354")), list), 0);
    // The calibration 0x4B row scales "1" to "0,0001", which matches the 0x4B conversion case
    // above.
    EXPECT_EQ(ReadParamRow(1, MakeParamRow(*CatalogEntry(526), 0, false), list), 1);  // 0x4B of the calibration list
    EXPECT_EQ(list, (QStringList{"1 2", "1E20", "0,0001"}));
    for (const ParamRow& row : table_.rows())
        EXPECT_TRUE(row.ReadValue().isEmpty()) << "the table is not touched";
}

TEST_F(ParamRead, ReadAllFillsEveryRowAndGoesOnPastFailedRows)
{
    link_.model.setClassic(0x35, "12");
    link_.model.setClassic(0x3E, "210");
    link_.model.setExtended(29, "A3");
    link_.model.setExtended(560, "A31");
    link_.model.setExtended(714, "A52");
    link_.model.setExtended(26, "A125D1");
    // Every faulted row ends as the failed text while the run goes on. A bad checksum also raises
    // the warning window.
    fault(0x36, Misbehaviour::BadChecksum);  // "---" after the warning
    fault(348, Misbehaviour::Silent);        // an extended row that does not answer: "---"
    fault(354, Misbehaviour::Malformed);
    fault(0x45, Misbehaviour::Nak);          // not supported
    fault(0x47, Misbehaviour::Malformed);    // a broken reply
    // A "T9" refusal of 796 marks that row failed.
    link_.model.setExtendedReply(796, "T9");    // not supported: "---"

    // The timer counts event-loop turns during the run. RunLineExchange is passed as the runner
    // for the exchange.
    QTimer ticker;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(10);
    EXPECT_TRUE(ReadAllParams(1, table_, [](const std::function<void()>& fn) { return RunLineExchange(fn); }));
    ticker.stop();

    EXPECT_EQ(DeviceProtocolState.load(), kProtocolText) << "learned before the first row";
    EXPECT_EQ(shown("0x31"), QStringLiteral("1"));
    EXPECT_EQ(shown("0x32"), QStringLiteral("1-я сторона"));
    EXPECT_EQ(shown("0x35"), QStringLiteral("1,2"));
    EXPECT_EQ(shown("0x3E"), QStringLiteral("-10,000"));
    EXPECT_EQ(shown("0x39"), QStringLiteral("100")) << "by text while the device speaks it";
    EXPECT_EQ(shown("0x36"), kReadFailedText);
    EXPECT_EQ(shown("0x45"), kReadFailedText);
    EXPECT_EQ(shown("0x47"), kReadFailedText);
    EXPECT_EQ(shown("348"), kReadFailedText);
    EXPECT_EQ(shown("354"), kReadFailedText);
    EXPECT_EQ(shown("796"), kReadFailedText);
    EXPECT_EQ(shown("29"), QStringLiteral("Сумма, объем, цена"));
    EXPECT_EQ(shown("560"), QStringLiteral("Разрешающий сигнал 1"));
    EXPECT_EQ(shown("714"), QStringLiteral("5-2"));
    EXPECT_EQ(shown("26"), QStringLiteral("12.5"));
    EXPECT_EQ(shown("798"), QStringLiteral("включено"));
    EXPECT_FALSE(link_.ui->warnings.isEmpty()) << "the checksum mismatch raised the warning window";

    const std::vector<QString> steps = progress();
    // One progress step for each of the 86 rows. Step 43 of 86 is 50%, at index 42.
    ASSERT_EQ(steps.size(), 86u);
    EXPECT_EQ(steps.front(), QStringLiteral("Чтение параметров... 1%")) << "no time stamp";
    EXPECT_EQ(steps[42], QStringLiteral("Чтение параметров... 50%"));
    EXPECT_EQ(steps.back(), QStringLiteral("Чтение параметров... 100%"));
    EXPECT_EQ(status(), GetMessage(46));
    // At least one processEvents call for each of the 86 rows plus the probe.
    EXPECT_GE(link_.ui->processEventsCalls.load(), 87);
    EXPECT_GT(ticks, 10) << "the window kept serving its timers during the run";
}

TEST_F(ParamRead, ReadAllStopsAtTheFirstClassicRowThatDoesNotAnswer)
{
    // Every row is marked "old" first, so the checks can tell which rows the run changed.
    for (int i = 0; i < table_.count(); ++i)
        table_.setField(i, kFieldReadValue, QStringLiteral("old"));
    fault(0x36, Misbehaviour::Silent);
    // 0x36 is classic and silent, which ends the run with false and leaves every row as it was,
    // including those read before it.
    EXPECT_FALSE(ReadAllParams(1, table_));
    for (const ParamRow& row : table_.rows())
        EXPECT_EQ(row.ReadValue(), QStringLiteral("old")) << "the table keeps its values";
    EXPECT_EQ(status(), GetMessage(16));
    // One progress step for each row before 0x36, so the count equals 0x36's index.
    EXPECT_EQ(progress().size(), static_cast<size_t>(index("0x36"))) << "no progress for the row that stopped it";

    // A device that is silent altogether ends in the protocol probe.
    link_.ui->clear();
    link_.emu.clearLog();
    // The protocol is set back to unknown so the probe runs again, and every code is silenced, so
    // the run stops at the probe.
    DeviceProtocolState = kProtocolUnknown;
    for (int code = 0; code < 1000; ++code)
        fault(code, Misbehaviour::Silent);
    EXPECT_FALSE(ReadAllParams(1, table_));
    EXPECT_EQ(link_.requests(1).size(), 1u) << "the probe, no row";
    EXPECT_EQ(status(), GetMessage(16));
    EXPECT_TRUE(progress().empty());
}

TEST_F(ParamRead, ReadAllWithADeviceWithoutTheTextProtocol)
{
    link_.model.setTextProtocol(false);
    // "0907" under format 1 divides by 10 to give "90,7".
    link_.model.setClassic(0x39, "0907");
    SetDisplayFormatIndex(1);
    EXPECT_TRUE(ReadAllParams(1, table_));
    EXPECT_EQ(DeviceProtocolState.load(), kProtocolClassicOnly);
    for (const ParamRow& row : table_.rows()) {
        if (IsClassicCode(row.codeNumber()))
            EXPECT_NE(row.ReadValue(), kReadFailedText) << row.Code().toStdString();
        else
            EXPECT_EQ(row.ReadValue(), kReadFailedText) << row.Code().toStdString();
    }
    EXPECT_EQ(shown("0x39"), QStringLiteral("90,7")) << "by the classic road with the format's decimals";
    EXPECT_EQ(status(), GetMessage(46));

    // Nothing supported at all.
    for (const ParamRow& row : table_.rows())
        if (IsClassicCode(row.codeNumber()))
            fault(row.codeNumber(), Misbehaviour::Nak);
    EXPECT_TRUE(ReadAllParams(1, table_));
    EXPECT_EQ(status(), GetMessage(41));
}

// The line lost in the middle of "Считать все": between two rows, by a hang-up of the device's
// end or the program's port closed, or by a hang-up while the program waits for a row's reply.
// The row it meets goes by either road.
struct ReadAllLoss {
    // The way the line is lost.
    LineLoss how;
    const char* lostAt;  // the row that meets the loss
    bool duringRead;     // the device's end goes away instead of answering that row
};

// gtest calls this to print the parameter in test names and failure messages.
void PrintTo(const ReadAllLoss& c, std::ostream* os)
{
    *os << LineLossName(c.how) << (c.duringRead ? " during the read of " : " before ") << c.lostAt;
}

class ParamReadLineLoss : public ParamRead, public ::testing::WithParamInterface<ReadAllLoss> {};

TEST_P(ParamReadLineLoss, EndsTheRunAndKeepsWhatTheRowsNotReadShowed)
{
    const ReadAllLoss c = GetParam();
    // The protocol is already known, so no probe is sent and the n-th request reads row n-1.
    DeviceProtocolState = kProtocolText;
    for (int i = 0; i < table_.count(); ++i)
        table_.setField(i, kFieldReadValue, QStringLiteral("old"));
    const int lostAt = index(c.lostAt);
    // Needs at least one row before the loss, so both the read and the kept counts are tested.
    ASSERT_GT(lostAt, 0);
    int steps = 0;
    if (c.duringRead) {
        // Rows 0 to lostAt-1 make lostAt requests, so request lostAt+1 is the read of the lost row
        // itself.
        HangUpAtRequest(link_.emu, lostAt + 1);
    } else {
        // The lostAt-th progress message comes after row lostAt-1 has been read, so the line goes
        // away before the lost row is asked.
        link_.ui->onStatus = [&](const QString& text) {
            if (text.startsWith(GetMessage(99)) && ++steps == lostAt)
                LoseLine(c.how, link_.emu);
        };
    }

    EXPECT_FALSE(ReadAllParams(1, table_, [](const std::function<void()>& fn) { return RunLineExchange(fn); }));
    link_.ui->onStatus = nullptr;

    int readBefore = 0;  // rows before the loss that show what was read
    int kept = 0;        // rows from the loss on that show what they showed
    int wiped = 0;       // rows that show "---"
    for (int i = 0; i < table_.count(); ++i) {
        const QString shown = table_.row(i).ReadValue();
        // Adds one for each row that shows the failed text: the loss must never mark a row failed.
        wiped += shown == kReadFailedText;
        if (i < lostAt)
            readBefore += shown != QStringLiteral("old") && shown != kReadFailedText;
        else
            kept += shown == QStringLiteral("old");
    }
    EXPECT_EQ(wiped, 0);
    EXPECT_EQ(readBefore, lostAt);
    EXPECT_EQ(kept, table_.count() - lostAt);
    EXPECT_EQ(progress().size(), static_cast<size_t>(lostAt)) << "no progress after the loss";
    // Message 23 ends the run, and neither completion message, 46 or 41, may appear.
    EXPECT_EQ(status().toStdString(), GetMessage(23).toStdString());
    for (const auto& p : link_.ui->panels)
        EXPECT_FALSE(p.text.endsWith(GetMessage(46)) || p.text.endsWith(GetMessage(41))) << p.text.toStdString();
    // The rows read before the loss, plus the lost row's request when the line went during its
    // read.
    EXPECT_EQ(link_.emu.requests().size(), static_cast<size_t>(lostAt + (c.duringRead ? 1 : 0)))
        << "nothing asked after the loss";
}

// 0x3B is a classic row and 26 is the first extended row; each loss is tried before a row is
// asked, and a hang-up also during its read.
INSTANTIATE_TEST_SUITE_P(, ParamReadLineLoss,
                         ::testing::Values(ReadAllLoss{LineLoss::HangUp, "0x3B", false},
                                           ReadAllLoss{LineLoss::PortClosed, "0x3B", false},
                                           ReadAllLoss{LineLoss::HangUp, "26", false},
                                           ReadAllLoss{LineLoss::PortClosed, "26", false},
                                           ReadAllLoss{LineLoss::HangUp, "0x3B", true},
                                           ReadAllLoss{LineLoss::HangUp, "26", true}));

TEST_F(ParamRead, AMissingEchoIsAWriteErrorOfItsRowNotALostLine)
{
    // Echo suppression with no echo coming back: every write counts as failed (23), as a short
    // echo does, while the line itself stays; the run goes on to the last row.
    DeviceProtocolState = kProtocolText;
    std::vector<ParamRow> rows;
    for (const char* code : {"0x31", "0x37", "26", "348"})
        rows.push_back(table_.row(index(code)));
    // The table is cut to two classic and two extended rows, all silent.
    table_.setRows(rows);
    for (const ParamRow& row : rows)
        fault(row.codeNumber(), Misbehaviour::Silent);
    DevicePortHandle.setTimeouts({30, 0, 50, 0, 1000});
    EchoSuppression = true;
    const bool ran = ReadAllParams(1, table_);
    // The global flag is turned off right after the run, before any check, so later tests start
    // without it.
    EchoSuppression = false;
    EXPECT_TRUE(ran);
    EXPECT_EQ(link_.requests(4).size(), 4u) << "every row was asked";
    for (const ParamRow& row : table_.rows())
        EXPECT_EQ(row.ReadValue(), kReadFailedText) << row.Code().toStdString();
    // One progress step for each of the four rows, and message 41 at the end.
    EXPECT_EQ(progress().size(), 4u);
    EXPECT_EQ(status(), GetMessage(41));
}

}  // namespace
