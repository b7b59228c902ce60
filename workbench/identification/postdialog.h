#pragma once
// The post dialog "Параметры поста": the network address and working mode the
// identification group gives a post. Wiring only; the rules of the address field are the
// free functions below.

#include <memory>
#include <optional>

#include <QDialog>
#include <QSpinBox>
#include <QString>

class QLineEdit;
class Ui_TForm5;

constexpr int kPostAddressMin = 1;
constexpr int kPostAddressMax = 225;

// The address field after its text changed: a number outside 0 to 225 becomes 225, a text
// that is no number goes back to the field's value `current`. Nothing (it stays) for an
// empty text and for 0 to 225.
std::optional<QString> CorrectedAddressText(const QString& text, int current);

// What "Запись" does with the address text: close with OK for 1 to 225, nothing for another
// number (0 stays in the field), rewrite the field from its value for a text that is no number.
enum class AddressForWrite { Accept, Ignore, Restore };
AddressForWrite CheckAddressForWrite(const QString& text);

// The keys the address field takes: the digits and Backspace.
bool AddressCharAllowed(QChar c);

// The address spin edit: any three digits may be typed (the field's rules correct them), the
// arrows stay within 1 to 225.
class PostAddressSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit PostAddressSpinBox(QWidget* parent = nullptr);
    void stepBy(int steps) override;
    QLineEdit* editor() const { return lineEdit(); }

protected:
    StepEnabled stepEnabled() const override;
};

class TForm5 : public QDialog {
    Q_OBJECT
public:
    explicit TForm5(QWidget* parent = nullptr);
    ~TForm5() override;

    // Fills the fields (the address kept within 1 to 225, a mode outside 0 to 2 leaves no mode
    // chosen) and shows the dialog modally. True when it was closed with "Запись".
    bool Edit(const QString& idText, int address, int mode);
    // What "Запись" accepted.
    int address() const { return address_; }
    int mode() const { return mode_; }

public slots:
    void BitBtn1Click();  // "Отмена"
    void BitBtn2Click();  // "Запись"
    void CSpinEdit1Change(const QString& text);
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;  // FormKeyDown: Esc cancels
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui_TForm5> ui;
    int address_ = 0;
    int mode_ = -1;
};
