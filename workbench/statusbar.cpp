#include "workbench/statusbar.h"

#include <QCursor>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

#include "link/adminpassword.h"
#include "link/messages.h"

namespace {

QString g_panels[kStatusPanelCount];
QPointer<StatusBar> g_bar;  // the main window's bar; the last one made wins

constexpr int kKeySize = 16;
constexpr int kHintMessage = 210;  // "Введите пароль администратора"

// Panels 0 and 2 were sized for their standing texts (messages 9 and 5) in the small font the
// bar was laid out for; desktop fonts are often larger, and a cut "Порт не выб..." says nothing.
const QString kWidestStandingTexts[] = {QStringLiteral("Порт не выбран"), QStringLiteral("Лог не ведется")};
constexpr int kTextSpace = 12;  // the frame and the text margins of a panel, with a little air

Qt::Alignment PanelAlignment(int index)
{
    return (index == 0 || index == 1) ? Qt::AlignHCenter | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter;
}

} // namespace

void SetStatusPanel(int index, const QString& text)
{
    if (index < 0 || index >= kStatusPanelCount) return;
    g_panels[index] = text;
    if (g_bar) {
        g_bar->update(g_bar->panelRect(index));
        g_bar->panelTextChanged(index);
    }
}

QString GetStatusPanel(int index)
{
    if (index < 0 || index >= kStatusPanelCount) return QString();
    return g_panels[index];
}

void RedrawStatusKey()
{
    if (g_bar) g_bar->update(g_bar->panelRect(StatusBar::kKeyPanel));
}

int StatusPanelAtCursor()
{
    if (!g_bar) return -1;
    return g_bar->panelAt(g_bar->mapFromGlobal(QCursor::pos()));
}

QPixmap KeyPicture(bool gold)
{
    QPixmap pm(kKeySize, kKeySize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = gold ? QColor(0xE8, 0xB8, 0x2A) : QColor(0xA8, 0xA8, 0xA8);
    const QColor edge = gold ? QColor(0x8A, 0x5E, 0x00) : QColor(0x5A, 0x5A, 0x5A);
    p.setPen(QPen(edge, 1.0));
    p.setBrush(fill);
    // Bow on the left with a hole, shaft to the right, two teeth hanging down.
    QPainterPath key;
    key.addEllipse(QRectF(0.5, 3.5, 7, 7));
    key.addRect(QRectF(6.5, 6, 9, 2.5));
    key.addRect(QRectF(11, 8, 2, 3.5));
    key.addRect(QRectF(13.5, 8, 2, 2.5));
    key.setFillRule(Qt::WindingFill);
    p.drawPath(key.simplified());
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(2.5, 5.5, 3, 3));
    return pm;
}

StatusBar::StatusBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StatusBar1"));
    setMinimumHeight(kKeySize + 4);
    for (int i = 0; i < kStatusPanelCount; ++i) {
        // An empty label paints nothing: the bar paints the panel; clicks and hints pass
        // through to the bar.
        auto* panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setAttribute(Qt::WA_TransparentForMouseEvents);
        panels_[i] = panel;
        panelTextChanged(i);
    }
    placePanels();
    g_bar = this;
}

StatusBar::~StatusBar() = default;

void StatusBar::panelTextChanged(int index)
{
    if (index < 0 || index >= kStatusPanelCount) return;
    const QString name = index == kKeyPanel ? GetMessage(kHintMessage) : g_panels[index];
    if (panels_[index]->accessibleName() != name) panels_[index]->setAccessibleName(name);
}

void StatusBar::placePanels()
{
    for (int i = 0; i < kStatusPanelCount; ++i) panels_[i]->setGeometry(panelRect(i));
}

void StatusBar::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    placePanels();
}

void StatusBar::showEvent(QShowEvent* e)
{
    // The message table is filled after the bar is made.
    panelTextChanged(kKeyPanel);
    QWidget::showEvent(e);
}

QSize StatusBar::sizeHint() const
{
    int width = 0;
    for (int i = 0; i < kStatusPanelCount; ++i) width += panelWidth(i);
    return QSize(width, qMax(kKeySize + 4, fontMetrics().height() + 8));
}

int StatusBar::panelWidth(int index) const
{
    if (index < 0 || index >= kStatusPanelCount) return 0;
    int needed = 0;
    for (const QString& text : kWidestStandingTexts)
        needed = qMax(needed, fontMetrics().horizontalAdvance(text) + kTextSpace);
    if (needed <= kWidths[0]) return kWidths[index];
    return (kWidths[index] * needed + kWidths[0] - 1) / kWidths[0];
}

QRect StatusBar::panelRect(int index) const
{
    if (index < 0 || index >= kStatusPanelCount) return QRect();
    int left = 0;
    for (int i = 0; i < index; ++i) left += panelWidth(i);
    const int width =
        index == kStatusPanelCount - 1 ? qMax(panelWidth(index), this->width() - left) : panelWidth(index);
    return QRect(left, 0, width, height());
}

int StatusBar::panelAt(const QPoint& pos) const
{
    if (!rect().contains(pos)) return -1;
    int sum = 0;
    for (int i = 0; i < kStatusPanelCount; ++i) {
        sum += panelWidth(i);
        if (sum > pos.x()) return i;
    }
    return -1;
}

QString StatusBar::hintAt(const QPoint& pos) const
{
    return panelAt(pos) == kKeyPanel ? GetMessage(kHintMessage) : QString();
}

bool StatusBar::event(QEvent* e)
{
    // The panels widen with the font.
    if (e->type() == QEvent::FontChange) placePanels();
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString hint = hintAt(help->pos());
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), hint, this, panelRect(kKeyPanel));
        return true;
    }
    return QWidget::event(e);
}

void StatusBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    keyGold_ = AdminPassword.load() != -1;
    for (int i = 0; i < kStatusPanelCount; ++i) {
        const QRect r = panelRect(i).adjusted(1, 1, -2, -2);
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(r);
        if (i == kKeyPanel) {
            // Centred across, at the top of the panel, as the key always stood.
            const QPixmap key = KeyPicture(keyGold_);
            const QRect whole = panelRect(i);
            p.drawPixmap(whole.left() + (whole.width() - kKeySize) / 2, whole.top(), key);
            continue;
        }
        p.setPen(palette().color(QPalette::WindowText));
        const QRect textRect = r.adjusted(3, 0, -3, 0);
        p.drawText(textRect, PanelAlignment(i),
                   fontMetrics().elidedText(g_panels[i], Qt::ElideRight, textRect.width()));
    }
}

void StatusBar::mousePressEvent(QMouseEvent* e)
{
    const int index = panelAt(e->position().toPoint());
    if (index >= 0) emit panelClicked(index);
    e->accept();
}
