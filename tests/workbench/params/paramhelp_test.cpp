// The help documents of the parameter table: every one is compiled in, reads, and agrees with
// the catalogue line of its parameter; a code without one, an empty and a broken document.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

#include "link/messages.h"
#include "platform/codepage.h"
#include "support/test_app.h"
#include "workbench/params/paramhelp.h"

// Failures show texts as text.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Codes that have a help document; each loads under its decimal code followed by "RU".
const int kDocumentCodes[] = {29,  50,  51,  54,  56,  57,  58,  59,  60,  65,  69,  72,  73,  78,
                              79,  80,  85,  86,  87,  88,  89,  90,  91,  92,  93,  352, 354, 356,
                              362, 369, 392, 520, 529, 569, 605, 606, 711, 718, 774, 796, 797, 798};

// The quoted fields of a catalogue line ("'0x32','Режим ОУ',...", a doubled quote being one).
QStringList QuotedFields(const QString& line)
{
    // Each field runs from one quote to the next lone quote. Text between fields is skipped
    // because indexOf looks for the next opening quote. For example, "'a','b''c'" gives ["a",
    // "b'c"]. A last field with no closing quote runs to the end of the line.
    QStringList fields;
    qsizetype i = 0;
    while ((i = line.indexOf(QLatin1Char('\''), i)) >= 0) {
        QString field;
        ++i;
        while (i < line.size()) {
            if (line.at(i) == QLatin1Char('\'')) {
                // Two quotes in a row stand for one quote inside the field.
                if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('\'')) {
                    field += QLatin1Char('\'');
                    i += 2;
                    continue;
                }
                break;
            }
            field += line.at(i++);
        }
        // Steps past the closing quote, so the next search does not take it for an opening one.
        ++i;
        fields << field;
    }
    return fields;
}

QString CatalogueKey(int code)
{
    // Codes 0x30 to 0x8B are written as 0x plus two upper-case hex digits, e.g. 58 gives "0x3A";
    // any other code becomes "dx" plus the decimal number, e.g. 605 gives "dx605".
    if (code >= 0x30 && code <= 0x8B)
        return QStringLiteral("0x") + QString::number(code, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    return QStringLiteral("dx%1").arg(code);
}

// The catalogue line of a code, as its fields.
QStringList CatalogueEntry(int code)
{
    const QString key = CatalogueKey(code);
    // Searches messages 500 to 591 for the line whose first field is the key, returning an empty
    // list if none has it.
    for (int id = 500; id <= 591; ++id) {
        const QStringList fields = QuotedFields(GetMessage(id));
        if (!fields.isEmpty() && fields[0] == key) return fields;
    }
    return {};
}

QStringList Paragraphs(const QTextDocument& doc)
{
    QStringList out;
    // Each text block of the document is one paragraph.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        out << block.text();
    return out;
}

class ParamHelp : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureTestApplication();
        EnsureMessageTable();
    }
};

TEST_F(ParamHelp, EveryDocumentLoadsAndAgreesWithTheCatalogue)
{
    for (int code : kDocumentCodes) {
        SCOPED_TRACE(code);
        const QStringList entry = CatalogueEntry(code);
        ASSERT_GE(entry.size(), 7);
        // A field 3 of "cb" marks a list parameter, with its items in field 5 and its default
        // index in field 6. Other parameters have nine fields, with the range in 6 and 7 and the
        // default in 8.
        const bool list = entry[3] == QLatin1String("cb");

        QTextDocument doc;
        ASSERT_TRUE(LoadHelpRtf(&doc, QString::number(code) + QStringLiteral("RU")));
        const QStringList paragraphs = Paragraphs(doc);
        const QString text = paragraphs.join(QLatin1Char('\n'));
        ASSERT_GE(paragraphs.size(), 3);

        // The title is the catalogue's name in bold, then the code as the table shows it.
        EXPECT_EQ(paragraphs[0], entry[1]);
        EXPECT_TRUE(doc.begin().begin().fragment().charFormat().fontWeight() >= QFont::Bold);
        // The document shows a dx code without its prefix, e.g. "dx605" as "605".
        const QString shownCode = entry[0].startsWith(QLatin1String("dx")) ? entry[0].mid(2) : entry[0];
        EXPECT_TRUE(paragraphs[1].startsWith(QStringLiteral("Код: ") + shownCode + QLatin1Char(' '))) << paragraphs[1].toStdString();
        // The code line mentions read-only exactly when field 2 is "1".
        EXPECT_EQ(paragraphs[1].contains(QStringLiteral("Только чтение")), entry[2] == QLatin1String("1"));

        if (list) {
            // Every item on a line of its own, numbered as the device counts it, and the default.
            const QStringList items = entry[5].split(QStringLiteral("*.*"));
            QStringList stripped;
            for (QString item : items) stripped << item.remove(QLatin1Char('*'));
            // Code 362 numbers its items from 2; every other list starts at 0.
            const int offset = code == 362 ? 2 : 0;
            for (int i = 0; i < stripped.size(); ++i) {
                const QString line = QStringLiteral("%1 – %2").arg(i + offset).arg(stripped[i]);
                // An item line may stand alone, or continue with a note in parentheses.
                EXPECT_TRUE(paragraphs.contains(line) || text.contains(QLatin1Char('\n') + line + QStringLiteral(" ("))) << line.toStdString();
            }
            // The default is the item at the index in field 6; an index out of range gives an
            // empty name.
            EXPECT_TRUE(text.contains(QStringLiteral("Начальное значение: «%1».").arg(stripped.value(entry[6].toInt()))));
        } else {
            ASSERT_EQ(entry.size(), 9);
            const QString def = entry[8];
            // A stated default must appear with its decimal point as a comma, e.g. "0.5" as "0,5".
            // An empty or "-" default must not be mentioned at all.
            if (!def.isEmpty() && def != QLatin1String("-"))
                EXPECT_TRUE(paragraphs.contains(QStringLiteral("Начальное значение: %1.").arg(QString(def).replace(QLatin1Char('.'), QLatin1Char(',')))));
            else
                EXPECT_FALSE(text.contains(QStringLiteral("Начальное значение")));
            // A stated range is the catalogue's.
            const QRegularExpression range(QStringLiteral("Допустимые значения: от (\\S+) до (\\S+)"));
            const QRegularExpressionMatch m = range.match(text);
            // The range is checked only when the document states one, again with commas for
            // decimal points.
            if (m.hasMatch()) {
                EXPECT_EQ(m.captured(1), QString(entry[6]).replace(QLatin1Char('.'), QLatin1Char(',')));
                EXPECT_EQ(m.captured(2), QString(entry[7]).replace(QLatin1Char('.'), QLatin1Char(',')));
            }
        }
    }
}

// A document says what it says itself: it sends the reader to no other document, and another
// parameter it names in quotes bears its catalogue name.
TEST_F(ParamHelp, DocumentsNameOtherParametersAsTheCatalogueDoes)
{
    // Captures a hex or decimal code after a word starting with the stem, followed by a name in
    // guillemets.
    const QRegularExpression named(QStringLiteral("параметр\\S* (0x[0-9A-F]{2}|\\d+) «([^»]+)»"));
    int namesChecked = 0;
    for (int code : kDocumentCodes) {
        SCOPED_TRACE(code);
        QTextDocument doc;
        ASSERT_TRUE(LoadHelpRtf(&doc, QString::number(code) + QStringLiteral("RU")));
        const QString text = doc.toPlainText();
        // The stem is searched in any letter case.
        EXPECT_FALSE(text.contains(QStringLiteral("справк"), Qt::CaseInsensitive)) << text.toStdString();
        for (auto it = named.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString other = m.captured(1);
            // A hex code is parsed after its prefix, e.g. "0x3A" gives 58; anything else is read
            // as decimal.
            const int number = other.startsWith(QLatin1String("0x")) ? other.mid(2).toInt(nullptr, 16) : other.toInt();
            const QStringList entry = CatalogueEntry(number);
            ASSERT_GE(entry.size(), 2) << other.toStdString();
            EXPECT_EQ(m.captured(2), entry[1]) << m.captured(0).toStdString();
            ++namesChecked;
        }
    }
    EXPECT_GT(namesChecked, 0) << "the pattern finds the names it checks";
}

TEST_F(ParamHelp, DocumentsAreCompiledInCodePage1251)
{
    QFile file(QStringLiteral(":/paramhelp/PAR50RU"));
    QTextDocument doc;
    // The resource file is opened only after this call, which puts the resources in place.
    ASSERT_TRUE(LoadHelpRtf(&doc, QStringLiteral("50RU")));  // registers the resources
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The header declares code page 1251, and the name appears in its 1251 bytes and never as
    // UTF-8.
    EXPECT_TRUE(bytes.startsWith("{\\rtf1\\ansi\\ansicpg1251"));
    EXPECT_TRUE(bytes.contains(ToCp1251(QStringLiteral("Режим ОУ"))));
    EXPECT_FALSE(bytes.contains(QStringLiteral("Режим ОУ").toUtf8()));
}

TEST_F(ParamHelp, CodeWithoutDocumentClearsThePanelAndFails)
{
    // Code 0x31 has none; neither has a name that is no resource name.
    for (const QString& suffix : {QStringLiteral("49RU"), QStringLiteral("50"), QString(),
                                  QStringLiteral("50RU/../50RU"), QStringLiteral("50RU.rtf")}) {
        QTextDocument doc;
        doc.setPlainText(QStringLiteral("previous help"));
        // Each failure must empty a document that held text before.
        EXPECT_FALSE(LoadHelpRtf(&doc, suffix)) << suffix.toStdString();
        EXPECT_TRUE(doc.isEmpty()) << suffix.toStdString();
    }
    QTextDocument doc;
    // Lower case finds the document; a null document makes the call fail.
    EXPECT_TRUE(LoadHelpRtf(&doc, QStringLiteral("50ru")));  // names are found without regard to case
    EXPECT_FALSE(LoadHelpRtf(nullptr, QStringLiteral("50RU")));
}

TEST_F(ParamHelp, BrokenDocumentClearsThePanelAndEmptyOneLeavesIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const char* name, const QByteArray& bytes) {
        // The files are named "PAR" plus the suffix, the same pattern the resource names follow.
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // A document cut short, an empty file, and a complete document.
    write("PAR1RU", "{\\rtf1\\ansi \\'cf\\'e0\\'f0\\'e0\\'ec\\'e5\\'f2\\'f0");  // cut short
    write("PAR2RU", QByteArray());
    write("PAR3RU", "{\\rtf1\\ansi \\'cf\\'e0\\'f0\\'e0\\'ec\\'e5\\'f2\\'f0}");

    QTextDocument doc;
    doc.setPlainText(QStringLiteral("previous help"));
    // The third argument makes the loader read from this directory; the unclosed group fails and
    // empties the document.
    EXPECT_FALSE(LoadHelpRtf(&doc, QStringLiteral("1RU"), dir.path()));
    EXPECT_TRUE(doc.isEmpty());

    doc.setPlainText(QStringLiteral("previous help"));
    // An empty file fails but keeps the previous text.
    EXPECT_FALSE(LoadHelpRtf(&doc, QStringLiteral("2RU"), dir.path()));
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("previous help"));

    EXPECT_TRUE(LoadHelpRtf(&doc, QStringLiteral("3RU"), dir.path()));
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("Параметр"));
}

}  // namespace
