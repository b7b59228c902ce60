/*
 * Builds the parameter table from catalog entries, serves it to views as a Qt table model, keeps
 * the value-editor state in step with the selected row, and reads parameter values from the
 * device. Each row keeps its data as text fields addressed by position, and the model's column
 * list maps each column to one of those positions. A read goes through ReadParamFromDevice, which
 * picks the text or binary exchange and turns the reply into display text with ConvertReadValue.
 * ApplyParamRead then stores one row's result and rebuilds the editor, while ReadAllParams
 * collects every row's text in order and writes the whole read column in one setFieldOfRows call.
 * The line-holding variants identify the device with EnsureDevice before any read.
 */
#include "workbench/params/paramtable.h"

#include "workbench/params/paramhelp.h"

#include <algorithm>

#include <QTextDocument>

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/linkui.h"
#include "link/messages.h"
#include "link/textprotocol.h"
#include "link/volumeformat.h"

bool LoadParamHelpDocument(int code, QTextDocument* doc)
{
    // The help key is the code number followed by "RU", so code 29 looks up "29RU".
    return LoadHelpRtf(doc, QString::number(code) + QStringLiteral("RU"));
}

// This is a replaceable hook. FillHelpPanel calls it only when it is set, so a caller can swap it
// or clear it.
std::function<bool(int code, QTextDocument* doc)> ParamHelpLoader = LoadParamHelpDocument;

namespace {

constexpr int kProgressPanel = 4;
constexpr int kMsgReadingParams = 99;  // "Чтение параметров"
constexpr int kMsgParamsRead = 46;     // "Параметры считаны"

const QString kSensorOff = QStringLiteral("Датчик отключен");
const QString kEnablingSignal = QStringLiteral("Разрешающий сигнал ");

// These are classic codes whose binary value is an index into the row's item list (see the
// non-text path of ConvertReadValue).
bool IsClassicListCode(int code)
{
    switch (code) {
    case 0x32: case 0x33: case 0x36: case 0x38: case 0x3C: case 0x45: case 0x47:
    case 0x49: case 0x4E: case 0x50: case 0x55: case 0x56: case 0x57:
        return true;
    default:
        return false;
    }
}

// These are extended codes whose text reply is a plain index into the row's items.
bool IsPlainExtendedListCode(int code)
{
    switch (code) {
    case 29: case 348: case 354: case 356: case 393: case 519: case 529: case 569: case 798:
        return true;
    default:
        return false;
    }
}

bool IsExtendedListCode(int code)
{
    // The three extra codes are lists too, but ConvertReadValue maps their reply to an item in its
    // own way for each.
    return IsPlainExtendedListCode(code) || code == 362 || code == 711 || code == 560;
}

// Decimals of the fixed scale factor of a classic code (v × 0.1 and so on); -1 for none.
int ScaleDecimals(int code)
{
    switch (code) {
    case 0x35: case 0x43: case 0x5D: return 1;
    case 0x40: case 0x4F: case 0x51: case 0x52: return 2;
    case 0x4B: return 4;
    default: return -1;
    }
}

// value / 10^decimals, exactly, in the shortest form: no trailing zeros, no bare separator.
QString ScaledText(uint64_t value, int decimals)
{
    // The value is scaled on its decimal digits instead of being divided, so no floating-point
    // rounding can creep in. For value 5 with 2 decimals, "5" is padded to "005", giving whole "0"
    // and fraction "05", so "0,05". For 1200 with 2 decimals, the fraction "00" is chopped to
    // nothing and the result is "12".
    QString s = QString::number(value);
    if (decimals <= 0)
        return s;
    // Padding to decimals + 1 digits leaves at least one digit before the comma.
    if (s.size() <= decimals)
        s = s.rightJustified(decimals + 1, QLatin1Char('0'));
    const QString whole = s.left(s.size() - decimals);
    QString fraction = s.mid(s.size() - decimals);
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    return fraction.isEmpty() ? whole : whole + QLatin1Char(',') + fraction;
}

// thousandths / 1000 with three decimals, negative when asked.
QString Fixed3(uint64_t thousandths, bool negative)
{
    // For example, 5 gives "0,005" and 12345 gives "12,345".
    const QString text = QString::number(thousandths / 1000) + QLatin1Char(',')
                         + QString::number(thousandths % 1000).rightJustified(3, QLatin1Char('0'));
    return negative ? QLatin1Char('-') + text : text;
}

// Temperatures above 200 degrees stand for 200 + the degrees below zero.
QString TemperatureText(uint64_t thousandths)
{
    constexpr uint64_t kOffset = 200000;
    // For example, 205500 gives "-5,500". Exactly 200000 is not above the offset and stays
    // "200,000".
    if (thousandths > kOffset)
        return Fixed3(thousandths - kOffset, true);
    return Fixed3(thousandths, false);
}

// The same for whole degrees, with three zero decimals.
QString WholeTemperatureText(uint64_t degrees)
{
    // For example, 203 gives "-3,000" and 200 gives "200,000".
    if (degrees > 200)
        return QLatin1Char('-') + QString::number(degrees - 200) + QStringLiteral(",000");
    return QString::number(degrees) + QStringLiteral(",000");
}

// The item at `position`, or "?=" and `shown` when there is none.
QString ItemText(const QStringList& items, bool inRange, qsizetype position, const QString& shown, int* itemIndex)
{
    // inRange lets the caller add its own bound check, such as one made on an unsigned value.
    // itemIndex is written only when an item is found.
    if (inRange && position >= 0 && position < items.size()) {
        if (itemIndex)
            *itemIndex = static_cast<int>(position);
        return items.at(position);
    }
    // For example, position 7 in a list of five items gives "?=7".
    return QStringLiteral("?=") + shown;
}

QString ItemText(const QStringList& items, int64_t position, int* itemIndex)
{
    return ItemText(items, true, static_cast<qsizetype>(position), QString::number(position), itemIndex);
}

// The position of `text` among `items`, letter case aside; -1 when it is none of them.
int IndexOfItem(const QStringList& items, const QString& text)
{
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

QString FirstPointToComma(QString text)
{
    // Only the first point becomes a comma, which is enough for catalog numbers that have a single
    // decimal point.
    const qsizetype p = text.indexOf(QLatin1Char('.'));
    if (p >= 0)
        text[p] = QLatin1Char(',');
    return text;
}

// The generated help of a row (without its help line).
QStringList GeneratedHelpLines(const ParamRow& row)
{
    // A list row yields a header, one "  - " line per item, a blank line and the default item. The
    // header is prepended after the items so it comes first.
    QStringList lines;
    if (row.isList()) {
        const QStringList items = SplitItems(row.Items());
        for (const QString& item : items)
            lines.append(QStringLiteral("  - ") + item);
        lines.append(QString());
        bool ok = false;
        int def = row.DefaultIndex().toInt(&ok);
        // If DefaultIndex is not a number or lies outside the items, the default line is left with
        // empty text.
        if (!ok)
            def = -1;
        const QString defaultText = def >= 0 && def < items.size() ? items.at(def) : QString();
        lines.append(QStringLiteral("Начальное значение: ") + defaultText);
        lines.prepend(QStringLiteral("Возможные значения:"));
    } else {
        lines.append(QStringLiteral("Количество разрядов: ") + row.Digits());
        lines.append(QStringLiteral("Дискретность: ") + row.Discreteness());
        if (!row.Min().isEmpty())
            lines.append(QStringLiteral("Минимальное значение: ") + row.Min());
        if (!row.Max().isEmpty())
            lines.append(QStringLiteral("Максимальное значение: ") + row.Max());
        if (!row.Default().isEmpty())
            lines.append(QStringLiteral("Начальное значение: ") + row.Default());
    }
    return lines;
}

}  // namespace

// ---- Rows and the table ---------------------------------------------------------------------

void ParamRow::setField(int pos, const QString& text)
{
    // Negative positions are ignored. The list grows with empty strings as needed, so setField(8)
    // on six fields first adds three empty ones.
    if (pos < 0)
        return;
    while (SubItems.size() <= pos)
        SubItems.append(QString());
    SubItems[pos] = text;
}

ParamRow MakeParamRow(const ParamCatalogEntry& entry, int index, bool decimalComma)
{
    auto number = [decimalComma](const QString& text) { return decimalComma ? FirstPointToComma(text) : text; };
    ParamRow row;
    // The caption is the 1-based position in the table. A "dx" prefix is stripped from the shown
    // code. The six common fields are code, name, two empty slots, read-only flag and kind.
    row.Caption = QString::number(index + 1);
    QString code = entry.Code;
    if (code.startsWith(QLatin1String("dx")))
        code.remove(0, 2);
    row.SubItems << code << entry.Name << QString() << QString() << entry.ReadOnly << entry.Kind;
    // "cb" rows get list fields and "ed" rows get numeric fields; any other kind keeps only the
    // six common fields. Only the numeric texts pass through the decimal-comma conversion.
    if (entry.Kind == QLatin1String("cb"))
        row.SubItems << entry.ListMode << entry.Items << number(entry.DefaultIndex);
    else if (entry.Kind == QLatin1String("ed"))
        row.SubItems << entry.Digits << number(entry.Discreteness) << number(entry.Min) << number(entry.Max)
                     << number(entry.Default);
    return row;
}

std::vector<ParamRow> CatalogRows(const std::vector<int>& ids, bool decimalComma)
{
    std::vector<ParamRow> rows;
    for (int id : ids) {
        const std::optional<ParamCatalogEntry> entry = CatalogEntry(id);
        // Ids without a catalog entry are skipped, and numbering uses rows.size(), so captions
        // stay consecutive. For example, ids {a, missing, b} give captions "1" and "2".
        if (!entry)
            continue;
        rows.push_back(MakeParamRow(*entry, static_cast<int>(rows.size()), decimalComma));
    }
    return rows;
}

// The main table shows numbers with a decimal comma.
std::vector<ParamRow> BuildParamRows() { return CatalogRows(MainTableIds(), true); }

ParamColumns ParamColumnSet(const ParamColumns& valueColumns)
{
    ParamColumns columns{{QStringLiteral("№"), kFieldCaption},
                         {QStringLiteral("Код"), kFieldCode},
                         {QStringLiteral("Параметр"), kFieldName}};
    columns.insert(columns.end(), valueColumns.begin(), valueColumns.end());
    return columns;
}

const ParamColumns& MainTableColumns()
{
    // The column set is built once, on first use, and shared by every default-constructed model.
    static const ParamColumns columns = ParamColumnSet(
        {{QStringLiteral("Чтение"), kFieldReadValue}, {QStringLiteral("Запись"), kFieldWriteValue}});
    return columns;
}

ParamTableModel::ParamTableModel(QObject* parent) : ParamTableModel(MainTableColumns(), parent) {}

ParamTableModel::ParamTableModel(ParamColumns columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns))
{
}

int ParamTableModel::rowCount(const QModelIndex& parent) const
{
    // The model is a flat table: any valid parent has no rows and no columns.
    return parent.isValid() ? 0 : count();
}

int ParamTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

namespace {
QVariant CentredWhenCode(int field)
{
    if (field == kFieldCode)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return QVariant();
}
}  // namespace

QVariant ParamTableModel::data(const QModelIndex& index, int role) const
{
    // Indexes outside the current rows or columns yield an empty QVariant instead of reaching
    // row().
    if (!index.isValid() || index.row() >= count() || index.column() >= columnCount())
        return QVariant();
    const ParamRow& r = row(index.row());
    const int field = columns_.at(static_cast<size_t>(index.column())).field;
    if (role == Qt::DisplayRole)
        return field == kFieldCaption ? r.Caption : r.field(field);
    if (role == Qt::TextAlignmentRole)
        return CentredWhenCode(field);
    return QVariant();
}

QVariant ParamTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QVariant();
    const ParamColumn& column = columns_.at(static_cast<size_t>(section));
    if (role == Qt::DisplayRole)
        return column.header;
    if (role == Qt::TextAlignmentRole)
        return CentredWhenCode(column.field);
    return QVariant();
}

void ParamTableModel::setRows(std::vector<ParamRow> rows)
{
    // A full reset makes attached views drop their indexes and read every row again.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ParamTableModel::rowsChanged(int first, int last)
{
    // A single dataChanged signal covers all columns of rows first through last.
    emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

void ParamTableModel::setField(int r, int pos, const QString& text)
{
    // Rows outside the table are ignored, and no signal is emitted for them.
    if (r < 0 || r >= count())
        return;
    rows_[static_cast<size_t>(r)].setField(pos, text);
    rowsChanged(r, r);
}

void ParamTableModel::setFieldOfRows(int pos, const QStringList& values)
{
    // Only the first min(rows, values) rows are written, and the rest keep their text. For
    // example, 10 rows and 4 values update rows 0 to 3. An empty list emits nothing.
    const int n = std::min(count(), static_cast<int>(values.size()));
    if (n == 0)
        return;
    for (int r = 0; r < n; ++r)
        rows_[static_cast<size_t>(r)].setField(pos, values.at(r));
    rowsChanged(0, n - 1);
}

void BuildParamTable(ParamTableModel& table)
{
    // Two resets: views see an empty table before the new catalog rows arrive.
    table.setRows({});
    table.setRows(BuildParamRows());
}

ValueColumnWidths FitValueColumns(int room, int readNeeds, int writeNeeds, int minimum)
{
    // Worked example: room 400, minimum 50, needs 120 and 90 give a share of max(100, 200) = 200.
    // Since 120 + 90 > 200, half is 100; read exceeds half but write does not, so the result is
    // {110, 90}.
    const int read = std::max(minimum, readNeeds);
    const int write = std::max(minimum, writeNeeds);
    // The value columns together never take more than "Параметр" keeps.
    const int share = std::max(2 * minimum, room - room / 2);
    if (read + write <= share)
        return {read, write};
    const int half = share / 2;
    if (read <= half)
        return {read, share - read};
    if (write <= half)
        return {share - write, write};
    return {half, share - half};
}

// ---- The editor and the help -----------------------------------------------------------------

void ParamEditorState::selectItem(int index)
{
    // An index outside the items clears both the selection and the text.
    itemIndex = index >= 0 && index < items.size() ? index : -1;
    text = itemIndex >= 0 ? items.at(itemIndex) : QString();
}

void ParamEditorState::setText(const QString& value)
{
    // In list style the text must name an item, compared without regard to letter case, and
    // unknown text clears it. Free text is kept as given, and itemIndex takes a case-sensitive
    // match or -1.
    if (listStyle) {
        selectItem(IndexOfItem(items, value));
        return;
    }
    text = value;
    itemIndex = static_cast<int>(items.indexOf(value));
}

void ParamEditorState::emptyAndDisable()
{
    listStyle = false;
    itemIndex = -1;
    text.clear();
    editorEnabled = toTableEnabled = writeEnabled = false;
}

void ParamEditorState::applyEnablingRule(const ParamRow& row)
{
    // The editor and both buttons are on unless the row is read-only ("1") or its last read
    // failed.
    const bool on = row.ReadOnly() != QLatin1String("1") && row.ReadValue() != kReadFailedText;
    editorEnabled = toTableEnabled = writeEnabled = on;
}

void SetUpEditorForRow(const ParamRow& row, ParamEditorState& editor)
{
    if (row.isList()) {
        // ListMode "0" gives a free-text box that still holds the row's items.
        editor.listStyle = row.ListMode() != QLatin1String("0");
        editor.items = SplitItems(row.Items());
        // The read value is matched to an item without regard to case. The failure text or an
        // unknown value leaves nothing selected.
        editor.selectItem(IndexOfItem(editor.items, row.ReadValue()));
        return;
    }
    editor.listStyle = false;
    // Items of a list row selected before would otherwise linger in the free-text box.
    editor.items.clear();
    editor.itemIndex = -1;
    editor.text = row.ReadValue() == kReadFailedText ? QString() : row.ReadValue();
}

std::optional<ParamHelp> SelectParamRow(const ParamRow* row, ParamEditorState& editor)
{
    // Both labels are cleared on every selection. Label2 marks a failed read, and Label3 marks a
    // read-only row whose read succeeded.
    editor.label2Visible = false;
    editor.label3Visible = false;
    if (!row) {
        editor.listStyle = false;
        editor.items.clear();
        editor.itemIndex = -1;
        editor.text.clear();
        editor.editorEnabled = false;
        return std::nullopt;
    }
    // The enabling rule runs before SetUpEditorForRow, which changes only the box contents and
    // leaves the enabled flags alone.
    const bool failed = row->ReadValue() == kReadFailedText;
    editor.applyEnablingRule(*row);
    if (row->ReadOnly() == QLatin1String("1"))
        (failed ? editor.label2Visible : editor.label3Visible) = true;
    else if (failed)
        editor.label2Visible = true;
    SetUpEditorForRow(*row, editor);

    ParamHelp help;
    help.code = row->codeNumber();
    help.suffix = ParamHelpSuffix(row->Code());
    help.lines = GeneratedHelpLines(*row);
    // The help line from ParamHelpLine, when there is one, comes first, followed by a newline,
    // ahead of the generated lines.
    if (const std::optional<QString> line = ParamHelpLine(ParamHelpKey(row->Code())))
        help.lines.prepend(*line + QLatin1Char('\n'));
    return help;
}

bool FillHelpPanel(QTextDocument* doc, const ParamHelp& help)
{
    if (!doc)
        return false;
    // The loader is tried only for a non-negative code. If it fails, the panel falls back to plain
    // generated text, and false tells the caller no loaded document was shown.
    if (ParamHelpLoader && help.code >= 0 && ParamHelpLoader(help.code, doc))
        return true;
    doc->setPlainText(help.text());
    return false;
}

// ---- Reading -----------------------------------------------------------------------------------

bool ReadsByText(int code)
{
    // Non-classic codes are always read as text. Classic codes are read as text only while the
    // protocol is text and the code has a volume format.
    return !IsClassicCode(code) || (DeviceProtocolState.load() == kProtocolText && IsVolumeFormatCode(code));
}

QString ConvertReadValue(int code, const ParamRow& row, bool textRoad, uint64_t value, const QString& text,
                         int* itemIndex)
{
    if (itemIndex)
        *itemIndex = -1;
    if (textRoad) {
        if (IsExtendedListCode(code)) {
            bool ok = false;
            const int v = text.toInt(&ok);
            if (!ok)
                return text;  // several values, or none that is a whole number: shown as read
            const QStringList items = SplitItems(row.Items());
            // Code 362 is offset by two, so a reply of 2 gives item 0. For 711, any value above 1
            // gives item 1. For 560, a value past the list and above 30 becomes an enabling
            // signal: 33 gives "Разрешающий сигнал 3".
            if (code == 362)
                return ItemText(items, int64_t(v) - 2, itemIndex);
            if (code == 711)
                return ItemText(items, v > 1 ? 1 : v, itemIndex);
            if (code == 560 && v >= items.size() && v > 30)
                return kEnablingSignal + QString::number(v - 30);
            return ItemText(items, v, itemIndex);
        }
        // A two-character reply for codes 714 to 717 is split by a hyphen, so "AB" becomes "A-B".
        if (code >= 714 && code <= 717 && text.size() == 2)
            return text.at(0) + QLatin1Char('-') + text.at(1);
        return text;
    }

    if (IsClassicListCode(code)) {
        const QStringList items = SplitItems(row.Items());
        // The value is bounded while still unsigned, so a huge value cannot wrap into range when
        // narrowed to qsizetype.
        return ItemText(items, value < uint64_t(items.size()), static_cast<qsizetype>(value), QString::number(value),
                        itemIndex);
    }
    if (const int decimals = ScaleDecimals(code); decimals >= 0)
        return ScaledText(value, decimals);
    switch (code) {
    case 0x3D:
        // Only code 0x3D turns 200 into the sensor-off text; 0x3E shows 200 as "200,000".
        if (value == 200)
            return kSensorOff;
        return WholeTemperatureText(value);
    case 0x3E:
        return WholeTemperatureText(value);
    case 0x53:
    case 0x54:
        // The sensor-off value here is in thousandths, so it is 200000 rather than 200.
        if (value == 200000)
            return kSensorOff;
        return TemperatureText(value);
    default:
        break;
    }
    // Volume-format codes are shown through FormatDigitsToText; any remaining code is shown as a
    // plain number.
    if (IsVolumeFormatCode(code))
        return FormatDigitsToText(QString::number(value));
    return QString::number(value);
}

ParamReadOutcome ReadParamFromDevice(int addr, const ParamRow& row)
{
    ParamReadOutcome out;
    PurgePort();
    const int code = row.codeNumber();
    if (code < 0) {
        out.status = kResultBadFormat;  // a row code that is no number
        return out;
    }
    if (ReadsByText(code)) {
        QString text;
        int err = 0;
        const bool read = ReadParamText(addr, code, text, err, &out.deviceCode);
        // A false return with an error code keeps that code. A false return without one counts as
        // kResultBadReply.
        out.status = read || err != kResultOk ? err : kResultBadReply;
        if (out.status != kResultOk)
            return out;
        out.ok = true;
        // A reply containing a point or an 'E' is shown exactly as read and skips conversion.
        if (text.contains(QLatin1Char('.')) || text.contains(QLatin1Char('E')))
            out.text = text;
        else
            out.text = ConvertReadValue(code, row, true, 0, text, &out.itemIndex);
        return out;
    }
    uint64_t value = 0;
    uint8_t digits = 0;
    out.status = ReadParamBin(addr, static_cast<uint8_t>(code), value, digits, true);
    // For the binary exchange, success is kResultRead, not kResultOk.
    if (out.status != kResultRead)
        return out;
    out.ok = true;
    out.text = ConvertReadValue(code, row, false, value, QString(), &out.itemIndex);
    return out;
}

namespace {
int ReadResult(const ParamReadOutcome& read)
{
    // The result is 1 for a successful read and kResultNoAnswer for no reply; every other failure
    // gives 0.
    if (read.ok)
        return 1;
    return read.status == kResultNoAnswer ? kResultNoAnswer : 0;
}
}  // namespace

int ReadParamRow(int addr, const ParamRow& row, QStringList& list)
{
    const ParamReadOutcome read = ReadParamFromDevice(addr, row);
    // A failed read appends nothing to list.
    if (read.ok)
        list.append(read.text);
    return ReadResult(read);
}

int ApplyParamRead(const ParamReadOutcome& read, ParamTableModel& table, int index, ParamEditorState& editor)
{
    if (index < 0 || index >= table.count())
        return ReadResult(read);
    if (!read.ok) {
        // A failure is reported, the row is marked with kReadFailedText, and the editor is emptied
        // and disabled.
        ShowTextResult(read.status, read.deviceCode);
        table.setField(index, kFieldReadValue, kReadFailedText);
        editor.emptyAndDisable();
        return ReadResult(read);
    }
    table.setField(index, kFieldReadValue, read.text);
    const ParamRow& row = table.row(index);
    // A read after a failed one gives the row its own editor back.
    SetUpEditorForRow(row, editor);
    // An item index from the converter takes precedence over the text match made in
    // SetUpEditorForRow.
    if (read.itemIndex >= 0)
        editor.selectItem(read.itemIndex);
    else if (row.isList() && !editor.listStyle)
        // The free-text box shows what was read, an item of its list or not.
        editor.text = read.text;
    // The enabling rule runs again here because emptyAndDisable may have turned everything off on
    // an earlier failed read.
    editor.applyEnablingRule(row);
    return 1;
}

int ReadParamRow(int addr, ParamTableModel& table, int index, ParamEditorState& editor)
{
    if (index < 0 || index >= table.count())
        return 0;
    return ApplyParamRead(ReadParamFromDevice(addr, table.row(index)), table, index, editor);
}

bool EnsureDeviceHoldingLine(int addr)
{
    // Once the device protocol is known, no line is taken. Otherwise the line is held for
    // EnsureDevice, and the function returns false if the line cannot be taken.
    if (DeviceProtocolState.load() != kProtocolUnknown)
        return true;
    CommandLineHold line;
    return line && EnsureDevice(addr, false);
}

int ReadParamRowHoldingLine(int addr, ParamTableModel& table, int index, ParamEditorState& editor)
{
    if (index < 0 || index >= table.count())
        return 0;
    // The row is copied before the line is held. The table and editor are updated only after the
    // hold ends.
    const ParamRow row = table.row(index);
    bool known = false;
    ParamReadOutcome read;
    {
        CommandLineHold line;
        if (!line)
            return 0;
        known = EnsureDevice(addr, false);
        if (known)
            read = ReadParamFromDevice(addr, row);
    }
    if (!known)
        return 0;
    return ApplyParamRead(read, table, index, editor);
}

int ProgressPercent(int done, int total)
{
    if (total <= 0)
        return 0;
    // done * 100 is computed in long long so it cannot overflow int. Ties round to even: 1 of 8
    // gives 12 and 3 of 8 gives 38, while 2 of 3 gives 67. A total of zero or less gives 0.
    const long long num = static_cast<long long>(done) * 100;
    long long q = num / total;
    const long long twiceRest = 2 * (num % total);
    if (twiceRest > total || (twiceRest == total && (q % 2) != 0))
        ++q;
    return static_cast<int>(q);
}

QString ReadProgressText(int done, int total)
{
    return GetMessage(kMsgReadingParams) + QStringLiteral("... ") + QString::number(ProgressPercent(done, total))
           + QLatin1Char('%');
}

bool ReadAllParams(int addr, ParamTableModel& table, const ExchangeRunner& run)
{
    // The exchange uses the given runner when there is one and RunHoldingLine otherwise. A false
    // return means the exchange did not run.
    auto exchange = [&run](const std::function<void()>& fn) { return run ? run(fn) : RunHoldingLine(fn); };
    LinkUiSide().ProcessEvents();
    bool known = false;
    // The device must be identified before any row is read; otherwise nothing in the table
    // changes.
    if (!exchange([&] { known = EnsureDevice(addr, false); }) || !known)
        return false;

    bool anyRead = false;
    QStringList list;
    const int total = table.count();
    for (int i = 0; i < total; ++i) {
        const ParamRow row = table.row(i);  // a copy: the exchange may run on another thread
        ParamReadOutcome read;
        bool lost = false;
        if (!exchange([&] {
                const LineLossWatch watch;
                read = ReadParamFromDevice(addr, row);
                lost = watch.lost();
            })) {
            // Stopped before this row (the program closes): the rows read so far take their values.
            table.setFieldOfRows(kFieldReadValue, list);
            return false;
        }
        if (lost) {
            // The port closed or the line hung up: every later row would fail alike and show
            // "---". The rows read so far take their values (this one too when its reply came
            // whole before the line went); the rest keep theirs.
            if (read.ok)
                list.append(read.text);
            table.setFieldOfRows(kFieldReadValue, list);
            ShowStatusMessage(kResultWriteError);
            return false;
        }
        if (read.ok) {
            list.append(read.text);
            anyRead = true;
        } else if (read.status == kResultNoAnswer && IsClassicCode(row.codeNumber())) {
            ShowStatusMessage(kResultNoAnswer);
            return false;
        } else {
            list.append(kReadFailedText);
        }
        // The progress panel is updated after each row, and events are processed so the window
        // stays responsive.
        LinkUiSide().SetStatusPanel(kProgressPanel, ReadProgressText(i + 1, total));
        LinkUiSide().ProcessEvents();
    }
    // The values reach the table only at the end, in one change covering every row.
    table.setFieldOfRows(kFieldReadValue, list);
    ShowStatusMessage(anyRead ? kMsgParamsRead : kResultParamsUnsupported);
    return true;
}

bool IsWordBufferEmpty(const uint8_t* buffer)
{
    // A null buffer counts as empty. Otherwise the first kSupportedBitmapSize bytes are checked,
    // and all must be zero.
    if (!buffer)
        return true;
    return std::all_of(buffer, buffer + kSupportedBitmapSize, [](uint8_t b) { return b == 0; });
}
