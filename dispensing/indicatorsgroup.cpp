/*
 * Builds the indicators form and pairs three lamps, two green and one yellow. Each setter only
 * shows or hides the lit picture laid over the dark one, so the dark one shows through when the
 * setter is passed false.
 */
#include "dispensing/indicatorsgroup.h"

#include "dispensing/lamps.h"

#include "ui_indicatorsgroup.h"

IndicatorsGroup::IndicatorsGroup(QWidget* parent) : QWidget(parent), ui(new Ui_IndicatorsGroup)
{
    ui->setupUi(this);
    SetUpLamp(ui->Image1, ui->Image9, kLampGreen);
    SetUpLamp(ui->Image2, ui->Image11, kLampGreen);
    SetUpLamp(ui->Image8, ui->Image16, kLampYellow);
}

IndicatorsGroup::~IndicatorsGroup() { delete ui; }

void IndicatorsGroup::setPump(bool on) { ui->Image9->setVisible(on); }
void IndicatorsGroup::setPermit(bool on) { ui->Image11->setVisible(on); }
void IndicatorsGroup::setValve(bool on) { ui->Image16->setVisible(on); }
