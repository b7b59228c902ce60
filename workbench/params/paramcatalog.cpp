/*
 * Turns the catalogue lines of the message table into entries and answers the help lookups for a
 * parameter code. SplitDelimited does all the tokenising; SplitCatalogLine and SplitItems only fix
 * its delimiter and quote. ParseCatalogEntry assigns the split fields by position, depending on
 * the editor kind, and CatalogEntry fetches the line through GetMessage before parsing it. The id
 * lists are built once, on the first call, and kept for the rest of the run. The help key and the
 * help suffix are both derived from the row's code text, the suffix through ParamCodeNumber.
 */
#include "workbench/params/paramcatalog.h"

#include "link/messages.h"

namespace {

// Every code unit at or below 0x20 counts as blank, so tabs and line breaks separate fields just
// as spaces do.
bool IsBlank(QChar c) { return c.unicode() <= 0x20; }

}  // namespace

// Worked trace: "'a''b', c," yields "a'b", "c" and a final "" for the trailing comma. ",," yields
// "", "", "" because a field that stops at once is still appended. Empty text gives an empty list.
QStringList SplitDelimited(const QString& text, QChar delimiter, QChar quote)
{
    QStringList out;
    // A NUL ends the text, as it ends a C string.
    const qsizetype nul = text.indexOf(QChar(0));
    const qsizetype n = nul < 0 ? text.size() : nul;
    qsizetype i = 0;
    // Shares the cursor `i` with the loop, so each call advances the same position.
    auto skipBlanks = [&] {
        while (i < n && IsBlank(text.at(i)))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        QString field;
        // A quoted field with no closing quote takes the rest of the text. Characters straight
        // after a closing quote are not appended to the field; they start the next field instead.
        if (text.at(i) == quote) {
            ++i;
            while (i < n) {
                const QChar c = text.at(i);
                if (c == quote) {
                    // Looks one past the quote, bounded by `n`, so a quote as the last character
                    // closes the field instead of reading past the end.
                    if (i + 1 < n && text.at(i + 1) == quote) {
                        field += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += c;
                ++i;
            }
        } else {
            // The unquoted field stops before the blank or delimiter without consuming it. The
            // code after the field then decides whether a delimiter follows.
            const qsizetype start = i;
            while (i < n && !IsBlank(text.at(i)) && text.at(i) != delimiter)
                ++i;
            field = text.mid(start, i - start);
        }
        out.append(field);
        skipBlanks();
        // Without the explicit append, a delimiter at the end would leave the loop with no further
        // field. "a," would then give only "a".
        if (i < n && text.at(i) == delimiter) {
            if (i + 1 == n)
                out.append(QString());
            ++i;
            skipBlanks();
        }
    }
    return out;
}

QStringList SplitCatalogLine(const QString& line) { return SplitDelimited(line, QLatin1Char(','), QLatin1Char('\'')); }

QStringList SplitItems(const QString& items) { return SplitDelimited(items, QLatin1Char('.'), QLatin1Char('*')); }

// Missing positions come back as "" through `field`, so a short line gives empty fields rather
// than failing. A kind other than "ed" or "cb" fills only the first four named fields; Fields
// still holds everything split.
ParamCatalogEntry ParseCatalogEntry(int id, const QString& line)
{
    ParamCatalogEntry e;
    e.Id = id;
    e.Fields = SplitCatalogLine(line);
    auto field = [&e](int n) { return n < e.Fields.size() ? e.Fields.at(n) : QString(); };
    e.Code = field(0);
    e.Name = field(1);
    e.ReadOnly = field(2);
    e.Kind = field(3);
    if (e.Kind == QLatin1String("ed")) {
        e.Digits = field(4);
        e.Discreteness = field(5);
        e.Min = field(6);
        e.Max = field(7);
        e.Default = field(8);
    } else if (e.Kind == QLatin1String("cb")) {
        e.ListMode = field(4);
        e.Items = field(5);
        e.DefaultIndex = field(6);
    }
    return e;
}

std::optional<ParamCatalogEntry> CatalogEntry(int id)
{
    // An empty message counts as no entry, even when the id lies inside the catalogue range.
    const QString line = GetMessage(id);
    if (line.isEmpty())
        return std::nullopt;
    return ParseCatalogEntry(id, line);
}

const std::vector<int>& MainTableIds()
{
    // The static local is initialised once, on the first call. Skipping 524 to 528 and 581 leaves
    // 86 of the 92 ids: 500–523, 529–580 and 582–591.
    static const std::vector<int> ids = [] {
        std::vector<int> v;
        for (int id = kCatalogFirstId; id <= kCatalogLastId; ++id) {
            if ((id >= 524 && id <= 528) || id == 581)
                continue;
            v.push_back(id);
        }
        return v;
    }();
    return ids;
}

const std::vector<int>& CalibrationListIds()
{
    static const std::vector<int> ids = {526, 527, 528, 581};
    return ids;
}

// "0x32" parses "32" in base 16 and gives 50. "29" gives 29. "0x" (nothing to parse) and "-5"
// (negative) both give -1.
int ParamCodeNumber(const QString& code)
{
    bool ok = false;
    int n = -1;
    if (code.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        n = code.mid(2).toInt(&ok, 16);
    else
        n = code.toInt(&ok, 10);
    return ok && n >= 0 ? n : -1;
}

// Only a lower-case "0x" keeps the code as the key; any other text gets "dx" in front, so "29"
// becomes "dx29".
QString ParamHelpKey(const QString& rowCode)
{
    if (rowCode.startsWith(QLatin1String("0x")))
        return rowCode;
    return QStringLiteral("dx") + rowCode;
}

// The key is the text before the first '=', compared without regard to case. Lines with no '=' are
// skipped, and the returned text may itself contain further '='.
std::optional<QString> ParamHelpLine(const QString& key)
{
    // The help lines are keyed by text, not by a message id: a plain scan, first match wins.
    for (const QString& line : std::as_const(MessageTable)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(line).left(eq).compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return std::nullopt;
}

QString ParamHelpSuffix(const QString& rowCode)
{
    const int code = ParamCodeNumber(rowCode);
    if (code < 0)
        return QString();
    return QString::number(code) + QStringLiteral("RU");
}
