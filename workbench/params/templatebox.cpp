/*
 * Builds the template controls of the parameter page: a non-editable combo that lists the three
 * fixed "Запись" actions and then the stored templates, and a tool button that saves the table as
 * a new template. Choosing an entry passes its position and text to ChooseTemplateEntry, which
 * fills the table's "Запись" column; that function's answer decides whether the combo keeps
 * showing the choice. A save that succeeds appends the new name to the combo, so the list matches
 * the file without a reload. LoadTemplateList rebuilds the whole list from the templates file and
 * leaves nothing selected.
 */
#include "workbench/params/templatebox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

#include "platform/safeapplication.h"
#include "workbench/params/paramtable.h"

namespace {

// A floppy disk: the template is saved.
QIcon DiskIcon()
{
    // The icon is drawn in code on a transparent 16 by 16 pixmap, so it needs no image file.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(0x20, 0x3A, 0x70));
    p.setBrush(QColor(0x3A, 0x5F, 0xA8));
    p.drawRect(1, 1, 13, 13);
    p.setBrush(QColor(0xF4, 0xF4, 0xF4));
    p.drawRect(4, 1, 7, 5);      // the label
    p.setBrush(QColor(0xD8, 0xD8, 0xD8));
    p.drawRect(3, 9, 9, 5);      // the shutter
    return QIcon(pm);
}

}  // namespace

TemplateBox::TemplateBox(ParamTableModel* table, QWidget* parent)
    : QWidget(parent), table_(table), combo_(new QComboBox(this)), save_(new QToolButton(this))
{
    combo_->setObjectName(QStringLiteral("ComboBox1"));
    combo_->setEditable(false);
    combo_->setPlaceholderText(QStringLiteral("Шаблон записи"));
    combo_->setToolTip(QStringLiteral("Шаблон записи"));
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo_->setMinimumContentsLength(8);
    combo_->addItems(FixedTemplateEntries());
    // With nothing selected, the placeholder "Шаблон записи" shows until the operator picks an
    // entry.
    combo_->setCurrentIndex(-1);
    save_->setObjectName(QStringLiteral("SpeedButton7"));
    save_->setIcon(DiskIcon());
    save_->setToolTip(QStringLiteral("Сохранить шаблон"));
    save_->setAutoRaise(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(combo_, 1);
    layout->addWidget(save_);

    // activated: choosing the entry already shown runs it again.
    connect(combo_, &QComboBox::activated, this, GuardedSlot([this](int position) { ComboBox1Change(position); }));
    connect(save_, &QToolButton::clicked, this, GuardedSlot([this](bool) { SpeedButton7Click(); }));
}

void TemplateBox::LoadTemplateList()
{
    combo_->clear();
    // The leading "::" calls the free function of templates.h rather than this member of the same
    // name.
    combo_->addItems(::LoadTemplateList(TemplatesFilePath()));
    combo_->setCurrentIndex(-1);
}

void TemplateBox::ComboBox1Change(int position)
{
    // A position outside the current list does nothing.
    if (position < 0 || position >= combo_->count())
        return;
    const bool keep = ChooseTemplateEntry(position, combo_->itemText(position), TemplatesFilePath(), *table_);
    if (!keep)
        combo_->setCurrentIndex(-1);
}

void TemplateBox::SpeedButton7Click()
{
    // A cancelled prompt, an empty chooseSource or a failed save gives no name, and the list stays
    // as it is.
    if (const std::optional<QString> name = SaveTemplateFromTable(TemplatesFilePath(), table_->rows(), chooseSource))
        combo_->addItem(*name);
}
