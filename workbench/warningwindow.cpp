#include "workbench/warningwindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>

#include "ui_warningwindow.h"

namespace {
const QColor kPaleYellow(0xFF, 0xFF, 0xE1);
const QColor kFrame(0xC0, 0xC0, 0xC0);
constexpr qreal kCornerRx = 5;   // corner ellipse 10 wide
constexpr qreal kCornerRy = 10;  // and 20 high
constexpr Qt::WindowFlags kNoteFlags = Qt::Window | Qt::FramelessWindowHint;
} // namespace

QPoint CenteredTopLeft(const QRect& main, const QSize& own)
{
    return QPoint(main.left() + main.width() / 2 - own.width() / 2,
                  main.top() + main.height() / 2 - own.height() / 2);
}

QRegion RoundedOutline(const QSize& size)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, size.width(), size.height()), kCornerRx, kCornerRy);
    return QRegion(path.toFillPolygon().toPolygon());
}

QString TfWarning::DefaultCaption()
{
    return QStringLiteral("Убедитесь, что на линии находится только 1 включенное устройство");
}

TfWarning::TfWarning(QWidget* parent)
    : QWidget(parent, kNoteFlags), ui(new Ui::TfWarning), home_(parent)
{
    ui->setupUi(this);
    setFixedSize(434, 102);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kPaleYellow);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setFocusPolicy(Qt::StrongFocus);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    ui->Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(qMax(iconSize, 48)));
    timer_.setSingleShot(true);  // the tick closes the note and stops itself
    timer_.setInterval(5000);
    connect(&timer_, &QTimer::timeout, this, &QWidget::hide);
    setMask(RoundedOutline(size()));
}

TfWarning::~TfWarning()
{
    if (QWidget* owner = parentWidget(); owner && owner != home_) owner->removeEventFilter(this);
    delete ui;
}

void TfWarning::standOn(QWidget* owner)
{
    QWidget* current = parentWidget();
    if (owner == current) return;
    if (current && current != home_) current->removeEventFilter(this);
    setParent(owner, kNoteFlags);  // setParent drops the window flags: they are passed again
    if (owner && owner != home_) owner->installEventFilter(this);
}

bool TfWarning::eventFilter(QObject* watched, QEvent* e)
{
    // The modal window the note stands on closes (a shown window is also hidden when it is
    // destroyed): the note goes back to the main window, so it is never destroyed along with
    // a passing box. A note still showing stays where it is with its text and its time (the
    // port dialog may close itself right after the converter's note came up).
    if (e->type() == QEvent::Hide && watched == parentWidget() && watched != home_) {
        const bool showing = isVisible();
        const QPoint at = pos();
        handingBack_ = true;
        standOn(home_);  // hides the note
        if (showing) {
            move(at);
            show();
        }
        handingBack_ = false;
    }
    return QWidget::eventFilter(watched, e);
}

QLabel* TfWarning::label() const { return ui->Label1; }
QLabel* TfWarning::image() const { return ui->Image1; }

void TfWarning::setFontSize(int points)
{
    QFont f = ui->Label1->font();
    f.setPointSize(points);
    ui->Label1->setFont(f);
}

void TfWarning::showWithCaption(const QString& caption, int fontSize)
{
    if (!caption.isNull()) {
        // Only the note's own text is saved: a second replacement before it closes must
        // not make the first replacement the text that comes back.
        if (SavedCaption.isEmpty()) SavedCaption = ui->Label1->text();
        ui->Label1->setText(caption);
    }
    if (fontSize > 0) setFontSize(fontSize);
    if (!isVisible()) {
        // A modal window blocks the input of every window that is not its own: the note
        // stands on the one that runs (the converter's note comes from inside the port
        // dialog), else on the main window.
        QWidget* modal = QApplication::activeModalWidget();
        standOn(modal && modal != this ? modal : home_.data());
        QWidget* main = home_ ? home_->window() : nullptr;
        QRect area;
        if (main) area = main->frameGeometry();
        else if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
        move(CenteredTopLeft(area, size()));
        timer_.start();
        show();
    }
    raise();
    activateWindow();
}

bool TfWarning::event(QEvent* e)
{
    // Another window was activated (a click into the main window, say).
    if (e->type() == QEvent::WindowDeactivate && isVisible() && !handingBack_) hide();
    return QWidget::event(e);
}

void TfWarning::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kPaleYellow);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(kFrame);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2, 2, width() - 5, height() - 5), kCornerRx, kCornerRy);
}

void TfWarning::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    setMask(RoundedOutline(size()));
}

void TfWarning::hideEvent(QHideEvent* e)
{
    // Handed from a closing modal window to the main window: the same showing goes on.
    if (handingBack_) {
        QWidget::hideEvent(e);
        return;
    }
    timer_.stop();
    if (!SavedCaption.isEmpty()) {
        ui->Label1->setText(SavedCaption);
        SavedCaption.clear();
    }
    setFontSize(DefaultFontSize);
    QWidget::hideEvent(e);
}

void TfWarning::mousePressEvent(QMouseEvent*)
{
    hide();  // the picture and the text pass their clicks on to here
}

void TfWarning::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) hide();
    else QWidget::keyPressEvent(e);
}
