#pragma once
// The template source dialog "Выбор источника для шаблона": which column of the parameter
// table a new template is taken from. Made once at start-up and reused, so the last choice
// stays for the next save.

#include <optional>

#include <QDialog>

#include "workbench/params/templates.h"

class Ui_TfTempl;

class TfTempl : public QDialog {
    Q_OBJECT
public:
    explicit TfTempl(QWidget* parent = nullptr);
    ~TfTempl() override;

    // Shows the dialog modally: the chosen column after "OK" (or Enter), none after Esc or
    // closing the window.
    std::optional<TemplateSource> ChooseSource();
    // The column the radio buttons name now.
    TemplateSource source() const;

    void FormKeyDown(QKeyEvent* e);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    Ui_TfTempl* ui;
};
