#include "platform/inifile.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/codepage.h"

namespace {

// Lower case of each 1251 byte, so that names compare as the Windows functions compare
// them: Latin and Cyrillic letters alike, without decoding every line.
const std::array<char, 256>& FoldTable()
{
    static const std::array<char, 256> table = [] {
        std::array<char, 256> t{};
        for (int b = 0; b < 256; ++b) {
            t[b] = static_cast<char>(b);
            const QString s = FromCp1251(QByteArray(1, static_cast<char>(b)));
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

QByteArray Fold(const QByteArray& bytes)
{
    const auto& table = FoldTable();
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) out[i] = table[static_cast<unsigned char>(bytes[i])];
    return out;
}

// Code page 1251 has no character at 0x98; it stands for U+0098 here so that every byte of
// a name or value survives a read and a write.
constexpr char kUnassigned = '\x98';
const QChar kUnassignedChar(0x98);

bool IsAscii(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Most names and values of the files are plain ASCII ("X12", "750,5"); they skip iconv.
QString Decode(const QByteArray& bytes)
{
    if (IsAscii(bytes)) return QString::fromLatin1(bytes);
    QString out;
    qsizetype from = 0;
    for (qsizetype at; (at = bytes.indexOf(kUnassigned, from)) >= 0; from = at + 1) {
        out += FromCp1251(bytes.mid(from, at - from));
        out += kUnassignedChar;
    }
    return out + FromCp1251(bytes.mid(from));
}

QByteArray Encode(const QString& text)
{
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; })) return text.toLatin1();
    QByteArray out;
    qsizetype from = 0;
    for (qsizetype at; (at = text.indexOf(kUnassignedChar, from)) >= 0; from = at + 1) {
        out += ToCp1251(text.mid(from, at - from));
        out += kUnassigned;
    }
    return out + ToCp1251(text.mid(from));
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray Trim(const QByteArray& bytes)
{
    qsizetype from = 0, to = bytes.size();
    while (from < to && IsBlank(bytes[from])) ++from;
    while (to > from && IsBlank(bytes[to - 1])) --to;
    return bytes.mid(from, to - from);
}

// A section header: "[" after optional blanks. The name runs to the first "]" (or the end of a
// line that has none), blanks around it dropped.
bool HeaderName(const QByteArray& line, QByteArray* name)
{
    qsizetype i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '[') return false;
    const qsizetype close = line.indexOf(']', i + 1);
    *name = Trim(line.mid(i + 1, (close < 0 ? line.size() : close) - i - 1));
    return true;
}

// The folded key of a key=value line and the position of its "="; false for other lines
// (blank, comment, no "=", empty key).
bool LineKey(const QByteArray& line, QByteArray* foldedKey, qsizetype* eq)
{
    const qsizetype pos = line.indexOf('=');
    if (pos < 0) return false;
    const QByteArray key = Trim(line.left(pos));
    if (key.isEmpty() || key[0] == ';') return false;
    *foldedKey = Fold(key);
    if (eq) *eq = pos;
    return true;
}

bool HasLineBreak(const QString& s) { return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')); }

bool HasOuterBlanks(const QString& s)
{
    return !s.isEmpty() && (s.front() == QLatin1Char(' ') || s.front() == QLatin1Char('\t') ||
                            s.back() == QLatin1Char(' ') || s.back() == QLatin1Char('\t'));
}

}  // namespace

bool IniFile::load(const QString& path)
{
    parse(QByteArray());
    QFile file(path);
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly)) return false;
    // A device or pipe has no size to trust: read at most one byte beyond the limit.
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (bytes.size() > kMaxFileSize || file.error() != QFileDevice::NoError) return false;
    parse(bytes);
    return true;
}

void IniFile::parse(const QByteArray& bytes)
{
    sections_.clear();
    sectionIndex_.clear();
    sections_.emplace_back();
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', start);
        const qsizetype end = nl < 0 ? bytes.size() : nl;
        qsizetype lineEnd = end;
        if (lineEnd > start && bytes[lineEnd - 1] == '\r') --lineEnd;
        const QByteArray line = bytes.mid(start, lineEnd - start);
        QByteArray name;
        if (HeaderName(line, &name)) {
            Section s;
            s.header = line;
            s.folded = Fold(name);
            if (!sectionIndex_.contains(s.folded)) sectionIndex_.insert(s.folded, int(sections_.size()));
            sections_.push_back(std::move(s));
        } else {
            sections_.back().lines.push_back(line);
        }
        start = end + 1;
    }
}

QByteArray IniFile::serialize() const
{
    QByteArray out;
    for (size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        if (i > 0) out += s.header + "\r\n";
        for (const QByteArray& line : s.lines) out += line + "\r\n";
    }
    return out;
}

bool IniFile::save(const QString& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = serialize();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

const IniFile::Section* IniFile::findSection(const QByteArray& folded) const
{
    const auto it = sectionIndex_.constFind(folded);
    return it == sectionIndex_.constEnd() ? nullptr : &sections_[size_t(*it)];
}

IniFile::Section* IniFile::findSection(const QByteArray& folded)
{
    const auto it = sectionIndex_.constFind(folded);
    return it == sectionIndex_.constEnd() ? nullptr : &sections_[size_t(*it)];
}

void IniFile::indexKeys(const Section& s)
{
    if (s.indexed) return;
    s.keys.clear();
    for (size_t i = 0; i < s.lines.size(); ++i) {
        QByteArray key;
        if (LineKey(s.lines[i], &key, nullptr) && !s.keys.contains(key)) s.keys.insert(key, int(i));
    }
    s.indexed = true;
}

int IniFile::findKey(const Section& s, const QByteArray& foldedKey) const
{
    indexKeys(s);
    return s.keys.value(foldedKey, -1);
}

QStringList IniFile::sections() const
{
    QStringList names;
    for (size_t i = 1; i < sections_.size(); ++i) {
        if (sectionIndex_.value(sections_[i].folded) != int(i)) continue;  // a later duplicate
        QByteArray name;
        HeaderName(sections_[i].header, &name);
        names.append(Decode(name));
    }
    return names;
}

bool IniFile::hasSection(const QString& section) const { return findSection(Fold(Encode(section))) != nullptr; }

QList<QPair<QString, QString>> IniFile::sectionValues(const QString& section) const
{
    QList<QPair<QString, QString>> values;
    const Section* s = findSection(Fold(Encode(section)));
    if (!s) return values;
    indexKeys(*s);
    for (size_t i = 0; i < s->lines.size(); ++i) {
        QByteArray key;
        qsizetype eq = 0;
        const QByteArray& line = s->lines[i];
        if (!LineKey(line, &key, &eq) || s->keys.value(key) != int(i)) continue;
        values.append({Decode(Trim(line.left(eq))), Decode(line.mid(eq + 1))});
    }
    return values;
}

const QByteArray* IniFile::findValue(const QString& section, const QString& key) const
{
    const Section* s = findSection(Fold(Encode(section)));
    if (!s) return nullptr;
    const int i = findKey(*s, Fold(Encode(key)));
    return i < 0 ? nullptr : &s->lines[size_t(i)];
}

bool IniFile::hasKey(const QString& section, const QString& key) const { return findValue(section, key) != nullptr; }

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    const QByteArray* line = findValue(section, key);
    if (!line) return def;
    return Decode(line->mid(line->indexOf('=') + 1));
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const
{
    const QByteArray* line = findValue(section, key);
    if (!line) return def;
    const QByteArray text = Trim(line->mid(line->indexOf('=') + 1));
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size()) return def;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return def;
        value = value * 10 + (text[i] - '0');
        if (value > 2147483648LL) return def;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return def;
    return int(value);
}

double IniFile::readFloat(const QString& section, const QString& key, double def) const
{
    const QByteArray* line = findValue(section, key);
    if (!line) return def;
    double value = 0;
    return TextToFloat(Decode(line->mid(line->indexOf('=') + 1)), &value) ? value : def;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    if (section.isEmpty() || HasLineBreak(section) || section.contains(QLatin1Char(']')) || HasOuterBlanks(section))
        return false;
    if (key.isEmpty() || HasLineBreak(key) || key.contains(QLatin1Char('=')) || HasOuterBlanks(key) ||
        key.front() == QLatin1Char('[') || key.front() == QLatin1Char(';'))
        return false;
    if (HasLineBreak(value)) return false;

    const QByteArray sectionBytes = Encode(section);
    const QByteArray keyBytes = Encode(key);
    const QByteArray valueBytes = Encode(value);
    const QByteArray foldedSection = Fold(sectionBytes);
    const QByteArray foldedKey = Fold(keyBytes);

    Section* s = findSection(foldedSection);
    if (!s) {
        Section fresh;
        fresh.header = '[' + sectionBytes + ']';
        fresh.folded = foldedSection;
        fresh.lines.push_back(keyBytes + '=' + valueBytes);
        sectionIndex_.insert(foldedSection, int(sections_.size()));
        sections_.push_back(std::move(fresh));
        return true;
    }
    const int i = findKey(*s, foldedKey);
    if (i >= 0) {
        QByteArray& line = s->lines[size_t(i)];
        line = line.left(line.indexOf('=') + 1) + valueBytes;  // the key keeps its spelling
        return true;
    }
    // After the section's last non-blank line; only blank lines (no keys) move down.
    size_t pos = s->lines.size();
    while (pos > 0 && Trim(s->lines[pos - 1]).isEmpty()) --pos;
    s->lines.insert(s->lines.begin() + std::ptrdiff_t(pos), keyBytes + '=' + valueBytes);
    s->keys.insert(foldedKey, int(pos));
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
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    const std::string text(buf, res.ptr);
    const bool negative = text[0] == '-';
    const size_t first = negative ? 1 : 0;
    const size_t e = text.find('e');
    std::string digits = text.substr(first, 1) + text.substr(first + 2, e - first - 2);
    const int exponent = std::atoi(text.c_str() + e + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1) out += ',' + digits.substr(1);
        out += 'E';
        if (exponent < 0) out += '-';
        out += std::to_string(std::abs(exponent));
    } else if (exponent >= 0) {
        const size_t whole = size_t(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits + std::string(whole - digits.size(), '0');
        } else {
            out += digits.substr(0, whole) + ',' + digits.substr(whole);
        }
    } else {
        out += "0," + std::string(size_t(-exponent - 1), '0') + digits;
    }
    return QString::fromLatin1(out.c_str());
}

bool TextToFloat(const QString& text, double* value)
{
    const QString t = text.trimmed();
    std::string ascii;
    ascii.reserve(size_t(t.size()));
    qsizetype i = 0;
    auto digitsAt = [&](qsizetype& k) {
        const qsizetype from = k;
        while (k < t.size() && t[k] >= QLatin1Char('0') && t[k] <= QLatin1Char('9')) ascii += char(t[k++].unicode());
        return k - from;
    };
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        if (t[i] == QLatin1Char('-')) ascii += '-';
        ++i;
    }
    qsizetype mantissa = digitsAt(i);
    if (i < t.size() && t[i] == QLatin1Char(',')) {
        ascii += '.';
        ++i;
        mantissa += digitsAt(i);
    }
    if (mantissa == 0) return false;
    if (i < t.size() && (t[i] == QLatin1Char('E') || t[i] == QLatin1Char('e'))) {
        ascii += 'e';
        ++i;
        if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
            if (t[i] == QLatin1Char('-')) ascii += '-';
            ++i;
        }
        if (digitsAt(i) == 0) return false;
    }
    if (i != t.size()) return false;
    double v = 0;
    const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}
