// The RTF reader: text, formatting and paragraphs of a small document; documents it must refuse.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include "platform/rtfreader.h"
#include "support/test_app.h"

// Failures show texts as text.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// One fragment of a paragraph, reduced to the four things the tests compare; Pieces builds one
// from each QTextFragment.
struct Piece {
    QString text;
    bool bold;
    bool italic;
    double points;  // 0: no size of its own
};

// Compares all four fields, so EXPECT_EQ can compare whole paragraphs; the point sizes are
// compared exactly as doubles.
bool operator==(const Piece& a, const Piece& b)
{
    return a.text == b.text && a.bold == b.bold && a.italic == b.italic && a.points == b.points;
}

// Lets gtest print a Piece when a comparison fails, for example "мир" b=1 i=0 pt=10.
std::ostream& operator<<(std::ostream& os, const Piece& p)
{
    return os << '"' << p.text.toStdString() << "\" b=" << p.bold << " i=" << p.italic << " pt=" << p.points;
}

// The document as paragraphs of formatted pieces.
std::vector<std::vector<Piece>> Pieces(const QTextDocument& doc)
{
    // Walks the blocks in order and gives one inner vector per block, so pieces[i] and
    // Paragraphs(doc)[i] describe the same paragraph.
    std::vector<std::vector<Piece>> out;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        std::vector<Piece> paragraph;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat fmt = f.charFormat();
            // A weight of QFont::Bold or heavier counts as bold. A format without its own
            // FontPointSize gives 0, so an inherited size is not mistaken for one that was set.
            paragraph.push_back({f.text(), fmt.fontWeight() >= QFont::Bold, fmt.fontItalic(),
                                 fmt.hasProperty(QTextFormat::FontPointSize) ? fmt.fontPointSize() : 0.0});
        }
        out.push_back(paragraph);
    }
    return out;
}

// One string per block, with no separators; an empty QTextDocument still has one empty block.
QStringList Paragraphs(const QTextDocument& doc)
{
    QStringList out;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        out << block.text();
    return out;
}

// Each test calls EnsureTestApplication before it builds any QTextDocument.
class RtfReader : public ::testing::Test {
protected:
    void SetUp() override { EnsureTestApplication(); }
};

// The document is first filled with "old content", so the later checks also show that ReadRtf
// replaces what the document held rather than appending to it.
TEST_F(RtfReader, ReadsTextFormattingAndParagraphsOfASmallDocument)
{
    // Tables, a generator destination and an unknown word are left out; groups restore the
    // formatting of their parent; \'hh and raw bytes are code page 1251; \u skips its fallback.
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Arial;}}"
        "{\\colortbl;\\red0\\green0\\blue0;}{\\*\\generator Writer 1.0;}\r\n"
        "\\viewkind4\\uc1\\pard\\f0\\fs20 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2, {\\b \\'ec\\'e8\\'f0}!\\par\r\n"
        "{\\i \xEA\xF3\xF0\xF1\xE8\xE2 {\\b \xE8 \xE6\xE8\xF0\xED\xFB\xE9} \xF1\xED\xEE\xE2\xE0} plain \\fs28 big\\par\r\n"
        "\\u1025?\\u-4000?{\\uc2\\u1046\\'c6\\'c6}\\u1066?\\uc0\\u1067 x\\par\r\n"
        "\\foo12 unknown{\\*\\bar hidden}\\~\\\\ \\{ \\b0 \\}}";
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("old content"));
    ASSERT_TRUE(ReadRtf(rtf, &doc));

    const QStringList paragraphs = Paragraphs(doc);
    // Three \par give four paragraphs; the last one is the text after the final \par.
    ASSERT_EQ(paragraphs.size(), 4);
    EXPECT_EQ(paragraphs[0], QStringLiteral("Привет, мир!"));
    EXPECT_EQ(paragraphs[1], QStringLiteral("курсив и жирный снова plain big"));
    // -4000 stands for U+F060; the group's \uc2 skips two characters, the parent's one again.
    EXPECT_EQ(paragraphs[2], QStringLiteral("Ё\uF060ЖЪЫx"));
    EXPECT_EQ(paragraphs[3], QStringLiteral("unknown\u00A0\\ { }"));

    const auto pieces = Pieces(doc);
    // The reader takes \fs20 as size 10 for every fragment. The bold group splits the paragraph
    // into three fragments, and the comma and space stay in the first one.
    const std::vector<Piece> first = {{QStringLiteral("Привет, "), false, false, 10},
                                      {QStringLiteral("мир"), true, false, 10},
                                      {QStringLiteral("!"), false, false, 10}};
    EXPECT_EQ(pieces[0], first);
    // The italic group ends before " plain ", and \fs28 (size 14) only reaches "big", the text
    // after it.
    const std::vector<Piece> second = {{QStringLiteral("курсив "), false, true, 10},
                                       {QStringLiteral("и жирный"), true, true, 10},
                                       {QStringLiteral(" снова"), false, true, 10},
                                       {QStringLiteral(" plain "), false, false, 10},
                                       {QStringLiteral("big"), false, false, 14}};
    EXPECT_EQ(pieces[1], second);
}

TEST_F(RtfReader, AcceptsWhatRealDocumentsHold)
{
    struct Case {
        const char* name;
        QByteArray rtf;
        QString text;  // paragraphs joined with "|"
    };
    // The explicit length 15 keeps the trailing NUL that a plain literal would cut off. \bin3
    // takes its delimiting space and then the raw bytes "}{}", so those braces do not count; the
    // next "}" closes \pict, which leaves "ab".
    const Case cases[] = {
        {"line end and NUL after the end", QByteArray("{\\rtf1 text}\r\n\0", 15), QStringLiteral("text")},
        {"binary data with braces in a picture", "{\\rtf1 a{\\pict\\bin3 }{}}b}", QStringLiteral("ab")},
        {"backslash before a line end is a paragraph", "{\\rtf1 a\\\nb}", QStringLiteral("a|b")},
        {"\\plain ends bold and italic", "{\\rtf1\\b\\i x\\plain y\\b1 z\\b0 w}", QStringLiteral("xyzw")},
        {"no text at all", "{\\rtf1\\ansi}", QString()},
        {"raw 0x98 has no character in 1251", "{\\rtf1 a\x98z}", QStringLiteral("a\uFFFDz")},
        {"an absurd size is no failure", "{\\rtf1\\fs99999999999 x}", QStringLiteral("x")},
        {"\\u beyond 16 bits is dropped with its fallback", "{\\rtf1 a\\u70000?b}", QStringLiteral("ab")},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        EXPECT_TRUE(ReadRtf(c.rtf, &doc)) << c.name;
        // "no text at all" gives one empty paragraph, and joining it gives an empty string.
        EXPECT_EQ(Paragraphs(doc).join(QLatin1Char('|')), c.text) << c.name;
    }
    QTextDocument doc;
    ASSERT_TRUE(ReadRtf("{\\rtf1\\b\\i x\\plain y\\b1 z\\b0 w}", &doc));
    // \plain clears both bold and italic. \b1 and \b0 then turn bold on and off. No \fs is given,
    // so every point size is 0.
    const std::vector<Piece> plain = {{QStringLiteral("x"), true, true, 0},
                                      {QStringLiteral("y"), false, false, 0},
                                      {QStringLiteral("z"), true, false, 0},
                                      {QStringLiteral("w"), false, false, 0}};
    EXPECT_EQ(Pieces(doc)[0], plain);
}

TEST_F(RtfReader, RefusesMalformedDocumentsAndLeavesTheDocumentEmpty)
{
    struct Case {
        const char* name;
        QByteArray rtf;
    };
    // Only a line end and a NUL may follow the closing brace, as the accepted cases show. Here a
    // leading blank, an extra brace, trailing text, or a \bin asking for more bytes than remain
    // each refuse the whole input.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"plain text", "hello"},
        {"not RTF", "{\\pict text}"},
        {"leading blank", " {\\rtf1 text}"},
        {"cut short", "{\\rtf1 text"},
        {"group not closed", "{\\rtf1 {\\b text}"},
        {"one brace too many", "{\\rtf1 text}}"},
        {"text after the end", "{\\rtf1 text} more"},
        {"escape cut short", "{\\rtf1 \\'c"},
        {"escape not hexadecimal", "{\\rtf1 \\'zz}"},
        {"backslash at the end", "{\\rtf1 \\"},
        {"binary data beyond the end", "{\\rtf1 \\bin10 ab}"},
        {"only the header", "{\\rtf"},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        // The document is filled first, so isEmpty shows that a refused input also removes the
        // previous content.
        doc.setPlainText(QStringLiteral("old content"));
        EXPECT_FALSE(ReadRtf(c.rtf, &doc)) << c.name;
        EXPECT_TRUE(doc.isEmpty()) << c.name;
    }
    EXPECT_FALSE(ReadRtf("{\\rtf1 x}", nullptr));
}

}  // namespace
