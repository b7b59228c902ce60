#pragma once
// Writing the parameter table's values to the device: a typed value turned into what the
// device stores, "Внести в таблицу" (the value checked against the row's catalogue fields and
// put into the "Запись" column), "Записать" (the editor's value written at once and read back)
// and "Записать все" (every value of the "Запись" column, as a long run). Everything here
// works without a window; the page wires its buttons to these functions.

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

#include "link/resultids.h"
#include "link/textprotocol.h"
#include "workbench/params/paramtable.h"

// ---- Conversion -------------------------------------------------------------------------------

// The integer the device stores for the decimal text `text` of a parameter with at most
// `digits` digits and the step `discreteness` ("1", "0,1", "0.01"; "." and "," alike): the
// text with the step's decimals moved in, so "12,5" with step 0,1 gives 125 and "12" gives 120.
// None when the text holds no digit, has more decimals than the step, is longer than `digits`
// once converted (a minus sign and leading zeros count: "-50" is three), or is not an optional
// minus and decimal digits within 32 bits. Every integer that converts is a result, -100
// included.
std::optional<int64_t> TextToDeviceInt(const QString& text, int digits, const QString& discreteness);

// A typed value as the table converts it: a "+" before a number is dropped, and so are
// decimals beyond the step's (`discreteness`, "." and "," alike) when they are all zeros, with
// the separator when the step has none: "-10,000" with step 1 is "-10", "+1,50" with step 0,1
// is "1,5". Any other text comes back unchanged, for the conversion to judge.
QString TableValueText(const QString& text, const QString& discreteness);

// How one value goes to the device.
struct ParamWriteValue {
    int code = -1;
    bool textRoad = false;  // the text protocol; else the classic 'O' write
    int digits = 0;         // classic: the number of digits sent
    int64_t value = 0;      // classic: the number sent, and expected back
    QString text;           // text road: the value sent, and expected back
};

// The value of `row` as the device takes it, on the road the device speaks for its code. For
// a list row the item at `itemIndex` is written (its position, 1 or 200 for 0x3D, position + 2
// for 362) and `text` is not used; for any other row `text` is (0x3E below zero as 200 + the
// degrees, 714 to 717 "a-b" as the two digits, 710 as typed, volumes by the display format's
// decimals). None when it cannot be written as the operator meant it: no item chosen, a text
// that does not convert, a classic value below zero or with more digits than the parameter
// has, a text-road value that is not one decimal number (710: not one or more). Blanks at
// either end of `text` are dropped, and but for 710 and 714 to 717 the text is taken as
// TableValueText gives it (which the text road then sends).
std::optional<ParamWriteValue> ConvertWriteValue(const ParamRow& row, const QString& text, int itemIndex);

// Whether two texts of blank-separated decimal numbers ("5,0" and "5", "1E3" and "1000") hold
// the same values in the same order.
bool SameDecimalValues(const QString& a, const QString& b);

// ---- The exchange -----------------------------------------------------------------------------

// One write and its read-back.
struct ParamWriteExchange {
    int status = 0;          // the write's result: 141 (classic) or 0 (text) when accepted
    int deviceCode = 0;      // the device's code of a text refusal (for 111 and 124)
    bool readBack = false;   // the read-back succeeded
    uint64_t readValue = 0;  // classic read-back
    QString readText;        // text read-back
    bool lineLost = false;   // a transfer of the exchange found the line gone (LineLossWatch)

    bool accepted() const { return status == kResultAccepted || status == kResultOk; }
};

// Purges the port, writes `value` and reads the parameter back; shows only what the command
// functions show themselves. With `learnVolumeRoad`, a volume code written while the device's
// protocol is unknown (the port was reopened meanwhile) first goes by text too, and that reply
// tells the protocol.
ParamWriteExchange WriteAndReadBack(int addr, const ParamWriteValue& value, bool learnVolumeRoad = false);
// Whether the read-back holds what was written (numbers compared, not texts).
bool ReadBackMatches(const ParamWriteValue& value, const ParamWriteExchange& exchange);

// ---- The page's three buttons ----------------------------------------------------------------

// "Внести в таблицу": the editor's value of row `index` checked against the row (box 43 for an
// unsupported row, 140 for a read-only one, 139 for a value that does not convert, is out of
// the row's bounds or names no item) and put into the row's "Запись" with message 150. The
// editor's "." become "," and it shows that. True when the value was entered.
bool EnterParamValue(int addr, ParamTableModel& table, int index, ParamEditorState& editor);

// "Записать": the editor's value of row `index` written at once, then read back. 223 for a
// value that cannot be written, before anything is sent (the administrator password
// included); the write's own failure; 141 when the read-back holds it (both columns take the
// editor's text), else 221 or 222 (no password known, or one known) and "Запись" emptied. A
// read-back that a lost line cut short ends with 23 instead, "Запись" kept: nothing is known of
// the value. True when written.
bool WriteEditorValue(int addr, ParamTableModel& table, int index, ParamEditorState& editor);

// What "Записать все" did.
struct WriteAllOutcome {
    bool ran = false;         // the rows were gone through (the device and the password passed)
    bool anyWritten = false;  // at least one row written and confirmed
    bool lineLost = false;    // the run ended on a lost line (LineLossWatch)
    QStringList notWritten;   // "code name" of every row with a value that was not written
};

// "Записать все": every row whose "Запись" holds a value is written and read back, each
// exchange through `run` (in place when empty). Rows holding "---" or "Только чтение" are
// skipped; a value that cannot be written is refused before it is sent; a write the device
// refuses or a read-back that differs (no exception for any code here) leaves the row
// unwritten, with "Запись" emptied for the latter. The progress goes to the status bar's last
// panel after each row that got as far as its read-back; at the end 152 or 153. A lost line
// (LineLossWatch) ends the run at once with message 23 instead: the row it met and the rows not
// reached keep their "Запись".
WriteAllOutcome WriteAllParams(int addr, ParamTableModel& table, const ExchangeRunner& run = {});
// The progress text after row `done` (from 1) of `total`: "Запись параметров...... 1%".
QString WriteProgressText(int done, int total);
// The summary of the rows not written: message 151 and a line "code name" for each, every line
// ended by a line feed. Empty when every row was written, and after a lost line.
QString WriteAllSummaryText(const WriteAllOutcome& outcome);
// Shows that summary in a warning box when there is one.
void ShowWriteAllSummary(const WriteAllOutcome& outcome);
