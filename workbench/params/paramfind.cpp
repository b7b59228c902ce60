/*
 * Decides how each row of the parameter table is drawn and runs the filter find over the rows.
 * RowLook combines a row's read state and read-only flag with whether the find matched it.
 * ParamRowDelegate applies that look to every cell as it is painted, asking the model for the row
 * and ParamFind for the match. ParamFind keeps the matching row indices and the position of the
 * current match; Search refills them and StepFoundRow moves through them. Both move the selection
 * through the SelectFoundRow callback the page installs and report through the status text. The
 * key classifiers turn filter and table key presses into find steps or a row copy.
 */
#include "workbench/params/paramfind.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QPalette>

#include "link/messages.h"

// The low byte is red, so kFoundBgr 0x00FFFF gives red 255, green 255, blue 0 (yellow), and
// 0x00AA00 gives pure green.
QColor ColorFromBgr(uint32_t bgr)
{
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

// The if/else checks the unsupported state before the read-only flag, so exactly one text colour
// is chosen. The background is set independently of both.
ParamRowLook RowLook(const ParamRow& row, bool found, bool focused)
{
    ParamRowLook look;
    // Unsupported first: a read-only row the device lacks is grey, not green.
    if (row.ReadValue() == kReadFailedText)
        look.text = ColorFromBgr(kUnsupportedRowBgr);
    else if (row.ReadOnly() == QLatin1String("1"))
        look.text = ColorFromBgr(kReadOnlyRowBgr);
    // Bold is used only for a found row; a focused row that did not match stays normal weight.
    if (found) {
        look.background = ColorFromBgr(kFoundBgr);
        look.bold = focused;
    }
    return look;
}

// Falls back to a fixed grey when the style's disabled and active text colours are equal.
QColor GrayTextColor(const QPalette& palette)
{
    const QColor gray = palette.color(QPalette::Disabled, QPalette::Text);
    // A style whose disabled text looks like any other would hide the hint's mark.
    if (gray == palette.color(QPalette::Active, QPalette::Text))
        return ColorFromBgr(0x808080);
    return gray;
}

bool RowMatchesFilter(const ParamRow& row, const QString& s)
{
    if (s.isEmpty())
        return false;
    return row.Code() == s || row.Name().contains(s, Qt::CaseInsensitive);
}

std::vector<int> FindRows(const std::vector<ParamRow>& rows, const QString& s)
{
    std::vector<int> found;
    for (size_t i = 0; i < rows.size(); ++i)
        if (RowMatchesFilter(rows[i], s))
            found.push_back(static_cast<int>(i));
    return found;
}

// Any step that is not positive, 0 included, picks "выше".
QString NothingFoundBeyondText(int step)
{
    return kNothingFound + QLatin1Char(' ') + (step > 0 ? QStringLiteral("ниже") : QStringLiteral("выше"))
           + QStringLiteral(" текущей позиции");
}

// FoundPos is reset before anything else, so a search that finds nothing leaves no current match.
// An empty filter clears the matches without any status message.
bool ParamFind::Search(const std::vector<ParamRow>& rows, const QString& s)
{
    FoundPos = -1;
    FoundRows = FindRows(rows, s);
    if (FoundRows.empty()) {
        if (!s.isEmpty())
            ShowStatusText(kNothingFound);
        return false;
    }
    FoundPos = 0;
    if (SelectFoundRow)
        SelectFoundRow(0);
    ClearStatusText();
    return true;
}

// Worked trace: with FoundRows {3, 7, 12} and FoundPos 2, a step of +1 gives p = 3, beyond last =
// 2. FoundPos stays 2 and the "…ниже…" message is shown.
void ParamFind::StepFoundRow(int step)
{
    if (FoundPos == -1) {
        ShowStatusText(kNothingFound);
        return;
    }
    // With no matches `last` is 0, but the empty check still refuses the step, so p = 0 cannot
    // index an empty list.
    const int last = FoundRows.empty() ? 0 : static_cast<int>(FoundRows.size()) - 1;
    const int p = FoundPos + step;
    if (p >= 0 && p <= last && !FoundRows.empty()) {
        FoundPos = p;
        if (SelectFoundRow)
            SelectFoundRow(p);
        ClearStatusText();
        return;
    }
    ShowStatusText(NothingFoundBeyondText(step));
}

void ParamFind::Reset()
{
    FoundPos = -1;
    FoundRows.clear();
}

// A linear scan over the matches. The delegate calls it once for every painted cell.
bool ParamFind::IsFoundRow(int index) const
{
    return std::find(FoundRows.begin(), FoundRows.end(), index) != FoundRows.end();
}

// Returns -1 when FoundPos is outside FoundRows, which covers the -1 "no match" value.
int ParamFind::currentRow() const
{
    if (FoundPos < 0 || FoundPos >= static_cast<int>(FoundRows.size()))
        return -1;
    return FoundRows[static_cast<size_t>(FoundPos)];
}

FindActionsState FindActionsFor(bool paramPageShown, int foundPos)
{
    return {paramPageShown, paramPageShown && foundPos > -1};
}

// Any key other than Return or Enter is typing. Return or Enter with Ctrl, Alt or any other
// modifier besides Shift also counts as typing.
FilterKey ClassifyFilterKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return FilterKey::Typed;
    // The keypad's Enter is Enter.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    if (held == Qt::NoModifier)
        return FilterKey::FindNext;
    if (held == Qt::ShiftModifier)
        return FilterKey::FindPrev;
    return FilterKey::Typed;
}

TableKey ClassifyTableKey(int key, Qt::KeyboardModifiers modifiers, bool copySequence)
{
    // The keypad flag is dropped, so the keypad's Insert and Enter count the same as the main
    // keys.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    // The Latin C and the Cyrillic С share one key; the keypad's Insert is Insert.
    constexpr int kCyrillicEs = 0x0421;  // a letter key's code is its upper-case letter
    const bool copyKey = key == Qt::Key_C || key == kCyrillicEs || key == Qt::Key_Insert;
    // Only Ctrl with nothing else held copies the row. Ctrl+Shift+C falls through to the
    // copy-sequence test below.
    if (copyKey && held == Qt::ControlModifier)
        return TableKey::CopyRow;
    // The table would copy its current cell for these.
    return copySequence ? TableKey::Ignore : TableKey::Default;
}

QString RowCopyText(const ParamRow& row)
{
    return row.Code() + QStringLiteral(" - \"") + row.Name() + QLatin1Char('"');
}

ParamRowDelegate::ParamRowDelegate(const ParamTableModel* model, const ParamFind* find, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), find_(find)
{
}

// An invalid index, or a row the model no longer holds, gets the default look with no colours and
// no bold.
ParamRowLook ParamRowDelegate::lookOf(const QModelIndex& index, int focusedRow) const
{
    if (!index.isValid() || index.row() >= model_->count())
        return {};
    const int row = index.row();
    return RowLook(model_->row(row), find_->IsFoundRow(row), row == focusedRow);
}

// The focused row is the view's current row, or -1 when there is none. Setting the text colour on
// both Text and WindowText makes it show whichever role the style paints with. Replacing
// fontMetrics after switching to bold keeps text measurement in step with the bold font.
void ParamRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const auto* view = qobject_cast<const QAbstractItemView*>(option->widget);
    const int focusedRow = view && view->currentIndex().isValid() ? view->currentIndex().row() : -1;
    const ParamRowLook look = lookOf(index, focusedRow);
    if (look.text) {
        option->palette.setColor(QPalette::Text, *look.text);
        option->palette.setColor(QPalette::WindowText, *look.text);
    }
    if (look.background)
        option->backgroundBrush = *look.background;
    if (look.bold) {
        option->font.setBold(true);
        option->fontMetrics = QFontMetrics(option->font);
    }
}
