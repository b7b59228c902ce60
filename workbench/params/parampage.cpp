/*
 * The parameter page widget, tying the ParamTableModel to the table view, the editor box cbParam,
 * the address toggle, the template box and the filter field. Button and table handlers hand the
 * work to free functions such as ReadAllParams, EnterParamValue and WriteEditorValue, sharing
 * editor_ with them. captureEditor copies the box into editor_ before such a call, and applyEditor
 * writes editor_ back to the widgets afterwards. Line exchanges run inside a LongRunScope, and
 * widget handlers are wrapped in Handler or Guarded. measureValueColumns records the widths the
 * value columns need; ListView2Resize fits the columns and places "Считать все" and "Записать все"
 * above them. The find works through ParamFind and the main window's actions passed to
 * setFindActions.
 */
#include "workbench/params/parampage.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QSignalBlocker>
#include <QTimer>

#include "link/commands.h"
#include "link/messages.h"
#include "platform/safeapplication.h"
#include "workbench/params/addresstoggle.h"
#include "workbench/lineworker.h"
#include "workbench/longrun.h"
#include "workbench/params/templatebox.h"
#include "workbench/params/paramview.h"
#include "workbench/params/paramwrite.h"

#include "ui_parampage.h"

namespace {

constexpr int kMsgFilterHint = 231;  // "Фильтр-подсветка"

}  // namespace

// `ui` is created with new and deleted in the destructor. The model is parented to the page.
TParamPage::TParamPage(QWidget* parent) : QWidget(parent), ui(new Ui_TParamPage), model_(new ParamTableModel(this))
{
    ui->setupUi(this);
    address_ = std::make_unique<AddressToggle>(ui->CSpinEdit1, ui->SpeedButton5, AddressToggle::FixedSpin::Off);
    templateBox_ = new TemplateBox(model_, ui->pnTop);

    QTableView* view = ui->ListView2;
    SetUpParamView(view, model_, QStringLiteral("0x88"));
    QHeaderView* header = view->horizontalHeader();

    // The two labels take turns in one place; the place stays reserved.
    ui->pnLabels->setFixedHeight(ui->Label2->sizeHint().height());
    // Must follow setupUi and the model's creation, since the delegate it installs keeps pointers
    // to model_ and find_.
    SetUpFind();

    // The filter handles the table's resize and key events, and the destructor removes it.
    view->installEventFilter(this);
    // Values read or entered may need wider value columns.
    connect(model_, &QAbstractItemModel::dataChanged, this, [this] { measureValueColumns(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { measureValueColumns(); });
    // The header and scroll signals refit the columns and move the top-panel buttons, which are
    // placed at the on-screen positions of the value columns.
    connect(header, &QHeaderView::sectionResized, this, [this] { ListView2Resize(); });
    connect(header, &QHeaderView::geometriesChanged, this, [this] { ListView2Resize(); });
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { ListView2Resize(); });
    // A selection change refreshes the editor and the help panel for the newly selected row.
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            Handler([this] { ListView2SelectItem(); }));
    connect(view, &QAbstractItemView::doubleClicked, this, Handler([this] { ListView2DblClick(); }));
    connect(ui->bbReadAll, &QPushButton::clicked, this, Handler([this] { bbReadAllClick(); }));
    connect(ui->bbToTable, &QPushButton::clicked, this, Handler([this] { bbToTableClick(); }));
    connect(ui->bbWrite, &QPushButton::clicked, this, Handler([this] { bbWriteClick(); }));
    connect(ui->bbWriteAll, &QPushButton::clicked, this, Handler([this] { bbWriteAllClick(); }));
    connect(ui->SpeedButton5, &QToolButton::toggled, this, Handler([this] { SpeedButton5Click(); }));

    // Runs applyEditor and places the address controls, so the page starts out with a consistent
    // layout and editor.
    SetParamTableEnabled(true);
}

// Deleting `ui` frees only the generated struct. Its widgets are children of the page and are
// destroyed by QWidget afterwards.
TParamPage::~TParamPage()
{
    // Hiding the children while the page goes would still reach the handlers.
    QTableView* view = ui->ListView2;
    view->removeEventFilter(this);
    ui->eFilter->removeEventFilter(this);
    // The focus connection is to qApp, which outlives the page, so it has to be cut by hand.
    disconnect(focusWatch_);
    ui->eFilter->disconnect(this);
    model_->disconnect(this);
    view->horizontalHeader()->disconnect(this);
    view->horizontalScrollBar()->disconnect(this);
    view->selectionModel()->disconnect(this);
    view->disconnect(this);
    delete ui;
}

int TParamPage::address() const { return address_->address(); }

// Only the first selected row counts; -1 when nothing is selected.
int TParamPage::selectedRow() const
{
    const QModelIndexList rows = ui->ListView2->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// An out-of-range row clears the selection. Otherwise the whole row is selected, made current and
// scrolled into view; the selection change then reaches ListView2SelectItem.
void TParamPage::selectRow(int row)
{
    QTableView* view = ui->ListView2;
    if (row < 0 || row >= model_->count()) {
        view->selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = model_->index(row, 0);
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->scrollTo(index);
}

// The editing functions work on editor_ and not on the widget, so the box's current state is
// copied first.
void TParamPage::captureEditor()
{
    editor_.itemIndex = ui->cbParam->currentIndex();
    editor_.text = ui->cbParam->currentText();
}

// The box's signals are blocked while it is rebuilt, so changing its items or index does not call
// back into the page. Items are replaced only when the list differs, and the edit text is set
// after the index because setting the index on an editable box overwrites its text.
void TParamPage::applyEditor()
{
    QComboBox* box = ui->cbParam;
    const QSignalBlocker block(box);
    const bool editable = !editor_.listStyle;
    if (box->isEditable() != editable)
        box->setEditable(editable);
    // The free-text box is an edit field: no list to drop down.
    const QString look = editable ? QStringLiteral("QComboBox::drop-down { width: 0px; border: none; } QComboBox::down-arrow { image: none; }") : QString();
    if (box->styleSheet() != look)
        box->setStyleSheet(look);
    QStringList shown;
    for (int i = 0; i < box->count(); ++i)
        shown.append(box->itemText(i));
    if (shown != editor_.items) {
        box->clear();
        box->addItems(editor_.items);
    }
    box->setCurrentIndex(editor_.itemIndex);
    if (editable)
        box->setEditText(editor_.text);
    // While the address is edited the whole editor stays off; the rule applies once it is done.
    const bool tableOn = tableEnabled_;
    // The box and its buttons are on only when both the table and editor_'s own rule allow it.
    box->setEnabled(tableOn && editor_.editorEnabled);
    ui->bbToTable->setEnabled(tableOn && editor_.toTableEnabled);
    ui->bbWrite->setEnabled(tableOn && editor_.writeEnabled);
    ui->Label2->setVisible(editor_.label2Visible);
    ui->Label3->setVisible(editor_.label3Visible);
}

// ---- The find ----------------------------------------------------------------------------

void TParamPage::SetUpFind()
{
    QTableView* view = ui->ListView2;
    // The delegate is parented to the view and reads model_ and find_ through pointers; both are
    // members of the page.
    view->setItemDelegate(new ParamRowDelegate(model_, &find_, view));
    // A bold current match follows the focused row across the whole row.
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [view] { view->viewport()->update(); });
    // ParamFind moves the selection only through this callback.
    find_.SelectFoundRow = [this](int i) { SelectFoundRow(i); };
    ui->eFilter->installEventFilter(this);
    // Every text change re-runs the search, so setting or clearing the hint text searches too.
    connect(ui->eFilter, &QLineEdit::textChanged, this, Handler([this] { acFindDlgExecute(); }));
    // The connection handle is kept so the destructor can cut it.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this,
                          GuardedSlot([this](QWidget*, QWidget* now) { filterFocusChanged(now); }));
}

// The field is entered when it takes the focus and left when another control of its own
// window does; focus that goes to another window or nowhere (a box, a menu, the window
// deactivated) and comes back neither leaves nor enters it.
void TParamPage::filterFocusChanged(QWidget* now)
{
    QWidget* field = ui->eFilter;
    if (now == field) {
        if (!inFilter_) {
            inFilter_ = true;
            eFilterEnter();
        }
        return;
    }
    // A null `now`, or a widget in another window, leaves inFilter_ set, so returning to the field
    // does not enter it again.
    if (inFilter_ && now && now->window() == field->window()) {
        inFilter_ = false;
        eFilterExit();
    }
}

void TParamPage::setFindActions(QAction* findDlg, QAction* findNext, QAction* findPrev, QAction* findReset)
{
    acFindDlg_ = findDlg;
    acFindNext_ = findNext;
    acFindPrev_ = findPrev;
    acFindReset_ = findReset;
    connect(findDlg, &QAction::triggered, this, Handler([this] { acFindDlgExecute(); }));
    connect(findNext, &QAction::triggered, this, Handler([this] { acFindNextExecute(); }));
    connect(findPrev, &QAction::triggered, this, Handler([this] { acFindPrevExecute(); }));
    connect(findReset, &QAction::triggered, this, Handler([this] { acFindResetExecute(); }));
    // Sets the actions' initial enabled state from the current find position.
    UpdateFindActions();
}

void TParamPage::setFilterColors(const QColor& text, const QColor& background)
{
    // Only the Active and Inactive text colours are changed; the background is set for every
    // group.
    QPalette p = ui->eFilter->palette();
    // A disabled field keeps the style's dimmed text.
    p.setColor(QPalette::Active, QPalette::Text, text);
    p.setColor(QPalette::Inactive, QPalette::Text, text);
    p.setColor(QPalette::Base, background);
    ui->eFilter->setPalette(p);
}

QColor TParamPage::filterTextColor() const { return ui->eFilter->palette().color(QPalette::Active, QPalette::Text); }

// Keeps the current text colour and puts the field on yellow when something matched, otherwise on
// the page's base colour. The table is repainted because the set of found rows may have changed.
void TParamPage::acFindDlgExecute()
{
    const bool found = find_.Search(model_->rows(), ui->eFilter->text());
    setFilterColors(filterTextColor(),
                    found ? ColorFromBgr(kFoundBgr) : palette().color(QPalette::Active, QPalette::Base));
    ui->ListView2->viewport()->update();
    UpdateFindActions();
}

void TParamPage::acFindNextExecute() { find_.StepFoundRow(+1); }

void TParamPage::acFindPrevExecute() { find_.StepFoundRow(-1); }

// Focus goes to the table only when it is enabled and visible.
void TParamPage::acFindResetExecute()
{
    find_.Reset();
    ui->ListView2->viewport()->update();
    UpdateFindActions();
    QTableView* view = ui->ListView2;
    if (view->isEnabled() && view->isVisible())
        view->setFocus(Qt::OtherFocusReason);
}

// `i` indexes FoundRows; the table row itself is the value stored there.
void TParamPage::SelectFoundRow(int i)
{
    if (i < 0 || i >= static_cast<int>(find_.FoundRows.size()))
        return;
    selectRow(find_.FoundRows[static_cast<size_t>(i)]);
}

void TParamPage::UpdateFindActions()
{
    // Without a paramPageShown callback, the page's own visibility decides.
    const bool shown = paramPageShown ? paramPageShown() : isVisible();
    const FindActionsState state = FindActionsFor(shown, find_.FoundPos);
    if (acFindDlg_)
        acFindDlg_->setEnabled(state.findDlg);
    for (QAction* a : {acFindNext_.data(), acFindPrev_.data(), acFindReset_.data()})
        if (a)
            a->setEnabled(state.stepsAndReset);
}

// Clearing the field triggers a search for "", which sets the base background and keeps the grey
// text. The next line then restores the normal text colour.
void TParamPage::eFilterEnter()
{
    // The grey colour, not the text, marks the hint.
    if (filterTextColor() != GrayTextColor(palette()))
        return;
    ui->eFilter->clear();
    setFilterColors(palette().color(QPalette::Active, QPalette::Text), ui->eFilter->palette().color(QPalette::Base));
}

// The hint is written only into an empty field. Setting it triggers a search for the hint text,
// and its colour is then set to grey.
void TParamPage::eFilterExit()
{
    if (!ui->eFilter->text().isEmpty())
        return;
    ui->eFilter->setText(GetMessageText(kMsgFilterHint));
    setFilterColors(GrayTextColor(palette()), ui->eFilter->palette().color(QPalette::Base));
}

bool TParamPage::eFilterKeyDown(QKeyEvent* e)
{
    QAction* action = nullptr;
    switch (ClassifyFilterKey(e->key(), e->modifiers())) {
    case FilterKey::FindNext: action = acFindNext_; break;
    case FilterKey::FindPrev: action = acFindPrev_; break;
    case FilterKey::Typed: return false;
    }
    // A disabled action does not run.
    if (action && action->isEnabled())
        action->trigger();
    // Enter is consumed even when the action is disabled, so the field never receives it.
    return true;
}

bool TParamPage::ListView2KeyDown(QKeyEvent* e)
{
    switch (ClassifyTableKey(e->key(), e->modifiers(), e->matches(QKeySequence::Copy))) {
    case TableKey::Default:
        return false;
    case TableKey::CopyRow: {
        const int row = selectedRow();
        if (row >= 0)
            QGuiApplication::clipboard()->setText(RowCopyText(model_->row(row)));
        return true;
    }
    case TableKey::Ignore:
        return true;
    }
    return false;
}

// The leading :: calls the free function of the same name, filling the model.
void TParamPage::BuildParamTable() { ::BuildParamTable(*model_); }

// The inner block ends the long-run scope before the editor and help are refreshed. A run that
// cannot start returns before both.
void TParamPage::bbReadAllClick()
{
    {
        LongRunScope run(this);
        if (!run.started())
            return;
        ReadAllParams(address(), *model_, [](const std::function<void()>& exchange) {
            return RunLineExchange(exchange);
        });
    }
    ListView2SelectItem();
}

void TParamPage::bbToTableClick()
{
    const int row = selectedRow();
    if (row < 0 || LongRunActive())
        return;
    captureEditor();
    const bool entered = EnterParamValue(address(), *model_, row, editor_);
    applyEditor();
    // Only an accepted value scrolls to the row and moves the focus to the table.
    if (entered) {
        ui->ListView2->scrollTo(model_->index(row, 0));
        ui->ListView2->setFocus();
    }
}

void TParamPage::bbWriteClick()
{
    const int row = selectedRow();
    if (row < 0 || LongRunActive())
        return;
    captureEditor();
    WriteEditorValue(address(), *model_, row, editor_);
    applyEditor();
}

void TParamPage::bbWriteAllClick()
{
    // Declared outside the block so the outcome outlives the long-run scope and can be shown
    // afterwards.
    WriteAllOutcome outcome;
    {
        LongRunScope run(this);
        if (!run.started())
            return;
        outcome = WriteAllParams(address(), *model_, [](const std::function<void()>& exchange) {
            return RunLineExchange(exchange);
        });
    }
    // Once the page is back: the box waits for the operator. Not when the program is closing: it
    // would hold the close, and the values not written still stand in "Запись".
    if (!StopForCloseRequested())
        ShowWriteAllSummary(outcome);
}

// A double-click reads just that row, doing nothing during a long run.
void TParamPage::ListView2DblClick()
{
    const int row = selectedRow();
    if (row < 0 || LongRunActive())
        return;
    captureEditor();
    ReadParamRowHoldingLine(address(), *model_, row, editor_);
    applyEditor();
}

void TParamPage::ListView2SelectItem()
{
    const int row = selectedRow();
    // A null row pointer stands for "nothing selected". The help panel is refilled only when
    // SelectParamRow returns help.
    const std::optional<ParamHelp> help = SelectParamRow(row >= 0 ? &model_->row(row) : nullptr, editor_);
    applyEditor();
    if (help) {
        FillHelpPanel(ui->RichEdit1->document(), *help);
        ui->RichEdit1->moveCursor(QTextCursor::Start);
    }
}

void TParamPage::SetParamTableEnabled(bool enabled)
{
    // Stored before applyEditor runs, because applyEditor reads it.
    tableEnabled_ = enabled;
    ui->ListView2->setEnabled(enabled);
    ui->gbParamValue->setEnabled(enabled);
    ui->bbReadAll->setEnabled(enabled);
    ui->bbWriteAll->setEnabled(enabled);
    // The template box joins the page with the templates.
    if (QWidget* templates = findChild<QWidget*>(QStringLiteral("ComboBox1")))
        templates->setEnabled(enabled);
    // The editor and its buttons follow the selected row's rule, never simply "on".
    applyEditor();
    placeAddressControls(enabled);
}

// A pressed address button means the address is being edited, so the table is switched off.
void TParamPage::SpeedButton5Click() { SetParamTableEnabled(!address_->down()); }

// Worked trace: with h = 30, a label text 60 px wide and a spin hint of 22, the label is 64 wide
// at x = 2, the spin goes to (70, 4) with height 22, and the button is a 22-px square starting
// kFixedWidth + 2 past x = 70.
void TParamPage::placeAddressControls(bool tableEnabled)
{
    const int h = ui->pnTop->height();
    const QFontMetrics fm(ui->lAddress->font());
    const int labelWidth = fm.horizontalAdvance(ui->lAddress->text()) + 4;
    const int spinHeight = std::min(h, ui->CSpinEdit1->sizeHint().height());
    ui->lAddress->setGeometry(2, 0, labelWidth, h);
    const QPoint spinAt(2 + labelWidth + 4, (h - spinHeight) / 2);
    address_->setFixed(tableEnabled, spinAt, spinHeight);
    ui->SpeedButton5->setGeometry(spinAt.x() + AddressToggle::kFixedWidth + 2, spinAt.y(), spinHeight, spinHeight);
}

void TParamPage::TabSheet2Show()
{
    ListView2Resize();
    // The table lays its columns out once the page is on screen.
    QTimer::singleShot(0, this, [this] { ListView2Resize(); });
}

// Worked trace: a focus-frame margin of 2 gives 2 × (2 + 1) + 1 = 7 px added to the widest read
// and write texts.
void TParamPage::measureValueColumns()
{
    QTableView* view = ui->ListView2;
    // Measured in bold, as the current found row is drawn, with the cell's text margins and
    // its grid line.
    QFont bold = view->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 1;
    int read = 0;
    int write = 0;
    for (const ParamRow& row : model_->rows()) {
        read = std::max(read, fm.horizontalAdvance(row.ReadValue()));
        write = std::max(write, fm.horizontalAdvance(row.WriteValue()));
    }
    readNeeds_ = read + margins;
    writeNeeds_ = write + margins;
    ListView2Resize();
}

void TParamPage::fitValueColumns()
{
    QTableView* view = ui->ListView2;
    QHeaderView* header = view->horizontalHeader();
    // The value columns share what the viewport leaves after the number and code columns.
    const int room = view->viewport()->width() - header->sectionSize(ParamTableModel::kColNumber) -
                     header->sectionSize(ParamTableModel::kColCode);
    const ValueColumnWidths w = FitValueColumns(room, readNeeds_, writeNeeds_, kParamValueColumnWidth);
    header->resizeSection(ParamTableModel::kColRead, w.read);
    header->resizeSection(ParamTableModel::kColWrite, w.write);
}

void TParamPage::ListView2Resize()
{
    // Resizing the columns comes back here through the header.
    if (fitting_)
        return;
    // The flag is set only around the fitting, so the button placement below still runs on every
    // call.
    fitting_ = true;
    fitValueColumns();
    fitting_ = false;
    QTableView* view = ui->ListView2;
    const QHeaderView* header = view->horizontalHeader();
    auto columnLeft = [&](int column) {
        // Maps the column's left edge from viewport coordinates through the page into pnTop
        // coordinates, where the buttons live.
        const QPoint inPage = view->viewport()->mapTo(this, QPoint(header->sectionViewportPosition(column), 0));
        return ui->pnTop->mapFrom(this, inPage).x();
    };
    const int h = ui->pnTop->height();
    ui->bbReadAll->setGeometry(columnLeft(ParamTableModel::kColRead), 0,
                               header->sectionSize(ParamTableModel::kColRead), h);
    ui->bbWriteAll->setGeometry(columnLeft(ParamTableModel::kColWrite), 0,
                                header->sectionSize(ParamTableModel::kColWrite), h);
    // The template box fills the room between the address and "Считать все".
    const int boxLeft = ui->SpeedButton5->geometry().right() + 12;
    // The box's width is clamped at 0 when the address controls reach past "Считать все"; a 6-px
    // gap stays before the button.
    templateBox_->setGeometry(boxLeft, 1, std::max(0, ui->bbReadAll->x() - 6 - boxLeft), h - 2);
}

void TParamPage::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    Guarded([this] { TabSheet2Show(); });
}

bool TParamPage::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == ui->ListView2 && e->type() == QEvent::Resize)
        ListView2Resize();
    if (watched == ui->ListView2 && e->type() == QEvent::KeyPress) {
        bool taken = false;
        // A key the table handler does not take goes on to the default handling below.
        Guarded([&] { taken = ListView2KeyDown(static_cast<QKeyEvent*>(e)); });
        if (taken)
            return true;
    }
    if (watched == ui->eFilter) {
        if (e->type() == QEvent::KeyPress) {
            bool taken = false;
            Guarded([&] { taken = eFilterKeyDown(static_cast<QKeyEvent*>(e)); });
            if (taken)
                return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}
