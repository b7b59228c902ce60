#pragma once
// The "Параметры" page: the address of the device (CSpinEdit1 with its toggle SpeedButton5),
// "Считать все" and "Записать все" over their columns, the parameter table ListView2, the value
// editor (cbParam, "Внести в таблицу", "Записать", Label2, Label3) and the help panel RichEdit1.
// It wires the controls to the table functions of paramtable.h and mirrors their results.

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "workbench/params/paramfind.h"
#include "workbench/params/paramtable.h"

class AddressToggle;
class TemplateBox;
class QAction;
class QKeyEvent;
class Ui_TParamPage;

class TParamPage : public QWidget {
    Q_OBJECT
public:
    explicit TParamPage(QWidget* parent = nullptr);
    ~TParamPage() override;

    ParamTableModel* model() const { return model_; }
    // The template box (ComboBox1 and its save button SpeedButton7) above the table.
    TemplateBox* templateBox() const { return templateBox_; }
    // The value editor as data. captureEditor takes what the operator left in the box;
    // applyEditor puts the state onto the controls.
    ParamEditorState& editor() { return editor_; }
    void captureEditor();
    void applyEditor();

    // The find: the filter field eFilter under the table and the main window's find actions,
    // which the page runs and keeps on or off.
    ParamFind& find() { return find_; }
    void setFindActions(QAction* findDlg, QAction* findNext, QAction* findPrev, QAction* findReset);
    // Whether the parameter page is the one shown; unset: whether the page is visible.
    std::function<bool()> paramPageShown;
    void acFindDlgExecute();
    void acFindNextExecute();
    void acFindPrevExecute();
    void acFindResetExecute();
    void SelectFoundRow(int i);
    bool IsFoundRow(int index) const { return find_.IsFoundRow(index); }
    void UpdateFindActions();
    void eFilterEnter();
    void eFilterExit();
    // The two key handlers say whether they took the key.
    bool eFilterKeyDown(QKeyEvent* e);
    bool ListView2KeyDown(QKeyEvent* e);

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
    // The widths the longest texts of "Чтение" and "Запись" need, measured again when the
    // table's texts change; ListView2Resize fits the columns to them.
    void measureValueColumns();
    void fitValueColumns();
    int readNeeds_ = 0;
    int writeNeeds_ = 0;
    bool fitting_ = false;

    Ui_TParamPage* ui;
    std::unique_ptr<AddressToggle> address_;
    ParamTableModel* model_;
    ParamEditorState editor_;
    TemplateBox* templateBox_ = nullptr;
    void SetUpFind();
    void setFilterColors(const QColor& text, const QColor& background);
    void filterFocusChanged(QWidget* now);
    QColor filterTextColor() const;
    ParamFind find_;
    QPointer<QAction> acFindDlg_, acFindNext_, acFindPrev_, acFindReset_;
    QMetaObject::Connection focusWatch_;
    bool inFilter_ = false;  // the filter field has been entered and not yet left
    bool tableEnabled_ = true;  // false while the address is edited
};
