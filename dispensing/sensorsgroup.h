#pragma once
// The group " Датчики ": the four sensor lamps, taken from the console's status reply while the
// console address is on, else from the dispenser's own.

#include <QWidget>

class Ui_SensorsGroup;

class SensorsGroup : public QWidget {
    Q_OBJECT
public:
    explicit SensorsGroup(QWidget* parent = nullptr);
    ~SensorsGroup() override;

    void setTankFull(bool on);     // Image13 over Image3, "ДПН"
    void setEarthing(bool on);     // Image15 over Image4, "УЗА"
    void setSensorFault(bool on);  // Image12 over Image6, "Неисправность ДПН"
    void setPipeInserted(bool on); // Image14 over Image7, "ДП"

private:
    Ui_SensorsGroup* ui;
};
