#include "workbench/identification/identification.h"

#include <optional>

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "link/deviceport.h"
#include "link/idcommands.h"
#include "link/messages.h"
#include "link/netaddress.h"
#include "link/terminalframe.h"
#include "platform/keyfilter.h"
#include "platform/safeapplication.h"
#include "workbench/lineworker.h"
#include "workbench/longrun.h"
#include "workbench/identification/postdialog.h"
#include "workbench/statusbar.h"
#include "ui_identification.h"

namespace {

constexpr int kColumnWidth = 100;
constexpr int kIdColumn = 0;
constexpr int kAddressColumn = 1;
constexpr int kModeColumn = 2;
constexpr int kModeNumberRole = Qt::UserRole;  // the mode number rides on the mode cell
constexpr int kMessagePanel = 4;

// The selected row drawn in bold, the others as they are.
class PostRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->font.setBold(option->state & QStyle::State_Selected);
    }
};

}  // namespace

QString PostModeText(uint32_t mode)
{
    const QString name = mode <= 2 ? GetPostModeName(static_cast<int>(mode)) : QString();
    return name.isEmpty() ? QString::number(mode) : name;
}

bool ReadDeviceIdNumber(uint32_t& id)
{
    CommandLineHold line;
    if (!line)
        return false;
    PurgePort();
    AddTerminalLine(QStringLiteral("---- Команда <<Считывание ID-номера>> ----"));
    // The request reads no reply of its own; what the device says follows here.
    SendServiceCommand(1, 15);
    if (!ReadIdNumberReply(id))
        return false;
    ShowStatusMessage(21);
    return true;
}

PostConfigurationRead ReadPostConfiguration(uint32_t firstId, const std::function<void(const PostRow&)>& row,
                                            const std::function<void()>& between,
                                            const std::function<bool(const std::function<void()>&)>& run)
{
    PostConfigurationRead result;
    // One ID number's read holds the line; the window's events come between the reads. The watch
    // counts the transfers of the thread that makes them, so it lives inside the exchange.
    auto read = [&run, &result](PostRow& post) {
        bool answered = false;
        const auto exchange = [&] {
            const LineLossWatch watch;
            answered = ReadNetAddress(post.id, post.address, post.mode);
            result.lineLost = watch.lost();
        };
        const bool ran = run ? run(exchange) : RunHoldingLine(exchange);
        return ran && answered && !result.lineLost;
    };
    PostRow post;
    post.id = firstId;
    for (;;) {
        if (!read(post)) {
            // A lost line is no silent post: every later ID number would fail alike.
            if (result.lineLost)
                ShowStatusMessage(kResultWriteError);
            else if (result.posts == 0)
                ShowStatusMessage(kResultNoAnswer);
            break;
        }
        row(post);
        ++result.posts;
        if (between)
            between();
        // The ID numbers of one device's posts are consecutive: the first silent one ends them.
        if (post.id == kMaxIdNumber)
            break;
        ++post.id;
    }
    return result;
}

bool IsNetAddressUsed(const QStringList& addresses, int addr, int exceptIndex)
{
    const QString text = IntText(addr);
    for (int i = 0; i < addresses.size(); ++i)
        if (i != exceptIndex && addresses[i].compare(text, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool ChangePost(uint32_t id, uint32_t addr, uint32_t mode, PostRow& shown)
{
    // The change and its read-back are one operation on the line; a refusal of the
    // administrator password shows its box once the line is let go.
    CommandLineHold line;
    if (!line)
        return false;
    if (!SetNetAddress(id, addr, mode))
        return false;
    shown.id = id;
    uint32_t readAddr = 0;
    uint32_t readMode = 0;
    if (ReadNetAddress(id, readAddr, readMode)) {
        shown.address = readAddr;
        shown.mode = readMode;
    } else {
        // The device took the change: the row shows what was set.
        shown.address = addr;
        shown.mode = mode;
    }
    return true;
}

// ---- The group ------------------------------------------------------------------------

Identification::Identification(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui_Identification>())
{
    ui->setupUi(this);
    InstallCharFilter(ui->eIDN, NumberFieldCharAllowed);

    QTableWidget* list = ui->ListView1;
    list->setItemDelegate(new PostRowDelegate(list));
    list->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    list->horizontalHeader()->setStretchLastSection(false);
    for (int c = 0; c < list->columnCount(); ++c)
        list->setColumnWidth(c, kColumnWidth);
    // Room for the three columns whole, and for the vertical scroll bar a long list brings.
    list->ensurePolished();
    list->setMinimumWidth(kColumnWidth * list->columnCount() + 2 * list->frameWidth() +
                          list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list->verticalScrollBar()));
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
    // The selected post stays marked while another control has the focus.
    QPalette pal = list->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
    list->setPalette(pal);
    list->viewport()->installEventFilter(this);

    connect(ui->BitBtn1, &QPushButton::clicked, this, GuardedSlot([this](bool) { BitBtn1Click(); }));
    connect(ui->BitBtn2, &QPushButton::clicked, this, GuardedSlot([this](bool) { BitBtn2Click(); }));
    connect(ui->BitBtn3, &QPushButton::clicked, this, GuardedSlot([this](bool) { BitBtn3Click(); }));
    connect(list, &QTableWidget::itemSelectionChanged, this, GuardedSlot([this] { ListView1SelectItem(); }));
}

Identification::~Identification() = default;

void Identification::setPostDialog(TForm5* dialog) { postDialog_ = dialog; }

QString Identification::idText() const { return ui->eIDN->text(); }
void Identification::setIdText(const QString& text) { ui->eIDN->setText(text); }
QTableWidget* Identification::postList() const { return ui->ListView1; }
QLineEdit* Identification::idField() const { return ui->eIDN; }

int Identification::selectedRow() const
{
    const QList<QTableWidgetSelectionRange> ranges = ui->ListView1->selectedRanges();
    return ranges.isEmpty() ? -1 : ranges.first().topRow();
}

bool Identification::hasSelectedPost() const { return selectedRow() >= 0; }

std::optional<QString> Identification::selectedPostAddress() const
{
    if (!hasSelectedPost()) return std::nullopt;
    return selectedPostAddressText();
}

QString Identification::selectedPostAddressText() const
{
    const int row = selectedRow();
    if (row < 0)
        return QString();
    const QTableWidgetItem* item = ui->ListView1->item(row, kAddressColumn);
    return item ? item->text() : QStringLiteral("");
}

uint32_t Identification::selectedPostId() const
{
    const int row = selectedRow();
    return row < 0 ? 0 : post(row).id;
}

int Identification::postCount() const { return ui->ListView1->rowCount(); }

PostRow Identification::post(int row) const
{
    PostRow p;
    auto text = [&](int column, int role) {
        const QTableWidgetItem* item = ui->ListView1->item(row, column);
        return item ? item->data(role).toString() : QString();
    };
    p.id = text(kIdColumn, Qt::DisplayRole).toUInt();
    p.address = text(kAddressColumn, Qt::DisplayRole).toUInt();
    p.mode = text(kModeColumn, kModeNumberRole).toUInt();
    return p;
}

bool Identification::IsNetAddressUsed(int addr, int exceptIndex) const
{
    QStringList addresses;
    for (int r = 0; r < ui->ListView1->rowCount(); ++r) {
        const QTableWidgetItem* item = ui->ListView1->item(r, kAddressColumn);
        addresses << (item ? item->text() : QString());
    }
    return ::IsNetAddressUsed(addresses, addr, exceptIndex);
}

void Identification::addRow(const PostRow& post)
{
    const int row = ui->ListView1->rowCount();
    ui->ListView1->insertRow(row);
    showRow(row, post);
}

void Identification::showRow(int row, const PostRow& post)
{
    auto cell = [&](int column) {
        QTableWidgetItem* item = ui->ListView1->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            if (column != kIdColumn)
                item->setTextAlignment(Qt::AlignCenter);
            ui->ListView1->setItem(row, column, item);
        }
        return item;
    };
    cell(kIdColumn)->setText(QString::number(post.id));
    cell(kAddressColumn)->setText(QString::number(post.address));
    QTableWidgetItem* mode = cell(kModeColumn);
    mode->setText(PostModeText(post.mode));
    mode->setData(kModeNumberRole, QString::number(post.mode));
}

void Identification::BitBtn1Click()
{
    uint32_t id = 0;
    if (ReadDeviceIdNumber(id))
        ui->eIDN->setText(QString::number(id));
}

void Identification::BitBtn2Click()
{
    bool lineLost = false;
    {
        // Row by row with the window's events in between: nothing else may reach the line.
        LongRunScope run(longRunArea_ ? longRunArea_.data() : this);
        if (!run.started())
            return;
        ui->ListView1->setRowCount(0);
        const uint32_t id = StrToIntOrZero(ui->eIDN->text());
        if (id == 0) {
            ShowStatusMessage(22);
            return;
        }
        const PostConfigurationRead read = ReadPostConfiguration(
            id, [this](const PostRow& post) { addRow(post); }, [] { QCoreApplication::processEvents(); },
            [](const std::function<void()>& exchange) { return RunLineExchange(exchange); });
        lineLost = read.lineLost;
    }
    if (ui->ListView1->rowCount() == 0)
        return;
    ui->ListView1->selectRow(0);
    ui->ListView1->setFocus();
    ui->ListView1->scrollToItem(ui->ListView1->item(0, kIdColumn));
    // The posts read before a lost line stay listed; message 23 stands.
    if (!lineLost)
        ShowStatusMessage(34);
}

void Identification::BitBtn3Click()
{
    ui->ListView1->setRowCount(0);
    ui->eIDN->clear();
    SetStatusPanel(kMessagePanel, QString());
}

void Identification::ListView1DblClick()
{
    const int row = selectedRow();
    if (row < 0 || !postDialog_)
        return;
    const PostRow before = post(row);
    const QString idText = ui->ListView1->item(row, kIdColumn)->text();
    if (!postDialog_->Edit(idText, static_cast<int>(before.address), static_cast<int>(before.mode)))
        return;
    if (row >= ui->ListView1->rowCount())
        return;
    const int addr = postDialog_->address();
    if (IsNetAddressUsed(addr, row)) {
        ShowMessageBox(35, IntText(addr));
        return;
    }
    PostRow shown;
    if (!ChangePost(before.id, static_cast<uint32_t>(addr), static_cast<uint32_t>(postDialog_->mode()), shown))
        return;
    showRow(row, shown);
}

void Identification::ListView1SelectItem() { emit postSelectionChanged(); }

bool Identification::eventFilter(QObject* watched, QEvent* event)
{
    // A double click anywhere in the list edits the selected post; the filter sees the click
    // even while the list is off (a long run), when it must do nothing.
    if (watched == ui->ListView1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        if (ui->ListView1->isEnabled())
            Guarded([this] { ListView1DblClick(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
