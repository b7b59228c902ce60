/*
 * Asks which table column a new template copies: the first radio button means the read column, and
 * any other choice means the write column. ChooseSource centres the dialog on the owner's window,
 * runs it modally and returns a source only when it is accepted. BitBtn1, Return and Enter accept;
 * Escape rejects. Other keys go on to QDialog, and every key passes through Guarded.
 */
#include "workbench/params/templatedialog.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>

#include "platform/safeapplication.h"

#include "ui_templatedialog.h"

TfTempl::TfTempl(QWidget* parent) : QDialog(parent), ui(new Ui_TfTempl)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    connect(ui->BitBtn1, &QPushButton::clicked, this, GuardedSlot([this](bool) { accept(); }));
    // The dialog is fixed at its layout's preferred size, so it cannot be resized.
    setFixedSize(sizeHint());
}

TfTempl::~TfTempl() { delete ui; }

TemplateSource TfTempl::source() const
{
    return ui->RadioButton1->isChecked() ? TemplateSource::ReadColumn : TemplateSource::WriteColumn;
}

std::optional<TemplateSource> TfTempl::ChooseSource()
{
    // Centred on the main window each time it opens.
    if (QWidget* owner = parentWidget()) {
        const QRect area = owner->window()->frameGeometry();
        move(area.center() - rect().center());
    }
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return source();
}

void TfTempl::FormKeyDown(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        accept();
        break;
    case Qt::Key_Escape:
        reject();
        break;
    default:
        QDialog::keyPressEvent(e);
        break;
    }
}

void TfTempl::keyPressEvent(QKeyEvent* e)
{
    Guarded([&] { FormKeyDown(e); });
}
