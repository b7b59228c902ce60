#pragma once
// The group " Индикаторы состояний ": the pump, permission and low-flow valve lamps.

#include <QWidget>

class Ui_IndicatorsGroup;

class IndicatorsGroup : public QWidget {
    Q_OBJECT
public:
    explicit IndicatorsGroup(QWidget* parent = nullptr);
    ~IndicatorsGroup() override;

    void setPump(bool on);    // Image9 over Image1
    void setPermit(bool on);  // Image11 over Image2
    void setValve(bool on);   // Image16 over Image8

private:
    Ui_IndicatorsGroup* ui;
};
