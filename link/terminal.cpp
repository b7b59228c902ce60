#include "link/terminal.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include "link/netaddress.h"
#include "platform/prompt.h"
#include "platform/russianfiledialog.h"
#include "ui_terminal.h"

namespace {

// Lets through navigation and editing keys and shortcuts; a typed character only when
// TerminalCharAllowed takes it, else the system beep. Pasted text is checked at the send.
class EntryKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        const QString text = key->text();
        if (text.isEmpty() || text[0].unicode() < 0x20 || text[0].unicode() == 0x7F)
            return false;
        for (QChar c : text) {
            if (!TerminalCharAllowed(c)) {
                QApplication::beep();
                return true;
            }
        }
        return false;
    }
};

}  // namespace

TForm4::TForm4(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowStaysOnTopHint), ui(std::make_unique<Ui_TForm4>())
{
    ui->setupUi(this);
    ui->Memo1->setMaximumBlockCount(kTerminalMemoMaxLines);
    // The memo's own follow-the-end holds only while it is shown and its last line in view; a
    // first showing, a horizontal bar appearing or a full memo dropping its first line each
    // undid it. So the memo follows until the user moves its bar (drag, wheel, page keys or
    // clicks) away from the bottom, and again once it is back there.
    QScrollBar* bar = ui->Memo1->verticalScrollBar();
    connect(bar, &QScrollBar::actionTriggered, this,
            [this, bar](int) { followEnd_ = bar->sliderPosition() >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (followEnd_)
            scrollMemoToEnd();
    });
    ui->Edit1->installEventFilter(new EntryKeyFilter(ui->Edit1));
    connect(ui->Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
    connect(ui->N2, &QAction::triggered, this, &TForm4::N2Click);

    saveFileChooser = [](QWidget* owner) {
        QFileDialog dialog(owner, QStringLiteral("Сохранить"));
        MakeFileDialogRussian(dialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(QStringLiteral("Текстовые документы (*.txt)"));
        dialog.setDefaultSuffix(QStringLiteral("txt"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    };

    // Centred on the desktop.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TForm4::~TForm4() = default;

QStringList TForm4::memoLines() const
{
    QStringList lines;
    // An empty memo is one empty block, as is a memo of one empty line.
    if (!memoHasLines_)
        return lines;
    for (QTextBlock b = ui->Memo1->document()->firstBlock(); b.isValid(); b = b.next())
        lines.append(b.text());
    return lines;
}

void TForm4::appendMemoLine(const QString& line)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, line] { appendMemoLine(line); }, Qt::QueuedConnection);
        return;
    }
    QTextDocument* doc = ui->Memo1->document();
    if (memoHasLines_ && doc->isEmpty()) {
        // The memo holds one empty line; appending would write into it and lose it.
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        cursor.insertText(line);
    } else {
        ui->Memo1->appendPlainText(line);
    }
    memoHasLines_ = true;
    if (followEnd_)
        scrollMemoToEnd();
}

void TForm4::scrollMemoToEnd()
{
    QScrollBar* bar = ui->Memo1->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TForm4::Button1Click()
{
    ui->Memo1->clear();
    memoHasLines_ = false;
    followEnd_ = true;
}

void TForm4::Button2Click()
{
    SendTerminalEntry(ui->Edit1->text(), ui->CheckBox1->isChecked(), IntText(ui->CSpinEdit1->value()));
}

void TForm4::setSendEnabled(bool enabled) { ui->Button2->setEnabled(enabled); }

void TForm4::N2Click()
{
    const QString path = saveFileChooser ? saveFileChooser(this) : QString();
    if (path.isEmpty())
        return;
    if (!SaveTerminalText(path, memoLines()))
        Prompts().message(QStringLiteral("Не удалось сохранить содержимое в файл"));
}

void TForm4::showEvent(QShowEvent* event)
{
    ui->GroupBox1->setVisible(true);
    QMainWindow::showEvent(event);
    // The memo's size is known once the window is laid out.
    QTimer::singleShot(0, this, [this] {
        if (followEnd_)
            scrollMemoToEnd();
    });
}
