/*
 * Draws the pencil icon for the address toggle and switches the address spin between its fixed and
 * editing states; "down" is read from the toggle's checked state.
 */
#include "workbench/params/addresstoggle.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSpinBox>
#include <QToolButton>

namespace {

QIcon PencilIcon()
{
    // A transparent 16-pixel pixmap: a yellow pencil body with a dark outline, and a dark tip at
    // its lower left end.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x20, 0x3A, 0x70), 1.2));
    p.setBrush(QColor(0xF0, 0xC0, 0x40));
    const QPointF body[] = {{3, 11}, {11, 3}, {13, 5}, {5, 13}};
    p.drawPolygon(body, 4);
    p.setBrush(QColor(0x20, 0x3A, 0x70));
    const QPointF tip[] = {{3, 11}, {5, 13}, {2, 14}};
    p.drawPolygon(tip, 3);
    return QIcon(pm);
}

}  // namespace

AddressToggle::AddressToggle(QSpinBox* spin, QToolButton* toggle, FixedSpin fixedSpin)
    : spin_(spin), toggle_(toggle), fixedSpin_(fixedSpin)
{
    toggle_->setIcon(PencilIcon());
}

bool AddressToggle::down() const { return toggle_->isChecked(); }

int AddressToggle::address() const { return spin_->value(); }

void AddressToggle::setFixed(bool fixed, const QPoint& topLeft, int height)
{
    spin_->setReadOnly(fixed);
    // With FixedSpin::Off a fixed spin is also disabled, and opening it to typing enables it
    // again; with FixedSpin::On only the read-only state changes.
    if (fixedSpin_ == FixedSpin::Off)
        spin_->setEnabled(!fixed);
    spin_->setGeometry(topLeft.x(), topLeft.y(), fixed ? kFixedWidth : kEditingWidth, height);
}
