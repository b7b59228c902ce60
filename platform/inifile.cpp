/*
 * Reads, queries, edits and writes INI text in code page 1251, keeping every line as a byte span
 * of one buffer. parse splits the buffer into sections of spans, and the file keeps a map from
 * each folded section name to its first section. Look-ups fold the asked name once and compare it
 * byte by byte with the raw lines; a section's key hash index is built only after enough linear
 * look-ups. Writes append new bytes to the buffer and repoint or insert spans, so the old bytes
 * stay in place until the next parse. serialize walks the spans in order.
 */
#include "platform/inifile.h"

#include <QFile>
#include <QVarLengthArray>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codepage.h"

namespace {

// Lower case of each 1251 byte, so that names compare as the Windows functions compare
// them: Latin and Cyrillic letters alike, without decoding every line.
const std::array<char, 256>& FoldTable()
{
    // Each byte is decoded alone, lowered, and encoded back; a byte keeps its own value unless
    // that round trip gives exactly one byte other than '?'.
    static const std::array<char, 256> table = [] {
        std::array<char, 256> t{};
        for (int b = 0; b < 256; ++b) {
            t[b] = static_cast<char>(b);
            const QString s = FromCp1251(QByteArray(1, static_cast<char>(b)));
            // Bytes that do not decode to a single character, or whose character has no lower
            // case, map to themselves.
            if (s.size() != 1) continue;
            const QString lower = s.toLower();
            if (lower == s) continue;
            const QByteArray back = ToCp1251(lower);
            if (back.size() == 1 && back[0] != '?') t[b] = back[0];
        }
        return t;
    }();
    return table;
}

char FoldByte(char c) { return FoldTable()[static_cast<unsigned char>(c)]; }

// Folds every byte, whether ASCII or not; the result has the same length as the input, which
// SameName relies on.
QByteArray Fold(QByteArrayView bytes)
{
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) out[i] = FoldByte(bytes[i]);
    return out;
}

// FNV-1a of the folded bytes, its bits mixed so that names alike ("X1", "X2", ...) spread over
// the index: the hash of a name is the same whatever the case of its letters.
quint32 Mix(quint32 h)
{
    // A final mixing step over the FNV result, so that names differing only in their last
    // characters land in different slots of the power-of-two table, which masks off the low bits.
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    return h ^ (h >> 16);
}

quint32 HashFolded(QByteArrayView folded)
{
    quint32 h = 2166136261u;
    for (char c : folded) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return Mix(h);
}

quint32 HashRaw(QByteArrayView raw)
{
    const auto& table = FoldTable();
    quint32 h = 2166136261u;
    // Gives the same value as HashFolded(Fold(raw)) without building the folded copy; addKey's
    // callers use either one, so the two must stay in step.
    for (char c : raw) h = (h ^ static_cast<unsigned char>(table[static_cast<unsigned char>(c)])) * 16777619u;
    return Mix(h);
}

// The same name without regard to case: `raw` as the file holds it, `folded` already folded.
bool SameName(QByteArrayView raw, QByteArrayView folded)
{
    // `folded` has the same length as the name it came from, so a length mismatch means a
    // different name.
    if (raw.size() != folded.size()) return false;
    for (qsizetype i = 0; i < raw.size(); ++i)
        if (FoldByte(raw[i]) != folded[i]) return false;
    return true;
}

bool SameRawName(QByteArrayView a, QByteArrayView b)
{
    // Both sides are raw here, as in addKey, where two lines of the index are compared.
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (FoldByte(a[i]) != FoldByte(b[i])) return false;
    return true;
}

// Code page 1251 has no character at 0x98; it stands for U+0098 here so that every byte of
// a name or value survives a read and a write.
constexpr char kUnassigned = '\x98';
const QChar kUnassignedChar(0x98);

bool IsAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Most names and values of the files are plain ASCII ("X12", "750,5"); they skip iconv.
QString Decode(QByteArrayView bytes)
{
    // ASCII bytes are the same in 1251 and Latin-1, so no code page conversion is needed.
    if (IsAscii(bytes)) return QString::fromLatin1(bytes.data(), bytes.size());
    const QByteArray all = bytes.toByteArray();
    QString out;
    qsizetype from = 0;
    // Each 0x98 byte is emitted as U+0098 and the runs between such bytes are converted
    // separately, so the converter never sees the byte it has no character for.
    for (qsizetype at; (at = all.indexOf(kUnassigned, from)) >= 0; from = at + 1) {
        out += FromCp1251(all.mid(from, at - from));
        out += kUnassignedChar;
    }
    return out + FromCp1251(all.mid(from));
}

QByteArray Encode(const QString& text)
{
    if (IsAscii(text)) return text.toLatin1();
    QByteArray out;
    qsizetype from = 0;
    // The mirror of Decode: each U+0098 goes back to byte 0x98, so a value read and written again
    // is unchanged.
    for (qsizetype at; (at = text.indexOf(kUnassignedChar, from)) >= 0; from = at + 1) {
        out += ToCp1251(text.mid(from, at - from));
        out += kUnassigned;
    }
    return out + ToCp1251(text.mid(from));
}

// A name as it is compared: encoded and folded. Plain ASCII names (all the chart keys) fold
// straight from the text, without a trip through the heap.
class FoldedName {
public:
    explicit FoldedName(const QString& name)
    {
        // Each ASCII character is its own 1251 byte, so it is folded straight, without Encode's
        // QByteArray.
        if (IsAscii(name)) {
            bytes_.resize(name.size());
            for (qsizetype i = 0; i < name.size(); ++i) bytes_[i] = FoldByte(char(name[i].unicode()));
        } else {
            const QByteArray folded = Fold(Encode(name));
            bytes_.append(folded.constData(), folded.size());
        }
    }
    QByteArrayView view() const { return QByteArrayView(bytes_.data(), bytes_.size()); }

private:
    // Names up to 64 bytes stay inside the object; longer ones use the heap.
    QVarLengthArray<char, 64> bytes_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArrayView Trim(QByteArrayView bytes)
{
    qsizetype from = 0, to = bytes.size();
    while (from < to && IsBlank(bytes[from])) ++from;
    while (to > from && IsBlank(bytes[to - 1])) --to;
    // Only space and tab count as blanks, so "\r" or other control bytes stay part of a name.
    return bytes.sliced(from, to - from);
}

qsizetype IndexOf(QByteArrayView bytes, char c, qsizetype from = 0)
{
    // Guards against calling memchr with a negative length when `from` is at or past the end.
    if (from >= bytes.size()) return -1;
    const void* at = std::memchr(bytes.data() + from, c, size_t(bytes.size() - from));
    return at ? static_cast<const char*>(at) - bytes.data() : -1;
}

// A section header: "[" after optional blanks. The name runs to the first "]" (or the end of a
// line that has none), blanks around it dropped.
bool HeaderName(QByteArrayView line, QByteArrayView* name)
{
    qsizetype i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '[') return false;
    // Example: "  [ Chart 1 ] junk" gives the name "Chart 1"; "[abc" (no "]") gives "abc".
    const qsizetype close = IndexOf(line, ']', i + 1);
    *name = Trim(line.sliced(i + 1, (close < 0 ? line.size() : close) - i - 1));
    return true;
}

// The key of a key=value line as written (blanks around it dropped) and the position of its
// "="; false for other lines (blank, comment, no "=", empty key).
bool LineKey(QByteArrayView line, QByteArrayView* key, qsizetype* eq = nullptr)
{
    // The first "=" splits the line, so a value may contain further "=" signs.
    const qsizetype pos = IndexOf(line, '=');
    if (pos < 0) return false;
    const QByteArrayView k = Trim(line.first(pos));
    // A key that starts with ";" marks a comment line, even when it contains "=".
    if (k.isEmpty() || k[0] == ';') return false;
    *key = k;
    if (eq) *eq = pos;
    return true;
}

// Only called on lines LineKey accepted, so the "=" is there; the value is not trimmed.
QByteArrayView ValueOf(QByteArrayView line) { return line.sliced(IndexOf(line, '=') + 1); }

bool HasLineBreak(const QString& s) { return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')); }

bool HasOuterBlanks(const QString& s)
{
    // Names with blanks at either end are refused on write because Trim would drop those blanks on
    // reading, and the name would no longer match itself.
    return !s.isEmpty() && (s.front() == QLatin1Char(' ') || s.front() == QLatin1Char('\t') ||
                            s.back() == QLatin1Char(' ') || s.back() == QLatin1Char('\t'));
}

// The blanks QString::trimmed() removes, as far as ASCII goes.
bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The number format of the files, on ASCII text already trimmed.
bool ParseFloat(QByteArrayView t, double* value)
{
    std::string ascii;
    ascii.reserve(size_t(t.size()));
    qsizetype i = 0;
    // Copies the run of digits at `k` into `ascii`, advances `k` past it and returns how many
    // digits there were.
    auto digitsAt = [&](qsizetype& k) {
        const qsizetype from = k;
        while (k < t.size() && t[k] >= '0' && t[k] <= '9') ascii += t[k++];
        return k - from;
    };
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        if (t[i] == '-') ascii += '-';
        ++i;
    }
    qsizetype mantissa = digitsAt(i);
    // The decimal comma becomes "." for from_chars. Either side may be empty: ",5" and "5," both
    // parse, but "," alone has no digits and is refused.
    if (i < t.size() && t[i] == ',') {
        ascii += '.';
        ++i;
        mantissa += digitsAt(i);
    }
    // Example: "-1,5E-6" has become "-1.5e-6" by the end; a lone "+" or "E5" fails here for want
    // of mantissa digits.
    if (mantissa == 0) return false;
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
        ascii += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            if (t[i] == '-') ascii += '-';
            ++i;
        }
        if (digitsAt(i) == 0) return false;
    }
    // Anything left over, such as "1.5" with a dot or "1,5x", refuses the whole text.
    if (i != t.size()) return false;
    double v = 0;
    const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    // A value too large for a double, such as "1E999", gives result_out_of_range and is refused,
    // as is any non-finite result.
    if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// A value read as TextToFloat reads it, without making a string of every value; `def` when
// it is no number.
double FloatOf(QByteArrayView text, double def)
{
    double value = 0;
    // Non-ASCII text takes the slower QString path, so it is judged exactly as TextToFloat would
    // judge it; the trim below matches trimmed() on ASCII.
    if (!IsAscii(text)) return TextToFloat(Decode(text), &value) ? value : def;
    while (!text.isEmpty() && IsAsciiSpace(text.front())) text = text.sliced(1);
    while (!text.isEmpty() && IsAsciiSpace(text.back())) text.chop(1);
    return ParseFloat(text, &value) ? value : def;
}

}  // namespace

bool IniFile::load(const QString& path, qint64 maxSize)
{
    // The document is emptied first, so every early return leaves it empty.
    parse(QByteArray());
    QFile file(path);
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly)) return false;
    // A device or pipe has no size to trust: read at most one byte beyond the limit. A file
    // is read at its size, so that a large limit reserves no memory of its own.
    qint64 first = maxSize + 1;
    // For a regular file the size is checked before anything is read. Reading one byte past the
    // size shows whether the file grew while it was being read.
    if (!file.isSequential()) {
        if (file.size() > maxSize) return false;
        first = file.size() + 1;
    }
    QByteArray bytes = file.read(first);
    // Keeps reading until end of data, an error, or one byte past the limit, which is enough to
    // know the limit was exceeded.
    while (bytes.size() <= maxSize && file.error() == QFileDevice::NoError) {
        const QByteArray more = file.read(maxSize + 1 - bytes.size());
        if (more.isEmpty()) break;
        bytes += more;
    }
    if (bytes.size() > maxSize || file.error() != QFileDevice::NoError) return false;
    parse(bytes);
    return true;
}

void IniFile::parse(const QByteArray& bytes)
{
    text_ = bytes;
    sections_.clear();
    sectionIndex_.clear();
    // sections_[0] is the headerless section for the lines before the first header; it exists even
    // for empty input.
    sections_.emplace_back();
    const QByteArrayView all(text_);
    qsizetype start = 0;
    while (start < all.size()) {
        const qsizetype nl = IndexOf(all, '\n', start);
        const qsizetype end = nl < 0 ? all.size() : nl;
        qsizetype lineEnd = end;
        // A CR before LF is dropped from the span; a lone CR elsewhere stays part of the line.
        if (lineEnd > start && all[lineEnd - 1] == '\r') --lineEnd;
        const Span span{start, lineEnd};
        QByteArrayView name;
        if (HeaderName(text(span), &name)) {
            Section s;
            s.header = span;
            s.folded = Fold(name);
            // A later section of the same name is kept for serialize but left out of the index, so
            // look-ups reach only the first one.
            if (!sectionIndex_.contains(s.folded)) sectionIndex_.insert(s.folded, int(sections_.size()));
            sections_.push_back(std::move(s));
        } else {
            sections_.back().lines.push_back(span);
        }
        // A final "\n" ends the loop without an empty trailing span, so "a\n" and "a" both
        // serialize as "a\r\n".
        start = end + 1;
    }
}

QByteArray IniFile::serialize() const
{
    qsizetype size = 0;
    for (size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        // Each line, headers included, costs its bytes plus CR LF. Section 0 has no header line,
        // so it is skipped here and when writing.
        if (i > 0) size += s.header.end - s.header.begin + 2;
        for (const Span& line : s.lines) size += line.end - line.begin + 2;
    }
    QByteArray out;
    out.reserve(size);
    for (size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        if (i > 0) out.append(text(s.header)).append("\r\n", 2);
        for (const Span& line : s.lines) out.append(text(line)).append("\r\n", 2);
    }
    return out;
}

bool IniFile::save(const QString& path) const
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and only replaces `path` on commit(); cancelWriting()
    // discards the temporary file.
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = serialize();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QByteArrayView IniFile::text(const Span& span) const
{
    // The view points into text_, so it is invalidated by any later append; spans, being offsets,
    // stay valid.
    return QByteArrayView(text_.constData() + span.begin, span.end - span.begin);
}

IniFile::Span IniFile::append(const QByteArray& line)
{
    // The new line's span begins at the current end of text_ and is recorded before the bytes are
    // appended.
    const Span span{text_.size(), text_.size() + line.size()};
    text_.append(line);
    return span;
}

const IniFile::Section* IniFile::findSection(QByteArrayView folded) const
{
    // fromRawData wraps the folded bytes without copying them, for the lookup only.
    const auto it = sectionIndex_.constFind(QByteArray::fromRawData(folded.data(), folded.size()));
    return it == sectionIndex_.constEnd() ? nullptr : &sections_[size_t(*it)];
}

IniFile::Section* IniFile::findSection(QByteArrayView folded)
{
    const auto it = sectionIndex_.constFind(QByteArray::fromRawData(folded.data(), folded.size()));
    return it == sectionIndex_.constEnd() ? nullptr : &sections_[size_t(*it)];
}

void IniFile::indexKeys(const Section& s) const
{
    if (s.indexed) return;
    // The table size is a power of two at least twice the line count. Example: 100 lines give 8,
    // 16, ... 256 slots, so the table is at most half full.
    size_t size = 8;
    while (size < 2 * s.lines.size()) size *= 2;
    s.keys.assign(size, KeySlot{});
    s.keyCount = 0;
    for (size_t i = 0; i < s.lines.size(); ++i) {
        QByteArrayView key;
        if (LineKey(text(s.lines[i]), &key)) addKey(s, HashRaw(key), int(i));
    }
    s.indexed = true;
}

void IniFile::addKey(const Section& s, quint32 hash, int line) const
{
    // Doubling keeps the table at most half full, so probes stay short and there is always a free
    // slot to end a probe.
    if (2 * (s.keyCount + 1) > s.keys.size()) {
        std::vector<KeySlot> grown(std::max<size_t>(8, 2 * s.keys.size()));
        const size_t mask = grown.size() - 1;
        for (const KeySlot& k : s.keys) {
            // Slots keep their hash, so rehashing reads no lines.
            if (!k.line) continue;
            size_t at = k.hash & mask;
            while (grown[at].line) at = (at + 1) & mask;
            grown[at] = k;
        }
        s.keys.swap(grown);
    }
    QByteArrayView key;
    LineKey(text(s.lines[size_t(line)]), &key);
    const size_t mask = s.keys.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        KeySlot& slot = s.keys[at];
        if (!slot.line) {
            // The line is stored plus one so that 0 can mark a free slot.
            slot = KeySlot{quint32(line) + 1, hash};
            ++s.keyCount;
            return;
        }
        QByteArrayView other;
        if (slot.hash == hash && LineKey(text(s.lines[slot.line - 1]), &other) && SameRawName(other, key))
            return;  // the first line of a key is the one that counts
    }
}

int IniFile::findKey(const Section& s, QByteArrayView foldedKey) const
{
    // Reading the lines costs no more than the index would until they have been read a few
    // times over; after that the index makes each look-up one probe.
    if (!s.indexed && s.linesRead < 4 * s.lines.size() + 64) {
        // A linear scan, charged to linesRead. A miss costs every line plus one, so repeated
        // misses bring the index on sooner.
        for (size_t i = 0; i < s.lines.size(); ++i) {
            QByteArrayView key;
            if (LineKey(text(s.lines[i]), &key) && SameName(key, foldedKey)) {
                s.linesRead += i + 1;
                return int(i);
            }
        }
        s.linesRead += s.lines.size() + 1;
        return -1;
    }
    indexKeys(s);
    // Same as HashRaw on the raw key, since `foldedKey` is already folded.
    const quint32 hash = HashFolded(foldedKey);
    const size_t mask = s.keys.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const KeySlot& slot = s.keys[at];
        // A free slot ends the probe: keys are never removed, so no key of this hash lies beyond
        // it.
        if (!slot.line) return -1;
        QByteArrayView key;
        if (slot.hash == hash && LineKey(text(s.lines[slot.line - 1]), &key) && SameName(key, foldedKey))
            return int(slot.line - 1);
    }
}

QStringList IniFile::sections() const
{
    QStringList names;
    for (size_t i = 1; i < sections_.size(); ++i) {
        // A section that is not the one the index points to for its name is a later duplicate and
        // is skipped.
        if (sectionIndex_.value(sections_[i].folded) != int(i)) continue;  // a later duplicate
        QByteArrayView name;
        HeaderName(text(sections_[i].header), &name);
        names.append(Decode(name));
    }
    return names;
}

bool IniFile::hasSection(const QString& section) const { return findSection(FoldedName(section).view()) != nullptr; }

QList<QPair<QString, QString>> IniFile::sectionValues(const QString& section) const
{
    QList<QPair<QString, QString>> values;
    const Section* s = findSection(FoldedName(section).view());
    if (!s) return values;
    for (size_t i = 0; i < s->lines.size(); ++i) {
        QByteArrayView key;
        qsizetype eq = 0;
        const QByteArrayView line = text(s->lines[i]);
        // Keeps a line only if it is its key's first line, checked through the same look-up that
        // readString uses.
        if (!LineKey(line, &key, &eq) || findKey(*s, Fold(key)) != int(i)) continue;
        values.append({Decode(key), Decode(line.sliced(eq + 1))});
    }
    return values;
}

bool IniFile::findValue(const QString& section, const QString& key, QByteArrayView* line) const
{
    const Section* s = findSection(FoldedName(section).view());
    if (!s) return false;
    const int i = findKey(*s, FoldedName(key).view());
    if (i < 0) return false;
    *line = text(s->lines[size_t(i)]);
    return true;
}

bool IniFile::hasKey(const QString& section, const QString& key) const
{
    QByteArrayView line;
    return findValue(section, key, &line);
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    QByteArrayView line;
    if (!findValue(section, key, &line)) return def;
    return Decode(ValueOf(line));
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const
{
    QByteArrayView line;
    if (!findValue(section, key, &line)) return def;
    const QByteArrayView text = Trim(ValueOf(line));
    qsizetype i = 0;
    bool negative = false;
    // The sign is optional, but at least one digit must follow it.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size()) return def;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return def;
        value = value * 10 + (text[i] - '0');
        // The bound 2147483648 lets "-2147483648" through; a positive value that large is refused
        // after the sign is applied.
        if (value > 2147483648LL) return def;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return def;
    return int(value);
}

double IniFile::readFloat(const QString& section, const QString& key, double def) const
{
    QByteArrayView line;
    return findValue(section, key, &line) ? FloatOf(ValueOf(line), def) : def;
}

std::vector<double> IniFile::readFloats(const QString& section, const QString& prefix, int count, double def) const
{
    // A negative `count` gives an empty result; every slot starts as `def`, for keys that are
    // absent.
    std::vector<double> values(size_t(std::max(count, 0)), def);
    const Section* s = findSection(FoldedName(section).view());
    if (!s || values.empty()) return values;
    const FoldedName folded(prefix);
    const QByteArrayView p = folded.view();
    // Each number's first line counts, whatever it holds, as for a look-up of its key.
    std::vector<bool> seen(values.size());
    for (const Span& span : s->lines) {
        const QByteArrayView line = text(span);
        QByteArrayView key;
        qsizetype eq = 0;
        // The key must be longer than the prefix, so at least one digit follows it; the prefix
        // compares without case, as keys do.
        if (!LineKey(line, &key, &eq) || key.size() <= p.size() || !SameName(key.first(p.size()), p)) continue;
        // The number as QString::number writes it: decimal digits, no leading zero.
        const QByteArrayView digits = key.sliced(p.size());
        // At most 10 digits, so `n` fits in qint64. "X01" is skipped, but "X0" counts.
        if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) continue;
        qint64 n = 0;
        bool isNumber = true;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                isNumber = false;
                break;
            }
            n = n * 10 + (c - '0');
        }
        // `n` at or above `count` is ignored; `seen` keeps the first line of each number, even
        // when its value is not a number.
        if (!isNumber || n >= count || seen[size_t(n)]) continue;
        seen[size_t(n)] = true;
        values[size_t(n)] = FloatOf(line.sliced(eq + 1), def);
    }
    return values;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    // Each refusal keeps a name that would not read back as itself: "]" would end the header
    // early, a line break would split the line.
    if (section.isEmpty() || HasLineBreak(section) || section.contains(QLatin1Char(']')) || HasOuterBlanks(section))
        return false;
    // A key starting with "[" would read back as a header, one starting with ";" as a comment, and
    // "=" would split it.
    if (key.isEmpty() || HasLineBreak(key) || key.contains(QLatin1Char('=')) || HasOuterBlanks(key) ||
        key.front() == QLatin1Char('[') || key.front() == QLatin1Char(';'))
        return false;
    if (HasLineBreak(value)) return false;

    const QByteArray keyBytes = Encode(key);
    const QByteArray valueBytes = Encode(value);
    const FoldedName foldedSection(section);

    Section* s = findSection(foldedSection.view());
    if (!s) {
        Section fresh;
        // The new section goes after all others, and its one line goes right after its header.
        fresh.header = append('[' + Encode(section) + ']');
        fresh.folded = foldedSection.view().toByteArray();
        fresh.lines.push_back(append(keyBytes + '=' + valueBytes));
        sectionIndex_.insert(fresh.folded, int(sections_.size()));
        sections_.push_back(std::move(fresh));
        return true;
    }
    const QByteArray foldedKey = Fold(keyBytes);
    const int i = findKey(*s, foldedKey);
    if (i >= 0) {
        // The span now points at the appended copy; the old bytes stay in text_ unused until the
        // next parse.
        const QByteArrayView line = text(s->lines[size_t(i)]);
        // The key keeps its spelling.
        s->lines[size_t(i)] = append(line.first(IndexOf(line, '=') + 1).toByteArray() + valueBytes);
        return true;
    }
    // After the section's last non-blank line; only blank lines (no keys) move down.
    size_t pos = s->lines.size();
    while (pos > 0 && Trim(text(s->lines[pos - 1])).isEmpty()) --pos;
    // Only keyless blank lines sit after `pos`, so shifting them leaves every stored line number
    // of the index valid.
    s->lines.insert(s->lines.begin() + std::ptrdiff_t(pos), append(keyBytes + '=' + valueBytes));
    // An index that has already been built must hold the new key too, or findKey would miss it.
    if (s->indexed) addKey(*s, HashFolded(foldedKey), int(pos));
    return true;
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeFloat(const QString& section, const QString& key, double value)
{
    return writeString(section, key, FloatToText(value));
}

QString FloatToText(double value)
{
    if (std::isnan(value)) return QStringLiteral("NAN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0) return QStringLiteral("0");

    // 15 significant digits, rounded once: "d.dddddddddddddde[+-]x".
    char buf[64];
    // 14 digits after the point give 15 significant digits, rounded once by to_chars. Example:
    // 1234.5 gives "1.23450000000000e+03".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    const std::string text(buf, res.ptr);
    const bool negative = text[0] == '-';
    const size_t first = negative ? 1 : 0;
    const size_t e = text.find('e');
    // The digits without sign and point; trimmed below. Example: "123450000000000" becomes "12345"
    // with exponent 3.
    std::string digits = text.substr(first, 1) + text.substr(first + 2, e - first - 2);
    const int exponent = std::atoi(text.c_str() + e + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    // Example: 1e15 gives "1E15" and 1.5e-6 gives "1,5E-6", both by this branch.
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1) out += ',' + digits.substr(1);
        out += 'E';
        if (exponent < 0) out += '-';
        out += std::to_string(std::abs(exponent));
    } else if (exponent >= 0) {
        // `whole` digits go before the comma. Example: "12345" with exponent 3 gives "1234,5", and
        // "12" with exponent 4 gives "12000".
        const size_t whole = size_t(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits + std::string(whole - digits.size(), '0');
        } else {
            out += digits.substr(0, whole) + ',' + digits.substr(whole);
        }
    } else {
        // Example: 0.00012 (digits "12", exponent -4) gives "0," then three zeros then "12":
        // "0,00012".
        out += "0," + std::string(size_t(-exponent - 1), '0') + digits;
    }
    return QString::fromLatin1(out.c_str());
}

bool TextToFloat(const QString& text, double* value)
{
    // trimmed() removes ASCII and Unicode white space; anything non-ASCII that remains refuses the
    // text.
    const QString t = text.trimmed();
    // Every character of a number is ASCII.
    if (!IsAscii(t)) return false;
    const QByteArray ascii = t.toLatin1();
    return ParseFloat(ascii, value);
}
