#pragma once
// The group " Чтение и запись произвольного параметра " of the first page: reads or writes any
// parameter by its code, one outside the catalogue too, for the post selected in the post
// list. Codes 0x30 to 0x8B go over the classic protocol with the digit count the operator
// sets, every other code over the extended-parameter text protocol. No read-back, no
// catalogue check.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QWidget>

#include "link/frame.h"

class Ui_ByCodeGroup;

// ---- The group's rules, free of any window ----------------------------------------------

// The code text as a number: "0x" (either case) and hexadecimal digits, or decimal digits.
// Nothing for any other text ("3A", "0x", "-5") or one beyond an int.
std::optional<int> CodeTextValue(const QString& text);
// A whole number typed by the operator (the value, the digit count): an optional sign and
// decimal digits, blanks around them allowed; nothing for any other text or one beyond 64 bits.
std::optional<int64_t> IntegerText(const QString& text);
// The code field's key filter: Backspace (8) passes, "X" and "x" become "x", any other
// character is upper-cased and passes when it is a decimal or hexadecimal digit. A null
// character: dropped (with a beep).
QChar CodeFieldChar(QChar typed);
// The code text after an arrow step to `position`: "0x" and at least two upper-case
// hexadecimal digits when `current` starts with "0x" (either case), decimal otherwise.
QString SteppedCodeText(const QString& current, int position);
// A value of the by-code text write: one or more blank-separated decimal numbers (sign,
// digits with at most one "," or ".", an optional exponent).
bool ByCodeTextValuesOk(const QString& values);

// What a read leaves in the group's fields.
struct ByCodeRead {
    bool cleared = false;        // the read got as far as the exchange: the value field emptied
    std::optional<QString> value;  // the value read
    std::optional<int> digits;     // the digits a classic read received
};

// The read for the post whose "Сетевой адрес" text is `addressText` ("" when no post is
// selected: message box 39), holding the line for the exchange once the input was checked.
// Every outcome has been shown: status 48 when read, 199 for a code text that is no number,
// the read's own failure otherwise.
ByCodeRead ReadParamByCode(const QString& addressText, const QString& codeText);
// The write. Everything typed is checked before anything is sent, the administrator password
// included: a code, digit count or value that is no number, a digit count outside 1 to 12, a
// classic value that cannot go as `digitsText` digits (below 0, or too many digits) and a text
// value that is not one or more decimal numbers are refused with status 199. Then the line is
// held from the administrator password to the device's answer. Status 98 when the device took
// it; true then.
bool WriteParamByCode(const QString& addressText, const QString& codeText, const QString& digitsText,
                      const QString& valueText);

// ---- The group ------------------------------------------------------------------------

class ByCodeGroup : public QWidget {
    Q_OBJECT
public:
    explicit ByCodeGroup(QWidget* parent = nullptr);
    ~ByCodeGroup() override;

    // The "Сетевой адрес" text of the post selected in the post list; "" when none is
    // selected. Unset: no post.
    std::function<QString()> selectedPostAddress;

    void Edit53Change();
    void UpDown6Click();
    void Button29Click();
    void Button32Click();

private:
    bool Edit53KeyPress(QChar typed);  // true when the key was handled here
    QString postAddress() const;

    std::unique_ptr<Ui_ByCodeGroup> ui;
};
