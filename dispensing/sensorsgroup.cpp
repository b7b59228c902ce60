/*
 * Builds the sensors form and pairs four lamps, two red and two green. Each setter only shows or
 * hides the lit picture over its dark one, which the constructor places and hides first.
 */
#include "dispensing/sensorsgroup.h"

#include "dispensing/lamps.h"

#include "ui_sensorsgroup.h"

SensorsGroup::SensorsGroup(QWidget* parent) : QWidget(parent), ui(new Ui_SensorsGroup)
{
    ui->setupUi(this);
    SetUpLamp(ui->Image3, ui->Image13, kLampRed);
    SetUpLamp(ui->Image4, ui->Image15, kLampGreen);
    SetUpLamp(ui->Image6, ui->Image12, kLampRed);
    SetUpLamp(ui->Image7, ui->Image14, kLampGreen);
}

SensorsGroup::~SensorsGroup() { delete ui; }

void SensorsGroup::setTankFull(bool on) { ui->Image13->setVisible(on); }
void SensorsGroup::setEarthing(bool on) { ui->Image15->setVisible(on); }
void SensorsGroup::setSensorFault(bool on) { ui->Image12->setVisible(on); }
void SensorsGroup::setPipeInserted(bool on) { ui->Image14->setVisible(on); }
