/*
 * Builds the error form and gives the Image5/Image10 pair red pictures, so the error lamp is lit
 * by showing Image10 alone; the text and status button are reached through accessors.
 */
#include "dispensing/errorgroup.h"

#include "dispensing/lamps.h"

#include "ui_errorgroup.h"

ErrorGroup::ErrorGroup(QWidget* parent) : QWidget(parent), ui(new Ui_ErrorGroup)
{
    ui->setupUi(this);
    SetUpLamp(ui->Image5, ui->Image10, kLampRed);
}

ErrorGroup::~ErrorGroup() { delete ui; }

void ErrorGroup::setError(bool on) { ui->Image10->setVisible(on); }
void ErrorGroup::setErrorText(const QString& text) { ui->StaticText5->setText(text); }
QString ErrorGroup::errorText() const { return ui->StaticText5->text(); }
QPushButton* ErrorGroup::statusButton() const { return ui->BitBtn12; }
