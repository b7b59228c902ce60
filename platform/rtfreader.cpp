#include "platform/rtfreader.h"

#include <QChar>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/codepage.h"

namespace {

// Character formatting and reading state that a group saves and its closing brace restores.
struct GroupState {
    bool bold = false;
    bool italic = false;
    int halfPoints = 0;  // 0: the document's default size
    int ucSkip = 1;      // fallback characters after \u
    bool hidden = false; // inside a destination that is not shown
};

struct Run {
    QString text;
    bool bold;
    bool italic;
    int halfPoints;
};

using Paragraph = std::vector<Run>;

// Sizes beyond what a help panel can show are clamped so that no font of absurd size is made.
constexpr int kMinHalfPoints = 2;
constexpr int kMaxHalfPoints = 400;

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The upper half of code page 1251, decoded once.
const std::array<QChar, 128>& Cp1251High()
{
    static const std::array<QChar, 128> table = [] {
        std::array<QChar, 128> t{};
        for (int b = 0x80; b <= 0xFF; ++b) {
            const QString s = FromCp1251(QByteArray(1, static_cast<char>(b)));
            t[static_cast<size_t>(b - 0x80)] = s.size() == 1 ? s.at(0) : QChar(QChar::ReplacementCharacter);
        }
        return t;
    }();
    return table;
}

// Groups whose content is never text of the document.
bool IsHiddenDestination(const QByteArray& word)
{
    static const char* const kWords[] = {
        "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "fldinst", "header",
        "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "footnote",
        "listtable", "listoverridetable", "rsidtbl", "generator", "filetbl", "revtbl", "xmlnstbl",
        "themedata", "colorschememapping", "latentstyles", "datastore"};
    for (const char* w : kWords)
        if (word == w) return true;
    return false;
}

class Parser {
public:
    explicit Parser(const QByteArray& rtf) : data_(rtf.constData()), size_(rtf.size()) {}

    bool parse()
    {
        if (!QByteArray::fromRawData(data_, size_).startsWith("{\\rtf")) return false;
        paragraphs_.emplace_back();
        qsizetype i = 0;
        while (i < size_) {
            const char c = data_[i];
            if (done_) {
                // Writers often end the file with a line end or a NUL; nothing else may follow.
                if (c != ' ' && c != '\r' && c != '\n' && c != '\t' && c != '\0') return false;
                ++i;
                continue;
            }
            if (c == '{') {
                stack_.push_back(state_);
                pendingSkip_ = 0;
                groupStart_ = true;
                ++i;
                continue;
            }
            if (c == '}') {
                if (stack_.empty()) return false;
                state_ = stack_.back();
                stack_.pop_back();
                pendingSkip_ = 0;
                groupStart_ = false;
                if (stack_.empty()) done_ = true;
                ++i;
                continue;
            }
            if (stack_.empty()) return false;  // text outside the document's group
            const bool first = groupStart_;
            groupStart_ = false;
            if (c == '\\') {
                if (!controlSequence(i, first)) return false;
                continue;
            }
            ++i;
            if (c == '\r' || c == '\n' || static_cast<unsigned char>(c) < 0x20) continue;
            emitByte(static_cast<unsigned char>(c));
        }
        return done_;
    }

    void fill(QTextDocument* doc) const
    {
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        bool firstParagraph = true;
        for (const Paragraph& paragraph : paragraphs_) {
            if (!firstParagraph) cursor.insertBlock();
            firstParagraph = false;
            for (const Run& run : paragraph) {
                QTextCharFormat format;
                format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
                format.setFontItalic(run.italic);
                if (run.halfPoints > 0) format.setFontPointSize(run.halfPoints / 2.0);
                cursor.insertText(run.text, format);
            }
        }
        cursor.endEditBlock();
    }

private:
    // Reads the control word or symbol at data_[i] == '\\' and moves i past it.
    bool controlSequence(qsizetype& i, bool groupStart)
    {
        ++i;
        if (i >= size_) return false;
        const char c = data_[i];
        if (IsLetter(c)) {
            const qsizetype start = i;
            while (i < size_ && IsLetter(data_[i])) ++i;
            const QByteArray word(data_ + start, i - start);
            bool hasParam = false;
            bool negative = false;
            int64_t param = 0;
            if (i < size_ && data_[i] == '-' && i + 1 < size_ && IsDigit(data_[i + 1])) {
                negative = true;
                ++i;
            }
            while (i < size_ && IsDigit(data_[i])) {
                hasParam = true;
                param = std::min<int64_t>(param * 10 + (data_[i] - '0'), INT32_MAX);
                ++i;
            }
            if (negative) param = -param;
            if (i < size_ && data_[i] == ' ') ++i;  // the delimiting blank belongs to the word
            if (word == "bin") return skipBinary(i, hasParam ? param : 0);
            if (consumeSkipped()) return true;
            if (groupStart && IsHiddenDestination(word)) {
                state_.hidden = true;
                return true;
            }
            controlWord(word, hasParam, static_cast<int>(param));
            return true;
        }
        ++i;
        switch (c) {
        case '\'': {
            if (i + 1 >= size_) return false;
            const int hi = HexValue(data_[i]);
            const int lo = HexValue(data_[i + 1]);
            if (hi < 0 || lo < 0) return false;
            i += 2;
            emitByte(static_cast<unsigned char>(hi * 16 + lo));
            return true;
        }
        case '\\':
        case '{':
        case '}':
            emitByte(static_cast<unsigned char>(c));
            return true;
        case '*':
            // Marks a destination this reader may not know: its group is left out.
            if (groupStart) state_.hidden = true;
            return true;
        case '~':
            emitChar(QChar(0x00A0));
            return true;
        case '\r':
        case '\n':
            if (consumeSkipped()) return true;
            paragraph();
            return true;
        default:
            consumeSkipped();  // other control symbols show nothing
            return true;
        }
    }

    void controlWord(const QByteArray& word, bool hasParam, int param)
    {
        if (word == "par") {
            paragraph();
        } else if (word == "b") {
            state_.bold = !hasParam || param != 0;
        } else if (word == "i") {
            state_.italic = !hasParam || param != 0;
        } else if (word == "fs") {
            state_.halfPoints = hasParam && param > 0 ? std::clamp(param, kMinHalfPoints, kMaxHalfPoints) : 0;
        } else if (word == "plain") {
            state_.bold = false;
            state_.italic = false;
            state_.halfPoints = 0;
        } else if (word == "uc") {
            state_.ucSkip = hasParam && param >= 0 ? param : 1;
        } else if (word == "u") {
            if (!hasParam) return;
            // A signed 16-bit number: negative values stand for the upper half of the range.
            if (param >= -32768 && param <= 65535) emitChar(QChar(static_cast<char16_t>(param < 0 ? param + 65536 : param)));
            pendingSkip_ = state_.ucSkip;
        }
        // Every other word is skipped.
    }

    bool skipBinary(qsizetype& i, int64_t count)
    {
        if (count < 0) count = 0;
        if (count > size_ - i) return false;
        i += count;
        consumeSkipped();
        return true;
    }

    // After \u the next ucSkip characters (a control word or symbol counting as one) are the
    // fallback for readers without Unicode: true when this one is such a character.
    bool consumeSkipped()
    {
        if (pendingSkip_ <= 0) return false;
        --pendingSkip_;
        return true;
    }

    void emitByte(unsigned char b)
    {
        emitChar(b < 0x80 ? QChar(b) : Cp1251High()[b - 0x80]);
    }

    void emitChar(QChar ch)
    {
        if (consumeSkipped() || state_.hidden) return;
        Paragraph& p = paragraphs_.back();
        if (p.empty() || p.back().bold != state_.bold || p.back().italic != state_.italic ||
            p.back().halfPoints != state_.halfPoints)
            p.push_back(Run{QString(), state_.bold, state_.italic, state_.halfPoints});
        p.back().text.append(ch);
    }

    void paragraph()
    {
        if (!state_.hidden) paragraphs_.emplace_back();
    }

    const char* data_;
    qsizetype size_;
    GroupState state_;
    std::vector<GroupState> stack_;
    std::vector<Paragraph> paragraphs_;
    int pendingSkip_ = 0;
    bool groupStart_ = false;
    bool done_ = false;
};

}  // namespace

bool ReadRtf(const QByteArray& rtf, QTextDocument* doc)
{
    if (!doc) return false;
    doc->clear();
    Parser parser(rtf);
    if (!parser.parse()) return false;
    parser.fill(doc);
    return true;
}
