#pragma once
// The list view of parameter rows, set up alike in every window that shows them: fixed columns
// but for "Параметр", which takes the rest of the width, and the selected row kept marked while
// another control has the focus.

class ParamTableModel;
class QString;
class QTableView;

// The least width of a value column (every column after "Параметр").
inline constexpr int kParamValueColumnWidth = 125;

// Shows `model` in `view`: "№" and "Код" as wide as "888" and `codeSample`, every value column
// kParamValueColumnWidth wide; rows one line high, at least `minRowHeight`.
void SetUpParamView(QTableView* view, ParamTableModel* model, const QString& codeSample, int minRowHeight = 0);
