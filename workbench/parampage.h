#pragma once
// The "Параметры" page: the address of the device (CSpinEdit1 with its toggle SpeedButton5),
// "Считать все" and "Записать все" over their columns, the parameter table ListView2, the value
// editor (cbParam, "Внести в таблицу", "Записать", Label2, Label3) and the help panel RichEdit1.
// It wires the controls to the table functions of paramtable.h and mirrors their results.

#include <QWidget>

#include "workbench/paramtable.h"

class Ui_TParamPage;

class TParamPage : public QWidget {
    Q_OBJECT
public:
    explicit TParamPage(QWidget* parent = nullptr);
    ~TParamPage() override;

    ParamTableModel* model() const { return model_; }
    // The value editor as data. captureEditor takes what the operator left in the box;
    // applyEditor puts the state onto the controls.
    ParamEditorState& editor() { return editor_; }
    void captureEditor();
    void applyEditor();

    // The network address of every exchange of the page (CSpinEdit1).
    int address() const;
    // The selected row, -1 for none; selectRow(-1) clears the selection.
    int selectedRow() const;
    void selectRow(int row);

    // Handlers.
    void BuildParamTable();
    void bbReadAllClick();
    void bbToTableClick();
    void bbWriteClick();
    void bbWriteAllClick();
    void ListView2DblClick();
    void ListView2SelectItem();
    void SetParamTableEnabled(bool enabled);
    void SpeedButton5Click();
    void TabSheet2Show();
    void ListView2Resize();

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void placeAddressControls(bool tableEnabled);

    Ui_TParamPage* ui;
    ParamTableModel* model_;
    ParamEditorState editor_;
    bool tableEnabled_ = true;  // false while the address is edited
};
