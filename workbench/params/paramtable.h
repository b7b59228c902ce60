#pragma once
// The parameter table of the "Параметры" page: one row per catalogue entry with the value last
// read from the device and the value to write; reading one row or all of them with the per-code
// conversions of the device's values into display text; the value editor and the help panel
// that follow the selected row. Everything here works without a window: the page mirrors the
// table model and the editor state onto its controls.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include "workbench/params/paramcatalog.h"

class QTextDocument;

// Positions of a row's fields (its sub-items). The kind fields share positions 6 to 8.
enum ParamField : int {
    kFieldCaption = -1,    // not a sub-item: the row number a column shows
    kFieldCode = 0,        // "0x31", or the extended number without its "dx" ("29")
    kFieldName = 1,
    kFieldReadValue = 2,   // "" until read, "---" after a failed read
    kFieldWriteValue = 3,
    kFieldReadOnly = 4,    // "1" / "0"
    kFieldKind = 5,        // "ed" / "cb"
    kFieldDigits = 6,      // "ed"
    kFieldDiscreteness = 7,
    kFieldMin = 8,
    kFieldMax = 9,
    kFieldDefault = 10,
    kFieldListMode = 6,    // "cb"
    kFieldItems = 7,
    kFieldDefaultIndex = 8,
};

// The read value of a row whose last read failed.
inline const QString kReadFailedText = QStringLiteral("---");

// One row of the table, all of it text.
struct ParamRow {
    QString Caption;       // the row number from 1
    QStringList SubItems;  // by the positions above

    QString field(int pos) const { return pos >= 0 && pos < SubItems.size() ? SubItems.at(pos) : QString(); }
    void setField(int pos, const QString& text);

    QString Code() const { return field(kFieldCode); }
    QString Name() const { return field(kFieldName); }
    QString ReadValue() const { return field(kFieldReadValue); }
    QString WriteValue() const { return field(kFieldWriteValue); }
    QString ReadOnly() const { return field(kFieldReadOnly); }
    QString Kind() const { return field(kFieldKind); }
    QString Digits() const { return field(kFieldDigits); }
    QString Discreteness() const { return field(kFieldDiscreteness); }
    QString Min() const { return field(kFieldMin); }
    QString Max() const { return field(kFieldMax); }
    QString Default() const { return field(kFieldDefault); }
    QString ListMode() const { return field(kFieldListMode); }
    QString Items() const { return field(kFieldItems); }
    QString DefaultIndex() const { return field(kFieldDefaultIndex); }

    bool isList() const { return Kind() == QLatin1String("cb"); }
    // The code as a number (-1 when it is none).
    int codeNumber() const { return ParamCodeNumber(Code()); }
};

// A row from a catalogue entry: caption `index` + 1, the code without "dx", name, empty read and
// write values, read-only flag, kind and the kind's fields. With `decimalComma` the first "." of
// the step, bounds and default ("ed") or of the default index ("cb") becomes ",", as the table
// shows numbers; the calibration list keeps the catalogue's text.
ParamRow MakeParamRow(const ParamCatalogEntry& entry, int index, bool decimalComma);
// The rows of the catalogue entries `ids`, in that order, numbered from 1; a missing entry is
// skipped.
std::vector<ParamRow> CatalogRows(const std::vector<int>& ids, bool decimalComma);
// The rows of the main table, in id order (86 with the full catalogue).
std::vector<ParamRow> BuildParamRows();

// One column of a list of parameter rows: its header and the field of the row it shows.
struct ParamColumn {
    QString header;
    int field = kFieldCaption;
};
using ParamColumns = std::vector<ParamColumn>;

// "№" (the caption), "Код" and "Параметр", the columns every list of parameter rows begins
// with, followed by `valueColumns`.
ParamColumns ParamColumnSet(const ParamColumns& valueColumns);
// The main table's: then "Чтение" and "Запись".
const ParamColumns& MainTableColumns();

// Parameter rows as a list view shows them, in a column set; "Код" is centred. By default
// the main table's columns.
class ParamTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The first three are every set's; "Чтение" and "Запись" are the main table's.
    enum Column { kColNumber, kColCode, kColName, kColRead, kColWrite, kColumnCount };

    explicit ParamTableModel(QObject* parent = nullptr);
    explicit ParamTableModel(ParamColumns columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const ParamColumns& columns() const { return columns_; }
    int count() const { return static_cast<int>(rows_.size()); }
    const ParamRow& row(int i) const { return rows_.at(static_cast<size_t>(i)); }
    const std::vector<ParamRow>& rows() const { return rows_; }

    // Replaces every row.
    void setRows(std::vector<ParamRow> rows);
    // One field of one row.
    void setField(int row, int pos, const QString& text);
    // Field `pos` of rows 0 to values.size() - 1, in one update.
    void setFieldOfRows(int pos, const QStringList& values);

private:
    void rowsChanged(int first, int last);

    ParamColumns columns_;
    std::vector<ParamRow> rows_;
};

// BuildParamTable: the table filled from the catalogue.
void BuildParamTable(ParamTableModel& table);

// The widths of the "Чтение" and "Запись" columns out of `room`, the width the three columns
// "Параметр", "Чтение" and "Запись" share. Each is at least `minimum`; each widens towards
// what its longest text needs (`readNeeds`, `writeNeeds`) as far as "Параметр" keeps half of
// the room, the narrower need being met first; "Параметр" takes what is left.
struct ValueColumnWidths {
    int read = 0;
    int write = 0;
    bool operator==(const ValueColumnWidths& o) const { return read == o.read && write == o.write; }
};
ValueColumnWidths FitValueColumns(int room, int readNeeds, int writeNeeds, int minimum);

// ---- The value editor (cbParam, "Внести в таблицу", "Записать", the two labels) as data.
struct ParamEditorState {
    bool listStyle = false;  // a drop-down list to pick from; else a free-text box
    QStringList items;
    int itemIndex = -1;      // the chosen item, -1 for none
    QString text;            // what the box shows
    bool editorEnabled = false;
    bool toTableEnabled = false;
    bool writeEnabled = false;
    bool label2Visible = false;  // "Параметр не поддерживается устройством "
    bool label3Visible = false;  // "Параметр только для чтения"

    // The item at `index` (none when out of range).
    void selectItem(int index);
    // A text put into the box: the free-text box shows it; the list shows the item of that text
    // (letter case aside), or nothing.
    void setText(const QString& value);
    // Free text, empty, everything off (the row's read failed).
    void emptyAndDisable();
    // The editor and both buttons on for a writable row whose value is known, else off.
    void applyEnablingRule(const ParamRow& row);
};

// The help the panel shows for a row when it has no document of its own.
struct ParamHelp {
    int code = -1;          // the parameter's number, whose document is looked for
    QString suffix;         // "50RU"
    QStringList lines;      // the generated help, one entry per line
    QString text() const { return lines.join(QLatin1Char('\n')); }
};

// ListView2SelectItem: sets the editor up for `row` (null: no selection) and composes its help.
// None when no row is selected: the help panel keeps what it shows.
std::optional<ParamHelp> SelectParamRow(const ParamRow* row, ParamEditorState& editor);
// The editor's style, items and value for `row`, without the enabling and the labels.
void SetUpEditorForRow(const ParamRow& row, ParamEditorState& editor);

// The help document of a parameter: loads the document of parameter `code` into `doc` and says
// whether it did (false: no document, or an empty one). Empty: no documents at all. By default
// the documents compiled into the program (LoadParamHelpDocument).
extern std::function<bool(int code, QTextDocument* doc)> ParamHelpLoader;
bool LoadParamHelpDocument(int code, QTextDocument* doc);
// Fills `doc` with the parameter's document when ParamHelpLoader has one, else with the
// generated help. True when the document was shown.
bool FillHelpPanel(QTextDocument* doc, const ParamHelp& help);

// ---- Reading.

// The display text of value `value` (classic road) or text `text` (text road) read for
// parameter `code` of `row`; `itemIndex` receives the item position when the value names one of
// the row's items (else -1). The text road's text is expected without "." and "E" (a text
// holding them is shown as it stands before any conversion).
QString ConvertReadValue(int code, const ParamRow& row, bool textRoad, uint64_t value, const QString& text,
                         int* itemIndex = nullptr);
// The text protocol serves every code outside 0x30..0x8B, and the volume codes while the device
// speaks it.
bool ReadsByText(int code);

// One read of a row's parameter and its display text. Shows only what the command functions
// show themselves; never throws.
struct ParamReadOutcome {
    bool ok = false;
    int status = 0;       // 48 (classic) or 0 (text) when read, else the failure id
    int deviceCode = 0;   // the device's code of a text-protocol refusal (for 111 and 124)
    QString text;         // the display text when read
    int itemIndex = -1;   // the item it names, for a list code
};
ParamReadOutcome ReadParamFromDevice(int addr, const ParamRow& row);

// ReadParamRow in list mode: appends the display text to `list` when read; nothing else.
// 1 read, 16 no answer, 0 any other failure.
int ReadParamRow(int addr, const ParamRow& row, QStringList& list);
// ReadParamRow in main-table mode: the row's "Чтение" and the editor take the value, or "---"
// and an emptied, disabled editor with the failure shown in the status bar.
int ReadParamRow(int addr, ParamTableModel& table, int index, ParamEditorState& editor);
// The same for a read whose exchange was done already (the page does it off the window thread).
int ApplyParamRead(const ParamReadOutcome& read, ParamTableModel& table, int index, ParamEditorState& editor);
// The page's double click on row `index`: the device's protocol learned and the row read in one
// hold of the line, then the outcome applied as ReadParamRow in main-table mode does, with the
// line let go. 0 with nothing changed when the protocol could not be told or the line not had.
int ReadParamRowHoldingLine(int addr, ParamTableModel& table, int index, ParamEditorState& editor);

// EnsureDevice for a command of the window thread: at once when the protocol is known, else
// holding the line for the question (waiting for it with the window's events served). False
// when the device could not tell (shown by EnsureDevice) or the line could not be had.
bool EnsureDeviceHoldingLine(int addr);

// Runs one exchange of a long run and says whether it ran (false: the line was refused, the run
// ends). Empty: in place, holding the line for the exchange (RunHoldingLine).
using ExchangeRunner = std::function<bool(const std::function<void()>& exchange)>;

// ReadAllParams ("Считать все"): every row of `table` from the device at `addr`, the progress
// in the status bar's last panel, the values written to "Чтение" at the end. Stops early when
// the device cannot tell its protocol or a classic row does not answer (the table keeps its
// values then), and when the line is lost (LineLossWatch): the rows read before take their
// values, the others keep theirs, and the status shows 23. A row's exchange refused (the program
// closes) ends it alike, without a message. True when every row was gone through.
bool ReadAllParams(int addr, ParamTableModel& table, const ExchangeRunner& run = {});
// The progress text after row `done` (from 1) of `total`: "Чтение параметров... 1%".
QString ReadProgressText(int done, int total);
// done * 100 / total rounded to the nearest whole number, halves to even.
int ProgressPercent(int done, int total);

// True when all 4096 16-bit words (8192 bytes) of the buffer are zero.
bool IsWordBufferEmpty(const uint8_t* buffer);
