/*
 * Reads and writes one device parameter chosen by its code, for a group of the first page. The
 * free functions hold the rules: they turn the code field's text into a number, filter typed
 * characters, write the arrow's position back in the field's format, and check a read's or write's
 * input before the command line is taken. ByCodeGroup wires its fields to these functions and puts
 * a read's results into its fields.
 */
#include "workbench/params/bycode.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QStringList>

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/frame.h"
#include "link/idcommands.h"
#include "link/messages.h"
#include "link/netaddress.h"
#include "link/terminalframe.h"
#include "link/textprotocol.h"
#include "link/waitack.h"
#include "platform/keyfilter.h"
#include "platform/numbertext.h"
#include "platform/safeapplication.h"
#include "workbench/longrun.h"

#include "ui_bycode.h"

namespace {

// Numbers of the message box and the status messages this group shows.
constexpr int kNoPost = 39;
constexpr int kDataWritten = 98;
constexpr int kBadNumber = 199;
constexpr int kMinWriteDigits = 1;  // a write carries a value: at least one digit
constexpr int kCodeFieldLength = 4;

const QString kReadHeading = QStringLiteral("---- Команда <<чтение произвольного параметра>> ----");
const QString kWriteHeading = QStringLiteral("---- Команда <<запись>> ----");

bool StartsWithHexMark(const QString& text)
{
    return text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
}

bool IsDecimalDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The post's address, or -1 after the reason was shown (message box 39 for no post).
int SelectedPost(const QString& addressText)
{
    if (addressText.isEmpty()) {
        ShowMessageBox(kNoPost, QString());
        return -1;
    }
    return ParseNetAddress(addressText);
}

// The code field's key filter.
class CodeKeyFilter : public QObject {
public:
    CodeKeyFilter(QObject* parent, std::function<bool(QChar)> press) : QObject(parent), press_(std::move(press)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const QChar c = TypedChar(*static_cast<QKeyEvent*>(event));
        // A key with no typed character is left to the field untouched.
        if (c.isNull())
            return false;
        // handled starts false, so the key reaches the field unless press_ returns true.
        bool handled = false;
        Guarded([&] { handled = press_(c); });
        return handled;
    }

private:
    std::function<bool(QChar)> press_;
};

}  // namespace

// ---- The rules ------------------------------------------------------------------------

std::optional<int> CodeTextValue(const QString& text)
{
    // Blanks around the code are dropped. A 0x or 0X mark selects hexadecimal; otherwise only
    // decimal digits pass. Examples: " 48 " gives 48 and "0x1f" gives 31, while "-5", "0x", an
    // empty text and a value too large for int give nothing, through the digit check or toInt's
    // failure.
    const QString t = text.trimmed();
    bool ok = false;
    int value = 0;
    if (StartsWithHexMark(t)) {
        const QString digits = t.mid(2);
        // toInt would take a sign or blanks after the mark as well.
        for (QChar c : digits)
            if (!IsDecimalDigit(c) && !(c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F')))
                return std::nullopt;
        value = digits.toInt(&ok, 16);
    } else {
        for (QChar c : t)
            if (!IsDecimalDigit(c))
                return std::nullopt;
        value = t.toInt(&ok, 10);
    }
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<int64_t> IntegerText(const QString& text)
{
    // A whole number with any blanks and an optional sign, used for the digit count and the
    // classic value of a write.
    NumberTextRules rules;
    rules.blanks = NumberBlanks::Any;
    rules.sign = true;
    return ReadWholeNumber(text, rules);
}

QChar CodeFieldChar(QChar typed)
{
    // Backspace passes unchanged so the field can still delete. An x of either case becomes the
    // lowercase hex mark and other letters are upper-cased. Anything that is not a digit or A to F
    // gives a null char: typed b gives B, typed g gives null.
    if (typed == QChar(8))
        return typed;
    if (typed == QLatin1Char('X') || typed == QLatin1Char('x'))
        return QLatin1Char('x');
    const QChar c = typed.toUpper();
    if (IsDecimalDigit(c) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')))
        return c;
    return QChar();
}

QString SteppedCodeText(const QString& current, int position)
{
    // The arrow's position is written in the field's current format. With the hex mark, 32 gives
    // "0x20" and 5 gives "0x05"; without it, 49 gives "49".
    if (StartsWithHexMark(current))
        return QStringLiteral("0x") + QString::number(position, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    return QString::number(position);
}

bool ByCodeTextValuesOk(const QString& values)
{
    // A value made only of blanks has nothing to send and is refused before the encoding check.
    if (values.split(QLatin1Char(' '), Qt::SkipEmptyParts).isEmpty())
        return false;
    return TextValuesEncodable(values);
}

ByCodeRead ReadParamByCode(const QString& addressText, const QString& codeText)
{
    ByCodeRead r;
    // The post and the code are checked before the line is taken, so bad input sends nothing and
    // leaves the value field as it was.
    const int address = SelectedPost(addressText);
    if (address < 0)
        return r;
    const std::optional<int> code = CodeTextValue(codeText);
    if (!code) {
        ShowStatusMessage(kBadNumber);
        return r;
    }
    CommandLineHold line;
    if (!line)
        return r;
    PurgePort();
    AddTerminalLine(kReadHeading);
    // cleared is set only once the request goes out. A read that fails after this still empties
    // the value field, with digits and value left unset.
    r.cleared = true;
    // Classic codes go through ReadParamBin with the code narrowed to one byte, which also returns
    // the digit count. Other codes are read as text, and a failure shows err together with the
    // device's own code.
    if (IsClassicCode(*code)) {
        uint64_t value = 0;
        uint8_t digits = 0;
        if (ReadParamBin(address, static_cast<uint8_t>(*code), value, digits, true) != kResultRead)
            return r;
        r.digits = digits;
        r.value = QString::number(value);
    } else {
        QString text;
        int err = 0;
        int deviceCode = 0;
        if (!ReadParamText(address, *code, text, err, &deviceCode) || err != kResultOk) {
            ShowTextResult(err, deviceCode);
            return r;
        }
        r.value = text;
    }
    ShowStatusMessage(kResultRead);
    return r;
}

bool WriteParamByCode(const QString& addressText, const QString& codeText, const QString& digitsText,
                      const QString& valueText)
{
    const int address = SelectedPost(addressText);
    if (address < 0)
        return false;
    const std::optional<int> code = CodeTextValue(codeText);
    if (!code) {
        ShowStatusMessage(kBadNumber);
        return false;
    }
    const bool classic = IsClassicCode(*code);
    std::optional<int64_t> ndigits;
    std::optional<int64_t> value;
    // Refused before the password goes out: nothing reaches the device for a write that
    // cannot be made.
    if (classic) {
        // For a classic code the digit count must be a whole number of at least 1, and the value
        // must pass FitsDigits against it and kMaxCommandDigits. A text code needs a non-blank
        // value that TextValuesEncodable accepts.
        ndigits = IntegerText(digitsText);
        value = IntegerText(valueText);
        if (!ndigits || !value || *ndigits < kMinWriteDigits || !FitsDigits(*value, *ndigits, kMaxCommandDigits)) {
            ShowStatusMessage(kBadNumber);
            return false;
        }
    } else if (!ByCodeTextValuesOk(valueText)) {
        ShowStatusMessage(kBadNumber);
        return false;
    }

    // From the administrator password to the answer the line is ours; a refusal's box comes
    // once it is let go.
    CommandLineHold line;
    if (!line)
        return false;
    // The administrator password goes out first on the held line, and a refusal ends the write
    // before any frame is built.
    if (!SendAdminPassword(address, 0))
        return false;

    if (classic) {
        const size_t length = BuildParamWriteFrame(address, *code, static_cast<int>(*ndigits), *value);
        // A zero frame length is reported as a bad number; by this point the password has already
        // been sent.
        if (length == 0) {
            ShowStatusMessage(kBadNumber);
            return false;
        }
        AddTerminalLine(kWriteHeading);
        // Input left in the port is purged right before the frame goes out, so older bytes are not
        // waiting there when the answer is awaited.
        PurgePort();
        if (SendFrame(length) != kResultOk) {
            ShowStatusMessage(kResultWriteError);
            return false;
        }
        if (!WaitAck())
            return false;
    } else {
        int err = 0;
        int deviceCode = 0;
        if (!WriteParamText(address, *code, valueText, err, 0, &deviceCode) || err != kResultOk) {
            ShowTextResult(err, deviceCode);
            return false;
        }
    }
    // Only a write that passed every step reaches this status and returns true.
    ShowStatusMessage(kDataWritten);
    return true;
}

// ---- The group ------------------------------------------------------------------------

ByCodeGroup::ByCodeGroup(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui_ByCodeGroup>())
{
    ui->setupUi(this);
    // The code arrow runs from 0 to 32767 and starts at 48. The digit-count arrow runs from 1 to 8
    // and drives Edit54, which Button32Click sends as the digit count.
    ui->UpDown6->setRange(0, 32767);
    ui->UpDown6->setPosition(48);
    ui->UpDown7->setRange(1, 8);
    ui->UpDown7->setPosition(1);
    ui->UpDown7->setBuddy(ui->Edit54);

    // Key presses on the code field pass through Edit53KeyPress before the field sees them.
    ui->Edit53->installEventFilter(new CodeKeyFilter(ui->Edit53, [this](QChar c) { return Edit53KeyPress(c); }));
    connect(ui->Edit53, &QLineEdit::textChanged, this, GuardedSlot([this](const QString&) { Edit53Change(); }));
    // The field takes 4 typed characters; a longer code an arrow wrote stays, and typing can
    // only shorten it.
    connect(ui->Edit53, &QLineEdit::textEdited, this, [this](const QString& text) {
        ui->Edit53->setMaxLength(std::max<int>(kCodeFieldLength, static_cast<int>(text.size())));
    });
    connect(ui->UpDown6, &UpDown::clicked, this, GuardedSlot([this](bool) { UpDown6Click(); }));
    connect(ui->Button29, &QPushButton::clicked, this, GuardedSlot([this](bool) { Button29Click(); }));
    connect(ui->Button32, &QPushButton::clicked, this, GuardedSlot([this](bool) { Button32Click(); }));
}

ByCodeGroup::~ByCodeGroup() = default;

// With no selectedPostAddress hook the address is empty, and the read or write stops at the
// no-post message.
QString ByCodeGroup::postAddress() const { return selectedPostAddress ? selectedPostAddress() : QString(); }

bool ByCodeGroup::Edit53KeyPress(QChar typed)
{
    // A null result beeps and swallows the key, and an unchanged character is left for the field
    // to insert. A changed one (b to B, X to x) is inserted here instead, and the original key is
    // swallowed.
    const QChar c = CodeFieldChar(typed);
    if (c.isNull()) {
        QApplication::beep();
        return true;
    }
    if (c == typed)
        return false;
    ui->Edit53->insert(QString(c));
    return true;
}

void ByCodeGroup::Edit53Change()
{
    // Text that is not yet a code, such as a lone "0x" while typing, leaves the arrow and the
    // digit controls as they were.
    const std::optional<int> code = CodeTextValue(ui->Edit53->text());
    if (!code)
        return;
    ui->UpDown6->setPosition(*code);
    // The digit count applies only to classic codes, so its label, field and arrow are enabled
    // just for them.
    const bool classic = IsClassicCode(*code);
    ui->Label25->setEnabled(classic);
    ui->Edit54->setEnabled(classic);
    ui->UpDown7->setEnabled(classic);
}

void ByCodeGroup::UpDown6Click()
{
    const QString text = SteppedCodeText(ui->Edit53->text(), ui->UpDown6->position());
    // setText would cut the text to the field's length limit, so the limit is raised first: 32767
    // written as "0x7FFF" needs 6 characters.
    ui->Edit53->setMaxLength(std::max<int>(kCodeFieldLength, static_cast<int>(text.size())));
    ui->Edit53->setText(text);
}

void ByCodeGroup::Button29Click()
{
    // A click during a long run is ignored.
    if (LongRunActive())
        return;
    const ByCodeRead r = ReadParamByCode(postAddress(), ui->Edit53->text());
    // The value field is emptied only when the request went out, and the digit count is written
    // only for classic reads.
    if (r.cleared)
        ui->Edit51->clear();
    if (r.digits)
        ui->Edit54->setText(QString::number(*r.digits));
    if (r.value)
        ui->Edit51->setText(*r.value);
}

void ByCodeGroup::Button32Click()
{
    if (LongRunActive())
        return;
    // Edit50 holds the value to write and Edit54 its digit count; the returned flag is not used
    // here.
    WriteParamByCode(postAddress(), ui->Edit53->text(), ui->Edit54->text(), ui->Edit50->text());
}
