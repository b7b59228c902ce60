#pragma once
// The parameter table's appearance and its find: the colour of each row by its state, the
// rows that match the filter field under the table with the steps through them, and the copy
// of a row's code and name. The logic works without a window; the page wires it to its
// controls and the main window's find actions.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QString>
#include <QStyledItemDelegate>

#include "workbench/params/paramtable.h"

class QPalette;

// Colours as the platform gives them: 0x00BBGGRR.
QColor ColorFromBgr(uint32_t bgr);
constexpr uint32_t kUnsupportedRowBgr = 0x808080;  // grey text
constexpr uint32_t kReadOnlyRowBgr = 0x00AA00;     // green text
constexpr uint32_t kFoundBgr = 0x00FFFF;           // yellow: a found row, the filter field with matches

// How a row is drawn. No colour: the system's.
struct ParamRowLook {
    std::optional<QColor> text;
    std::optional<QColor> background;
    bool bold = false;
};
// Grey when the device does not support it (whatever else holds), green when read-only, else
// the system's colour; a found row on yellow, in bold when it is the focused row.
ParamRowLook RowLook(const ParamRow& row, bool found, bool focused);

// The grey of placeholder text in `palette` (the colour that marks the filter's hint).
QColor GrayTextColor(const QPalette& palette);

// A row matches a filter text `s` when `s` is its code exactly (letter case counts) or its
// name holds `s` (letter case aside). An empty text matches nothing.
bool RowMatchesFilter(const ParamRow& row, const QString& s);
// The matching rows' indices, in table order.
std::vector<int> FindRows(const std::vector<ParamRow>& rows, const QString& s);

inline const QString kNothingFound = QStringLiteral("Ничего не найдено");
// "Ничего не найдено ниже текущей позиции" (step > 0), else "... выше ...".
QString NothingFoundBeyondText(int step);

// The matches of the filter and the current one.
class ParamFind {
public:
    std::vector<int> FoundRows;  // row indices, in table order
    int FoundPos = -1;           // index into FoundRows; -1 for none

    // Makes match `i` the table's selected, focused and current row.
    std::function<void(int i)> SelectFoundRow;

    // The search on a change of the filter text: the matches of `s`, the first of them
    // selected and the status text cleared, or "Ничего не найдено" (for a text). True when
    // something matched.
    bool Search(const std::vector<ParamRow>& rows, const QString& s);
    // One match down (+1) or up (-1), never round the end: at either end the position stays
    // and the status bar says nothing lies beyond it.
    void StepFoundRow(int step);
    // Forgets the matches.
    void Reset();

    bool IsFoundRow(int index) const;
    // The row of the current match, -1 for none.
    int currentRow() const;
};

// Which find actions are on: the search while the parameter page is shown, the steps and the
// reset while it is shown and a match is current.
struct FindActionsState {
    bool findDlg = false;
    bool stepsAndReset = false;
};
FindActionsState FindActionsFor(bool paramPageShown, int foundPos);

// A key in the filter field.
enum class FilterKey { Typed, FindNext, FindPrev };
// Enter (the keypad's too) alone steps down, with Shift alone up; anything else is typing.
FilterKey ClassifyFilterKey(int key, Qt::KeyboardModifiers modifiers);

// A key in the table.
enum class TableKey { Default, CopyRow, Ignore };
// Ctrl alone with C (the same key in the Cyrillic layout) or Insert copies the selected row;
// any other key combination the platform takes for a copy (`copySequence`) copies nothing;
// everything else goes to the table.
TableKey ClassifyTableKey(int key, Qt::KeyboardModifiers modifiers, bool copySequence);
// 0x31 - "Код кредитной карты"
QString RowCopyText(const ParamRow& row);

// Draws the table's rows by RowLook: the found rows from `find`, the focused row from the view.
class ParamRowDelegate : public QStyledItemDelegate {
public:
    ParamRowDelegate(const ParamTableModel* model, const ParamFind* find, QObject* parent = nullptr);

    // The look of the row of `index`, with `focusedRow` the view's current row.
    ParamRowLook lookOf(const QModelIndex& index, int focusedRow) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    const ParamTableModel* model_;
    const ParamFind* find_;
};
