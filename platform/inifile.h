#pragma once
// Private-profile INI files as the Windows copies of the program write them (templates, chart
// data): text in code page 1251, CR LF line ends, "[section]" headers and "key=value" lines.
// Sections and keys are found without regard to letter case and the first match wins; a
// value is everything after the first "=". Lines that are neither (comments, blank lines,
// text before the first section) are kept as they stand, so a file read and saved again
// keeps every byte except the line ends, which become CR LF. Nothing in a file is trusted:
// any bytes load.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <vector>

class IniFile {
public:
    // Files larger than this are refused by load() rather than read into memory, unless the
    // caller allows more.
    static constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

    // An empty document: a value written before anything was loaded starts a proper section.
    IniFile() { sections_.emplace_back(); }

    // Reads `path`. A file that does not exist gives an empty document and true (the first
    // save creates it); one that cannot be read or is larger than `maxSize` gives false and
    // leaves the document empty. The file itself is never touched.
    bool load(const QString& path, qint64 maxSize = kMaxFileSize);
    // Replaces the document with `bytes` (the content of a file).
    void parse(const QByteArray& bytes);
    // The file's bytes: every line followed by CR LF.
    QByteArray serialize() const;
    // Writes the document to `path` atomically: either the whole new file or the old one stays.
    bool save(const QString& path) const;

    // Section names in file order, each name once (its first spelling).
    QStringList sections() const;
    bool hasSection(const QString& section) const;
    // The key=value lines of a section in file order, each key once (its first line).
    QList<QPair<QString, QString>> sectionValues(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;

    QString readString(const QString& section, const QString& key, const QString& def = QString()) const;
    // A decimal integer (sign allowed, blanks around it ignored); `def` when absent or not one.
    int readInteger(const QString& section, const QString& key, int def) const;
    // A number in the program's format (FloatToText, decimal comma); `def` when absent or not one.
    double readFloat(const QString& section, const QString& key, double def) const;

    // The numbers under the keys `prefix` followed by 0, 1, ... `count` - 1 in decimal, each
    // read as readFloat reads it (`def` when absent or not a number), in one pass over the
    // section: for a section of many numbered keys, such as a curve of a million points.
    std::vector<double> readFloats(const QString& section, const QString& prefix, int count, double def) const;

    // Sets the value: the key's first line is rewritten in place, a new key goes after the
    // last non-blank line of its section, a new section at the end of the file. False (and
    // nothing changed) for a name or value that the file could not hold: an empty key, a key
    // or section with a line break, "=" in a key, "]" in a section, a line break in a value,
    // blanks around a name.
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    bool writeFloat(const QString& section, const QString& key, double value);

private:
    // A line: the bytes [begin, end) of text_, without its line end.
    struct Span {
        qsizetype begin = 0;
        qsizetype end = 0;
    };
    // One key of the index: the line it is on (plus 1; 0 marks a free slot) and the hash of
    // its folded name.
    struct KeySlot {
        quint32 line = 0;
        quint32 hash = 0;
    };
    struct Section {
        Span header;              // the raw header line; empty for the text before the first
        QByteArray folded;        // the name as compared
        std::vector<Span> lines;  // the lines after the header
        // Each key's first line, by the hash of its folded name (open addressing, a power of
        // two slots, at most half of them used). Made once look-ups have read the lines a few
        // times over: a key or two of a large section are found without it.
        mutable std::vector<KeySlot> keys;
        mutable size_t keyCount = 0;
        mutable bool indexed = false;
        mutable size_t linesRead = 0;  // by look-ups while there is no index
    };

    QByteArrayView text(const Span& span) const;
    Span append(const QByteArray& line);
    const Section* findSection(QByteArrayView folded) const;
    Section* findSection(QByteArrayView folded);
    // Index in `s.lines` of the first line of the key whose folded name is `foldedKey`, or -1.
    int findKey(const Section& s, QByteArrayView foldedKey) const;
    void indexKeys(const Section& s) const;
    // Puts line `line` under `hash` unless a key of the same name is there already.
    void addKey(const Section& s, quint32 hash, int line) const;
    // The line of `key` in `section`; false when there is none.
    bool findValue(const QString& section, const QString& key, QByteArrayView* line) const;

    QByteArray text_;                      // every line's bytes: the document parsed, then what was written since
    std::vector<Section> sections_;        // sections_[0] holds the lines before the first header
    QHash<QByteArray, int> sectionIndex_;  // folded name -> first section of that name
};

// The general number format of the program's files: up to 15 significant digits, no
// trailing zeros, no decimal separator for whole numbers, "," as the decimal separator, and
// the scientific form ("1,5E-6", "1E15") below 0.00001 or at 16 digits before the separator.
QString FloatToText(double value);
// Reads a number written with "," as the decimal separator ("1,5", "-2", "1,5E-6"); blanks
// around it are ignored. False for anything else, "." included, and for infinities.
bool TextToFloat(const QString& text, double* value);
