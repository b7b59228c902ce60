#pragma once
// The parameter catalogue: one message-table line per device parameter (ids 500 to 591), each a
// comma-delimited list of quoted fields: code, name, read-only flag, editor kind and the kind's
// fields. The parameter table and the calibration list are built from it once; after that the
// rows carry the fields and nobody splits a catalogue line again.
//
// Beside it stand the help lines of the message table, keyed by the parameter code ("0x32=...").

#include <optional>
#include <vector>

#include <QChar>
#include <QString>
#include <QStringList>

#include "link/frame.h"

constexpr int kCatalogFirstId = 500;
constexpr int kCatalogLastId = 591;

// A delimited list split as the catalogue needs it: a field that starts with `quote` runs to
// the next lone quote (a doubled quote stands for one); any other field runs to the next blank,
// control character or delimiter. Blanks and control characters before a field and around a
// delimiter are skipped; a delimiter at the very end adds an empty field.
QStringList SplitDelimited(const QString& text, QChar delimiter, QChar quote);
// A catalogue line: delimiter "," and quote "'".
QStringList SplitCatalogLine(const QString& line);
// The item texts of a list entry ("*нет*.*есть*"): delimiter "." and quote "*".
QStringList SplitItems(const QString& items);

// One catalogue entry; every field is text. A field the line does not hold is "".
struct ParamCatalogEntry {
    int Id = 0;
    QString Code;      // "0x31" (classic one-byte code) or "dx29" (extended number)
    QString Name;
    QString ReadOnly;  // "1" read-only, "0" writable
    QString Kind;      // "ed" free value, "cb" choice from a list
    // "ed"
    QString Digits;
    QString Discreteness;  // the step, "." as separator: "1", "0.1", ...
    QString Min;
    QString Max;
    QString Default;
    // "cb"
    QString ListMode;      // "1" pick from the list, "0" items shown in a free-text box
    QString Items;         // "*a*.*b*"
    QString DefaultIndex;  // position of the default item, from 0
    // The fields as split, in order.
    QStringList Fields;
};

// Splits a catalogue line into an entry.
ParamCatalogEntry ParseCatalogEntry(int id, const QString& line);
// The entry of message `id`; none when the message table holds no text for it.
std::optional<ParamCatalogEntry> CatalogEntry(int id);

// The ids of the main parameter table (every entry but 524 to 528 and 581, in id order) and of
// the calibration list (526, 527, 528, 581).
const std::vector<int>& MainTableIds();
const std::vector<int>& CalibrationListIds();

// A parameter code as a number: "0x" and hexadecimal digits, else decimal ("29"); -1 when it
// is neither.
int ParamCodeNumber(const QString& code);

// The help line of a parameter code as the table row holds it: the key is the code itself for
// "0x" codes, else "dx" and the number. None when the message table has no line for the key.
QString ParamHelpKey(const QString& rowCode);
std::optional<QString> ParamHelpLine(const QString& key);
// The name suffix of the parameter's help document: its decimal number and "RU" ("0x32"
// gives "50RU", "29" gives "29RU"); empty for a code that is no number.
QString ParamHelpSuffix(const QString& rowCode);
