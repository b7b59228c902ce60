#pragma once
// The template box of the parameter page: the combo "Шаблон записи" (ComboBox1) with the three
// fixed actions on the "Запись" column and the stored templates, and the save button beside it
// (SpeedButton7). It wires the controls to the functions of templates.h.

#include <functional>
#include <optional>

#include <QWidget>

#include "workbench/params/templates.h"

class ParamTableModel;
class QComboBox;
class QToolButton;

class TemplateBox : public QWidget {
    Q_OBJECT
public:
    TemplateBox(ParamTableModel* table, QWidget* parent = nullptr);

    // Asks which column a new template takes (the source dialog); none: cancelled. Empty: the
    // save stops there.
    std::function<std::optional<TemplateSource>()> chooseSource;

    QComboBox* comboBox() const { return combo_; }
    QToolButton* saveButton() const { return save_; }

    // Handlers.
    void LoadTemplateList();
    void ComboBox1Change(int position);
    void SpeedButton7Click();

private:
    ParamTableModel* table_;
    QComboBox* combo_;
    QToolButton* save_;
};
