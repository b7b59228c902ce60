#pragma once
// The calibration window "Юстировочные параметры": the calibration parameters read from the
// device, the in-place editor of the writable one, the expected calibration coefficient and
// the calibration writes under the calibration password. Made once at program start and only
// hidden when closed, so its list and fields survive until the next opening. The window wires
// its controls; the work is in caliblist, calibprocedure and calibwrites.

#include <deque>
#include <functional>
#include <memory>

#include <QString>
#include <QWidget>

class AddressToggle;
class ParamTableModel;
class QLineEdit;
class Ui_TForm6;

// Where the window reaches the main window. Empty ones do nothing (or give false / "").
struct CalibWindowHooks {
    std::function<bool()> massUnit;          // the dispensing page's unit is kilograms (rbMass)
    std::function<bool()> pollingOn;         // continuous polling is on (CheckBox2)
    std::function<void()> requestStatus;     // the dispensing page's status request (BitBtn5)
    std::function<QString()> stateText;      // the dispensing state text (StaticText3)
    std::function<void()> switchPollingOff;  // unchecks CheckBox2
    std::function<void()> stopPolling;       // asks the polling thread to end and waits for it
};

// Opening the window (the main window's action "Юстировка"): the dispensing state made fresh
// when polling is off, the question "Налив не завершен. Открыть окно юстировки?" while a
// dispensing is unfinished (No: nothing more), continuous polling switched off, pending events
// let through, then `show`. True when shown.
bool RunCalibOpening(const CalibWindowHooks& hooks, const std::function<void()>& show);

class TForm6 : public QWidget {
    Q_OBJECT
public:
    explicit TForm6(QWidget* parent = nullptr);
    ~TForm6() override;

    CalibWindowHooks hooks;

    // The main window's action "Юстировка".
    void aUstExecute();

    // The status line (StatusBar1), written through the link's calibration status functions.
    void setStatusText(const QString& text);
    QString statusText() const;

    int address() const;  // CSpinEdit1
    ParamTableModel* listModel() const { return model_; }
    // The row under the in-place editor, -1 when the editor is hidden.
    int editedItem() const { return EditedItem; }
    QLineEdit* listViewEditor() const { return editor_; }
    // True while an operation of this window waits for the line or runs.
    bool exchangeRunning() const { return running_; }
    // Operations asked for while another of the window's operations waits or runs: they run
    // after it, in the order they were asked for.
    int operationsWaiting() const { return static_cast<int>(waiting_.size()); }

    // ---- Handlers
    void FormCreate();
    void FormActivate();
    void CheckBox1Click();
    void SpeedButton5Click();
    void bbReadAllClick();
    void ListView2DblClick();
    void ListView2Click(int row, int column);
    void ListView2SelectItem();
    void ListViewEditorExit();
    // Enter (13) and Esc (27): handled, the key swallowed; true for them.
    bool ListViewEditorKeyPress(int key);
    void ShowValueEditor(int row);
    void Edit43Change();
    void BitBtn2Click();
    void BitBtn4Click();
    void SpeedButton1Click();
    // The write of an edited value under the calibration password; true when confirmed.
    bool WriteParamWithPassword(int code, const QString& text);

    void FillCalibList();
    // `enabled`: the list works (the address toggle is up). What could start an exchange stays
    // off while a long run of any window goes; with the toggle down the editor is closed and off.
    void EnableCalibControls(bool enabled);
    void MarkSupportedRows();

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The editor hidden, no row being edited.
    void hideEditor();
    // Runs one of the window's operations now, or, while another waits for the line or runs,
    // after it: a click is never dropped, and the operations keep their order.
    void runInTurn(std::function<void()> operation);
    bool format41() const;
    int supportCode() const;

    Ui_TForm6* ui;
    std::unique_ptr<AddressToggle> address_;
    ParamTableModel* model_ = nullptr;
    QLineEdit* editor_ = nullptr;  // ListViewEditor
    int EditedItem = -1;
    bool running_ = false;
    std::deque<std::function<void()>> waiting_;
};
