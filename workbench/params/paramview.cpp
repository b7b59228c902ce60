/*
 * Binds a parameter-row model to a table view and fixes its column widths, row height and
 * selection colours; the widths come from the view's own font, so call it after that font is set.
 */
#include "workbench/params/paramview.h"

#include <algorithm>

#include <QHeaderView>
#include <QTableView>

#include "workbench/params/paramtable.h"

void SetUpParamView(QTableView* view, ParamTableModel* model, const QString& codeSample, int minRowHeight)
{
    view->setModel(model);
    QHeaderView* header = view->horizontalHeader();
    header->setMinimumSectionSize(16);
    header->setSectionResizeMode(QHeaderView::Fixed);
    // Set after the header-wide Fixed mode so that only "Параметр" stretches to the remaining
    // width.
    header->setSectionResizeMode(ParamTableModel::kColName, QHeaderView::Stretch);
    const QFontMetrics fm(view->font());
    header->resizeSection(ParamTableModel::kColNumber, fm.horizontalAdvance(QStringLiteral("888")) + 12);
    header->resizeSection(ParamTableModel::kColCode, fm.horizontalAdvance(codeSample) + 16);
    // Every column after "Параметр", whatever the model's column set holds, gets the same fixed
    // width.
    for (int column = ParamTableModel::kColName + 1; column < model->columnCount(); ++column)
        header->resizeSection(column, kParamValueColumnWidth);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One text line plus 4 pixels, unless `minRowHeight` is larger.
    view->verticalHeader()->setDefaultSectionSize(std::max(minRowHeight, fm.height() + 4));
    // The selected row stays marked while another control has the focus.
    QPalette pal = view->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    view->setPalette(pal);
}
