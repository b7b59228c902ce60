#include "workbench/calibration/calibration.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QShowEvent>
#include <QTimer>

#include "dispensing/tablifecycle.h"
#include "link/commands.h"
#include "link/volumeformat.h"
#include "platform/keyfilter.h"
#include "platform/safeapplication.h"
#include "workbench/params/addresstoggle.h"
#include "workbench/calibration/calibprocedure.h"
#include "workbench/calibration/caliblist.h"
#include "workbench/calibration/calibwrites.h"
#include "workbench/lineworker.h"
#include "workbench/longrun.h"
#include "workbench/confirmation.h"
#include "workbench/params/paramview.h"
#include "workbench/statusbar.h"

#include "ui_calibration.h"

namespace {

constexpr int kRowHeight = 21;            // the rows' height of their (empty) 21 x 21 images
constexpr int kEnter = 13;
constexpr int kEscape = 27;

const QString kAskUnfinished = QStringLiteral("Налив не завершен. Открыть окно юстировки?");
const QString kWriteCaption = QStringLiteral("Выполнить\nюстировку");
const QString kExpectedHint = QStringLiteral(
    "Расчет ожидаемого значения производится автоматически\n"
    "по значениям полей \"Заданная доза\" и \"Показания мерника\"\n"
    "и значению параметра \"Коэффициент Юстировки\"");

}  // namespace

bool RunCalibOpening(const CalibWindowHooks& hooks, const std::function<void()>& show)
{
    auto pollingOn = [&hooks] { return hooks.pollingOn && hooks.pollingOn(); };
    if (!pollingOn() && hooks.requestStatus)
        hooks.requestStatus();
    const QString state = hooks.stateText ? hooks.stateText() : QString();
    if (DispensingUnfinished(state) && !ConfirmYesNo(kAskUnfinished))
        return false;
    if (pollingOn()) {
        if (hooks.switchPollingOff)
            hooks.switchPollingOff();
        if (hooks.stopPolling)
            hooks.stopPolling();
    }
    QCoreApplication::processEvents();
    if (show)
        show();
    return true;
}

TForm6::TForm6(QWidget* parent)
    : QWidget(parent, Qt::Window), ui(new Ui_TForm6), model_(new ParamTableModel(CalibListColumns(), this))
{
    ui->setupUi(this);
    address_ = std::make_unique<AddressToggle>(ui->CSpinEdit1, ui->SpeedButton5, AddressToggle::FixedSpin::On);
    ui->SpeedButton1->setIcon(QIcon(KeyPicture(true)));
    // The style's own bullet differs between styles; the program shows "*".
    ui->Edit1->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));

    QTableView* view = ui->ListView2;
    SetUpParamView(view, model_, QStringLiteral("0x888"), kRowHeight);

    // The in-place editor lies over a value cell while a value is edited.
    editor_ = new QLineEdit(this);
    editor_->setObjectName(QStringLiteral("ListViewEditor"));
    editor_->setStyleSheet(QStringLiteral("QLineEdit { background: yellow; color: black; }"));
    editor_->installEventFilter(this);

    InstallCharFilter(ui->Edit43, CalibDoseCharAllowed);
    InstallCharFilter(ui->Edit27, CalibReadingCharAllowed);

    connect(ui->CheckBox1, &QCheckBox::toggled, this, Handler([this] { CheckBox1Click(); }));
    connect(ui->SpeedButton5, &QToolButton::toggled, this, Handler([this] { SpeedButton5Click(); }));
    connect(ui->bbReadAll, &QPushButton::clicked, this, Handler([this] { bbReadAllClick(); }));
    connect(view, &QAbstractItemView::doubleClicked, this, Handler([this] { ListView2DblClick(); }));
    connect(view, &QAbstractItemView::clicked, this,
            GuardedSlot([this](const QModelIndex& index) { ListView2Click(index.row(), index.column()); }));
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            Handler([this] { ListView2SelectItem(); }));
    connect(ui->Edit43, &QLineEdit::textChanged, this, Handler([this] { Edit43Change(); }));
    connect(ui->Edit27, &QLineEdit::textChanged, this, Handler([this] { Edit43Change(); }));
    connect(ui->BitBtn2, &QPushButton::clicked, this, Handler([this] { BitBtn2Click(); }));
    connect(ui->BitBtn4, &QPushButton::clicked, this, Handler([this] { BitBtn4Click(); }));
    connect(ui->SpeedButton1, &QToolButton::clicked, this, Handler([this] { SpeedButton1Click(); }));

    EnableCalibControls(true);
    // A long run of any window (this one's reads too) holds off every exchange this window
    // could start.
    FollowLongRuns(this, [this](bool) { EnableCalibControls(!address_->down()); });
    Guarded([this] { FormCreate(); });
}

TForm6::~TForm6()
{
    // Hiding the children while the window goes would still reach the handlers.
    editor_->removeEventFilter(this);
    ui->ListView2->selectionModel()->disconnect(this);
    ui->ListView2->disconnect(this);
    delete ui;
}

void TForm6::aUstExecute()
{
    RunCalibOpening(hooks, [this] {
        show();
        raise();
        activateWindow();
    });
}

void TForm6::setStatusText(const QString& text) { ui->StatusBar1->setText(text); }
QString TForm6::statusText() const { return ui->StatusBar1->text(); }
int TForm6::address() const { return address_->address(); }
bool TForm6::format41() const { return DisplayFormatIndex() == 1; }

int TForm6::supportCode() const
{
    // The calibration coefficient, the list's first row.
    return model_->count() > 0 ? model_->row(0).codeNumber() : -1;
}

void TForm6::runInTurn(std::function<void()> operation)
{
    waiting_.push_back(std::move(operation));
    // The operation that waits for the line or runs below will run this one after it.
    if (running_)
        return;
    const QScopedValueRollback<bool> running(running_, true);
    while (!waiting_.empty()) {
        const std::function<void()> next = std::move(waiting_.front());
        waiting_.pop_front();
        // One that fails is reported, and those behind it still run.
        Guarded(next);
    }
}

// ---- Creation, activation, the groups ---------------------------------------------------

void TForm6::FormCreate()
{
    ui->BitBtn2->setText(kWriteCaption);
    ui->BitBtn4->setText(kWriteCaption);
    ui->Edit45->setToolTip(kExpectedHint);
    FillCalibList();
    editor_->hide();
}

void TForm6::FormActivate()
{
    const QString unit = hooks.massUnit && hooks.massUnit() ? QStringLiteral("кг") : QStringLiteral("л");
    ui->lUDose->setText(QStringLiteral("Заданная доза, ") + unit);
    ui->lUMernik->setText(QStringLiteral("Показания мерника, ") + unit);
}

void TForm6::CheckBox1Click()
{
    const bool sibling = ui->CheckBox1->isChecked();
    ui->GroupBox1->setVisible(sibling);
    ui->GroupBox16->setVisible(!sibling);
}

void TForm6::FillCalibList()
{
    hideEditor();
    model_->setRows(CalibListRows());
}

void TForm6::EnableCalibControls(bool enabled)
{
    const bool running = LongRunActive();
    const bool exchanges = enabled && !running;
    for (QWidget* w : {static_cast<QWidget*>(ui->ListView2), static_cast<QWidget*>(ui->SpeedButton1),
                       static_cast<QWidget*>(ui->BitBtn2), static_cast<QWidget*>(ui->bbReadAll),
                       static_cast<QWidget*>(ui->BitBtn4)})
        w->setEnabled(exchanges);
    for (QWidget* w : {static_cast<QWidget*>(ui->Edit1), static_cast<QWidget*>(ui->Edit43),
                       static_cast<QWidget*>(ui->Edit27)})
        w->setEnabled(enabled);
    // Releasing the toggle asks the device for its lists.
    ui->SpeedButton5->setEnabled(!running);
    // Only the address can change while the toggle is down: no value is being edited. During a
    // run an open editor stays, off, with what was typed in it.
    if (!enabled)
        hideEditor();
    editor_->setEnabled(exchanges);
    if (exchanges && !editor_->isHidden() && EditedItem >= 0)
        editor_->setFocus();
    // The spin narrows in its panel, which keeps the toggle beside it in its place.
    const int h = ui->CSpinEdit1->sizeHint().height();
    ui->pnAddress->setFixedSize(AddressToggle::kFixedWidth, h);
    address_->setFixed(enabled, QPoint(0, 0), h);
}

void TForm6::MarkSupportedRows() { ::MarkSupportedRows(*model_, CalibParamBitmap); }

// ---- The address toggle and the reads ---------------------------------------------------

void TForm6::SpeedButton5Click()
{
    const bool down = address_->down();
    EnableCalibControls(!down);
    if (down)
        return;
    const int addr = address();
    runInTurn([this, addr] {
        const LongRunScope run(nullptr);
        bool read = false;
        const bool ran = RunLineExchange([addr, &read] { read = ReadCalibSupport(addr); });
        if (ran && read)
            MarkSupportedRows();
    });
}

void TForm6::bbReadAllClick()
{
    runInTurn([this] {
        bool read = false;
        QStringList values;
        {
            // Everything that could start an exchange is off meanwhile, in every window.
            const LongRunScope run(nullptr);
            const int addr = address();
            const std::vector<ParamRow> rows = model_->rows();
            read = ReadCalibRows(addr, rows, values,
                                 [](const std::function<void()>& exchange) { return RunLineExchange(exchange); });
            // A run cut short gives the rows it read before the cut.
            model_->setFieldOfRows(kFieldReadValue, values);
        }
        if (read || !values.isEmpty())
            Edit43Change();
    });
}

void TForm6::ListView2DblClick()
{
    const QModelIndexList selected = ui->ListView2->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const int row = selected.first().row();
    runInTurn([this, row] {
        const LongRunScope run(nullptr);
        if (row >= model_->count())
            return;
        const int addr = address();
        const ParamRow r = model_->row(row);
        std::optional<QString> value;
        RunLineExchange([&] { value = ReadCalibRow(addr, r); });
        if (value)
            model_->setField(row, kFieldReadValue, *value);
    });
}

// ---- The in-place editor ----------------------------------------------------------------

void TForm6::ListView2Click(int row, int column)
{
    if (row < 0 || row >= model_->count())
        return;
    if (model_->row(row).ReadOnly() == QLatin1String("1"))
        return;
    if (column != kCalibColValue) {
        hideEditor();
        return;
    }
    // After the click has been handled in full, as a posted message would be.
    QTimer::singleShot(0, this, [this, row] { Guarded([&] { ShowValueEditor(row); }); });
}

void TForm6::ShowValueEditor(int row)
{
    if (row < 0 || row >= model_->count())
        return;
    // Posted by a click: the toggle may have gone down or a run begun since.
    if (!ui->ListView2->isEnabled())
        return;
    QTableView* view = ui->ListView2;
    const QRect cell = view->visualRect(model_->index(row, kCalibColValue));
    EditedItem = row;
    editor_->setText(model_->row(row).ReadValue());
    editor_->setGeometry(QRect(view->viewport()->mapTo(this, cell.topLeft()), cell.size()));
    editor_->show();
    editor_->raise();
    editor_->setFocus();
}

void TForm6::hideEditor()
{
    EditedItem = -1;
    if (editor_ && !editor_->isHidden())
        editor_->hide();
}

bool TForm6::ListViewEditorKeyPress(int key)
{
    if (key == kEscape) {
        ui->ListView2->setFocus();
        hideEditor();
        return true;
    }
    if (key != kEnter)
        return false;
    // The row and the text as they are now: the write waits for the line and for boxes, and
    // the editor may lose its row meanwhile.
    const int row = EditedItem;
    const QString text = editor_->text();
    ui->ListView2->setFocus();
    hideEditor();
    if (row < 0 || row >= model_->count())
        return true;
    const int code = model_->row(row).codeNumber();
    const int addr = address();
    const QString password = ui->Edit1->text();
    runInTurn([this, row, code, text, addr, password] {
        if (WriteCalibParamWithPassword(addr, password, code, text) && row < model_->count())
            model_->setField(row, kFieldReadValue, text);
    });
    return true;
}

void TForm6::ListViewEditorExit()
{
    // Switched off by a long run, the editor lost the focus but keeps its row and its text.
    if (!editor_->isEnabled())
        return;
    hideEditor();
}

void TForm6::ListView2SelectItem() { hideEditor(); }

bool TForm6::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == editor_) {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            const int code = key == Qt::Key_Return || key == Qt::Key_Enter ? kEnter
                             : key == Qt::Key_Escape                        ? kEscape
                                                                            : 0;
            if (code != 0) {
                // The filter sees keys sent to the editor while it is off as well.
                if (editor_->isEnabled())
                    Guarded([&] { ListViewEditorKeyPress(code); });
                return true;
            }
        } else if (e->type() == QEvent::FocusOut) {
            Guarded([this] { ListViewEditorExit(); });
        }
    }
    return QWidget::eventFilter(watched, e);
}

// ---- The expected coefficient and the writes --------------------------------------------

void TForm6::Edit43Change()
{
    const QString coefficient = model_->count() > 0 ? model_->row(0).ReadValue() : QString();
    ui->Edit45->setText(ExpectedCoefficientText(coefficient, ui->Edit43->text(), ui->Edit27->text(), format41()));
}

void TForm6::BitBtn2Click()
{
    // What the window shows at the click is what goes, even when the write waits its turn.
    const int addr = address();
    const QString password = ui->Edit1->text();
    const QString reading = ui->Edit27->text();
    const bool f41 = format41();
    runInTurn([addr, password, reading, f41] { RunCalibrationWrite(addr, password, reading, f41); });
}

void TForm6::BitBtn4Click()
{
    const int addr = address();
    const QString password = ui->Edit1->text();
    runInTurn([addr, password] { RunSiblingCalibration(addr, password); });
}

void TForm6::SpeedButton1Click()
{
    // The password field keeps its old text after a change.
    const int addr = address();
    const QString password = ui->Edit1->text();
    runInTurn([this, addr, password] { ChangeCalibPassword(addr, password, supportCode()); });
}

bool TForm6::WriteParamWithPassword(int code, const QString& text)
{
    return WriteCalibParamWithPassword(address(), ui->Edit1->text(), code, text);
}

// ---- Window events ----------------------------------------------------------------------

bool TForm6::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate)
        Guarded([this] { FormActivate(); });
    return QWidget::event(e);
}

void TForm6::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (e->spontaneous())
        return;
    // Centred on the main window at every opening; the units as they are now.
    if (QWidget* main = parentWidget()) {
        const QRect frame = main->frameGeometry();
        move(frame.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    Guarded([this] { FormActivate(); });
}
