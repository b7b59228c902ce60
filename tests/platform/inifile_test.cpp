#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <QCryptographicHash>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/codepage.h"
#include "platform/inifile.h"
#include "support/file_bytes.h"

namespace {

QByteArray Cp(const char* utf8) { return ToCp1251(QString::fromUtf8(utf8)); }

// A file as Windows copies and hand edits leave them: mixed case, blanks, comments, a line
// before the first section, a repeated section and key, Russian names in 1251, LF and CR LF
// line ends, no line end at the very end.
QByteArray MixedFile()
{
    return "orphan=before any section\r\n"
           "[Density]\r\n"
           "Count=2\r\n"
           "  x0  =12,5\r\n"
           "X0=shadowed\r\n"
           "; Y0=comment\r\n"
           "Y0=a=b=c\n"
           "\r\n"
           "[ volume ]\n"
           "count=7\r\n"
           "[DENSITY]\r\n"
           "Extra=in the second section\r\n" +
           Cp("[Шаблон Один]\r\n") + Cp("Ключ=Значение\r\n") + "0x3A=120\r\n"
           "novalue\r\n"
           "Empty=";
}

}  // namespace

TEST(IniFile, FindsSectionsAndKeysByThePrivateProfileRules)
{
    IniFile ini;
    ini.parse(MixedFile());
    const struct { const char* section; const char* key; const char* expected; } cases[] = {
        {"Density", "Count", "2"},
        {"density", "COUNT", "2"},                  // names compare without regard to case
        {"Density", "X0", "12,5"},                  // blanks around the key are not part of it
        {"Density", "Y0", "a=b=c"},                 // everything after the first "="
        {"Volume", "Count", "7"},                   // blanks inside the brackets dropped
        {"шаблон один", "ключ", "Значение"},        // Russian letters fold as well
        {"ШАБЛОН ОДИН", "0x3a", "120"},
        {"Шаблон Один", "Empty", ""},               // present, empty, at the end without a line end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_TRUE(ini.hasKey(QString::fromUtf8(c.section), QString::fromUtf8(c.key)));
        EXPECT_EQ(ini.readString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), "<none>"),
                  QString::fromUtf8(c.expected));
    }
    const struct { const char* section; const char* key; } absent[] = {
        {"Density", "Extra"},   // the first section of a name wins: its repeat is not looked at
        {"Density", "; Y0"},    // a comment is no key
        {"Density", "orphan"},  // lines before the first section belong to none
        {"Шаблон Один", "novalue"},
        {"Missing", "Count"},
    };
    for (const auto& c : absent) {
        EXPECT_FALSE(ini.hasKey(QString::fromUtf8(c.section), QString::fromUtf8(c.key))) << c.section << "/" << c.key;
        EXPECT_EQ(ini.readString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), "<none>"), "<none>");
    }

    EXPECT_EQ(ini.sections(), (QStringList{"Density", "volume", QString::fromUtf8("Шаблон Один")}));
    const auto values = ini.sectionValues(QStringLiteral("DENSITY"));
    ASSERT_EQ(values.size(), 3);
    EXPECT_EQ(values[0], qMakePair(QStringLiteral("Count"), QStringLiteral("2")));
    EXPECT_EQ(values[1], qMakePair(QStringLiteral("x0"), QStringLiteral("12,5")));  // the first of two
    EXPECT_EQ(values[2], qMakePair(QStringLiteral("Y0"), QStringLiteral("a=b=c")));
}

TEST(IniFile, KeepsEveryLineAndOnlyMakesLineEndsCrLf)
{
    const QByteArray crlf = "[A]\r\nk=v\r\n; note\r\n\r\n  stray text \x98\xFF\r\n[B]\r\nx=1\r\n";
    IniFile ini;
    ini.parse(crlf);
    EXPECT_EQ(ini.serialize(), crlf);  // byte for byte, even bytes 1251 has no letter for

    ini.parse("[A]\nk=v\nlast");
    EXPECT_EQ(ini.serialize(), QByteArray("[A]\r\nk=v\r\nlast\r\n"));
    ini.parse(QByteArray());
    EXPECT_EQ(ini.serialize(), QByteArray());

    // A name or value with the one byte 1251 leaves unassigned is found and written back as it was.
    ini.parse("[a\x98]\r\nk=v\x98\r\n");
    ASSERT_EQ(ini.sections().size(), 1);
    const QString name = ini.sections().front();
    EXPECT_EQ(ini.readString(name, "K"), "v" + QString(QChar(0x98)));
    EXPECT_TRUE(ini.writeString(name, "k", ini.readString(name, "k") + "w"));
    EXPECT_EQ(ini.serialize(), QByteArray("[a\x98]\r\nk=v\x98w\r\n"));
}

TEST(IniFile, WritesInPlaceAtTheEndOfTheSectionOrInANewSection)
{
    IniFile ini;
    ini.parse("[Density]\r\n"
              "COUNT=1\r\n"
              "X0=5\r\n"
              "\r\n"
              "[Volume]\r\n"
              "Count=0\r\n");
    EXPECT_TRUE(ini.writeInteger("density", "count", 2));  // first line, its spelling kept
    EXPECT_TRUE(ini.writeString("Density", "Y0", "7"));     // after the last non-blank line
    EXPECT_TRUE(ini.writeString("MassSW", "Count", "0"));   // a new section at the end
    EXPECT_TRUE(ini.writeString("MassSW", QString::fromUtf8("Имя"), QString::fromUtf8("Масса, кг")));
    EXPECT_EQ(ini.serialize(), QByteArray("[Density]\r\n"
                                          "COUNT=2\r\n"
                                          "X0=5\r\n"
                                          "Y0=7\r\n"
                                          "\r\n"
                                          "[Volume]\r\n"
                                          "Count=0\r\n"
                                          "[MassSW]\r\n"
                                          "Count=0\r\n") +
                                   Cp("Имя=Масса, кг\r\n"));
    EXPECT_EQ(ini.readString("massSW", QString::fromUtf8("имя")), QString::fromUtf8("Масса, кг"));
    // A key added to a section with only blank lines after its header comes right after it.
    ini.parse("[A]\r\n\r\n\r\n[B]\r\n");
    ini.writeString("A", "k", "v");
    EXPECT_EQ(ini.serialize(), QByteArray("[A]\r\nk=v\r\n\r\n\r\n[B]\r\n"));
    // A document never loaded gets its header too.
    IniFile fresh;
    EXPECT_TRUE(fresh.writeString("A", "k", "v"));
    EXPECT_EQ(fresh.serialize(), QByteArray("[A]\r\nk=v\r\n"));
    EXPECT_EQ(fresh.sections(), QStringList{"A"});
}

TEST(IniFile, RefusesNamesAndValuesTheFileCouldNotHold)
{
    const struct { const char* section; const char* key; const char* value; } cases[] = {
        {"", "k", "v"},        {"A]", "k", "v"},      {"A\r\nB", "k", "v"}, {" A", "k", "v"},
        {"A", "", "v"},        {"A", "k=1", "v"},     {"A", "k\n", "v"},    {"A", "[k", "v"},
        {"A", ";k", "v"},      {"A", "k ", "v"},      {"A", "k", "v\r\nX=1"},
    };
    IniFile ini;
    ini.parse("[A]\r\nk=old\r\n");
    for (const auto& c : cases) {
        EXPECT_FALSE(ini.writeString(c.section, c.key, c.value)) << c.section << "|" << c.key << "|" << c.value;
    }
    EXPECT_EQ(ini.serialize(), QByteArray("[A]\r\nk=old\r\n"));
}

TEST(IniFile, ReadsNumbersOrFallsBackToTheDefault)
{
    const struct { const char* text; int integer; double number; } cases[] = {
        // text         as integer (default -1)   as number (default -1)
        {"3", 3, 3},
        {" 42 ", 42, 42},
        {"+7", 7, 7},
        {"-2147483648", -2147483647 - 1, -2147483648.0},
        {"2147483648", -1, 2147483648.0},
        {"12,5", -1, 12.5},
        {"-0,25", -1, -0.25},
        {",5", -1, 0.5},
        {"1,5E-6", -1, 1.5e-6},
        {"2e3", -1, 2000},
        {"12.5", -1, -1},  // the point is no decimal separator here
        {"1 000", -1, -1},
        {"3x", -1, -1},
        {"", -1, -1},
        {"E5", -1, -1},
        {"1E", -1, -1},
        {"INF", -1, -1},
        {"NAN", -1, -1},
        {"1E999", -1, -1},
    };
    for (const auto& c : cases) {
        IniFile ini;
        ini.parse(QByteArray("[S]\r\nv=") + c.text + "\r\n");
        EXPECT_EQ(ini.readInteger("S", "v", -1), c.integer) << c.text;
        EXPECT_EQ(ini.readFloat("S", "v", -1), c.number) << c.text;
    }
}

TEST(IniFile, FormatsNumbersInTheGeneralFormatWithADecimalComma)
{
    const struct { double value; const char* text; } cases[] = {
        {0, "0"},
        {1, "1"},
        {-2.5, "-2,5"},
        {750, "750"},
        {45.67, "45,67"},
        {34.1, "34,1"},
        {1.0 / 3, "0,333333333333333"},
        {double(0.1f), "0,100000001490116"},  // a 32-bit value shows its true digits
        {0.00001, "0,00001"},                 // the smallest value written without an exponent
        {0.0000099, "9,9E-6"},
        {-2.5e-7, "-2,5E-7"},
        {1e-300, "1E-300"},
        {999999999999999, "999999999999999"},
        {1e15, "1E15"},
        {123456789012345678.0, "1,23456789012346E17"},
        {2.0000000000000004, "2"},            // rounded to 15 significant digits
        {9.9999999999999999e-6, "0,00001"},   // rounding first decides the form
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToText(c.value), QString::fromLatin1(c.text)) << c.text;

    // Whatever it writes reads back to the same 15 significant digits.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 2000; ++i) {
        const double v = mantissa(rng) * std::pow(10.0, exponent(rng));
        double back = 0;
        ASSERT_TRUE(TextToFloat(FloatToText(v), &back)) << FloatToText(v).toStdString();
        EXPECT_NEAR(back, v, std::abs(v) * 1e-14) << FloatToText(v).toStdString();
        EXPECT_EQ(FloatToText(back), FloatToText(v));
    }
}

TEST(IniFile, LoadingLeavesTheFileAloneAndSavingReplacesItWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("data.ini");
    IniFile ini;
    EXPECT_TRUE(ini.load(path));  // no file yet: an empty document, and still no file
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(ini.writeString("A", "k", "v"));
    ASSERT_TRUE(ini.save(path));
    EXPECT_EQ(ReadAll(path), QByteArray("[A]\r\nk=v\r\n"));

    const QByteArray original = MixedFile();
    ASSERT_TRUE(WriteAll(path, original));
    const QDateTime modified = QFileInfo(path).lastModified();
    IniFile other;
    ASSERT_TRUE(other.load(path));
    EXPECT_EQ(ReadAll(path), original);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    EXPECT_EQ(other.readString("Density", "Y0"), "a=b=c");

    // A save that cannot be made leaves nothing behind; a folder is no file to load.
    EXPECT_FALSE(other.save(dir.filePath("missing/data.ini")));
    EXPECT_FALSE(QFile::exists(dir.filePath("missing")));
    IniFile folder;
    EXPECT_FALSE(folder.load(dir.path()));
    EXPECT_TRUE(folder.sections().isEmpty());
}

TEST(IniFile, TruncatedAndBinaryFilesLoadWithoutHarm)
{
    static const char withNul[] = "[A]\0\r\nk\0=v\0w\r\n";
    const QByteArray pieces[] = {
        "[Dens",                       // a header cut short: a section named "Dens"
        "[Density]\r\nCount=3\r\nX0=1,",  // a value cut short
        "[Density]\r\nCount",          // a key without "="
        QByteArray(withNul, sizeof withNul - 1),
        "\r\r\r\n\n\n=\n=x\n[",
        QByteArray(300, '['),
    };
    for (const QByteArray& bytes : pieces) {
        IniFile ini;
        ini.parse(bytes);
        IniFile again;
        again.parse(ini.serialize());
        EXPECT_EQ(again.serialize(), ini.serialize());
        EXPECT_EQ(ini.readInteger("Density", "Count", -1), bytes.contains("Count=3") ? 3 : -1);
    }
    IniFile ini;
    ini.parse("[Density]\r\nCount=3\r\nX0=1,");
    EXPECT_EQ(ini.readFloat("Density", "X0", -1), 1.0);  // "1," is a number, as the format reads it
    ini.parse("[Dens");
    EXPECT_TRUE(ini.hasSection("dens"));

    // Too large to be a data file: refused, not read into memory.
    QTemporaryDir dir;
    QFile big(dir.filePath("big.ini"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(IniFile::kMaxFileSize + 1));
    big.close();
    EXPECT_FALSE(ini.load(big.fileName()));
    EXPECT_FALSE(ini.hasSection("dens"));
}

TEST(IniFile, ReadsNumberedKeysInOnePassAsEachLookUpWould)
{
    // Whatever the lines of a section say, the numbers read at once are those read key by key.
    const struct { const char* name; QByteArray section; std::vector<double> expected; } cases[] = {
        {"in order", "X0=1\r\nY0=2\r\nX1=3,5\r\n", {1, 3.5, -1}},
        {"in any order and case", "x2=7\r\nX0=5\r\n", {5, -1, 7}},
        {"the first line of a key counts, even when it holds no number", "X0=abc\r\nX0=4\r\nX1=1\r\nx1=2\r\n", {-1, 1, -1}},
        {"blanks around keys and values", "  X1 = 6 \r\n\tX0\t=\t,5\r\n", {0.5, 6, -1}},
        {"other keys that look alike", "X00=1\r\nX 0=2\r\nX+1=3\r\nX-1=4\r\nX1a=5\r\nXX1=6\r\nX=7\r\nX2=8\r\n", {-1, -1, 8}},
        {"numbers at or past the count, or too long for one", "X3=1\r\nX99999999999=2\r\nX4294967296=3\r\nX2=9\r\n", {-1, -1, 9}},
        {"comments, stray lines and no value", "; X0=1\r\nX1\r\n=5\r\nX2=\r\n", {-1, -1, -1}},
        {"a point and a thousands separator are no number here", "X0=1.5\r\nX1=1 000\r\nX2=1E3\r\n", {-1, -1, 1000}},
        {"a value in 1251 with its no-break space", "X0=" + Cp("2,5\xC2\xA0") + "\r\nX1=" + Cp("\xD0\xB4\xD0\xB0") + "\r\n", {2.5, -1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniFile ini;
        // A later section of the same name is not looked at.
        ini.parse("[Density]\r\n" + c.section + "[density]\r\nX0=100\r\nX1=100\r\nX2=100\r\n");
        const std::vector<double> all = ini.readFloats("DENSITY", "x", int(c.expected.size()), -1);
        EXPECT_EQ(all, c.expected);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(ini.readFloat("Density", "X" + QString::number(i), -1), c.expected[i]) << i;
    }
    IniFile ini;
    ini.parse("[Density]\r\nX0=1\r\n");
    EXPECT_EQ(ini.readFloats("Volume", "X", 2, -1), (std::vector<double>{-1, -1}));  // no section
    EXPECT_TRUE(ini.readFloats("Density", "X", 0, -1).empty());
    EXPECT_TRUE(ini.readFloats("Density", "X", -5, -1).empty());
}

TEST(IniFile, LargeSectionsKeepEveryKeysFirstLine)
{
    // Thousands of keys written one by one, some of them again, then read back through a file
    // with a duplicate of each in other letters at the end: every key finds its first line.
    const int keys = 5000;
    IniFile ini;
    ini.parse("[Other]\r\nK1=elsewhere\r\n[Big]\r\n; a comment\r\n\r\n");
    for (int i = 0; i < keys; ++i) ASSERT_TRUE(ini.writeString("Big", "K" + QString::number(i), QString::number(i)));
    for (int i = 0; i < keys; i += 7) ASSERT_TRUE(ini.writeString("big", "k" + QString::number(i), "again " + QString::number(i)));
    QByteArray bytes = ini.serialize();
    for (int i = 0; i < keys; ++i) bytes += "k" + QByteArray::number(i) + "=shadowed\r\n";
    IniFile back;
    back.parse(bytes);
    for (int i = 0; i < keys; ++i) {
        const QString expected = (i % 7 == 0 ? "again " : "") + QString::number(i);
        ASSERT_EQ(ini.readString("Big", "k" + QString::number(i)), expected) << i;
        ASSERT_EQ(back.readString("BIG", "K" + QString::number(i)), expected) << i;
    }
    EXPECT_EQ(back.readString("Other", "K1"), "elsewhere");
    EXPECT_FALSE(back.hasKey("Big", "K" + QString::number(keys)));
    EXPECT_EQ(back.sectionValues("Big").size(), keys);
    // The keys stay in the order written, after the section's own lines.
    EXPECT_TRUE(bytes.startsWith("[Other]\r\nK1=elsewhere\r\n[Big]\r\n; a comment\r\nK0=again 0\r\nK1=1\r\n"));
}

TEST(IniFile, ALargerLimitAdmitsALargerFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.ini");
    QByteArray bytes = "[A]\r\nk=v\r\n; " + QByteArray(IniFile::kMaxFileSize, 'x') + "\r\nlast=1\r\n";
    ASSERT_TRUE(WriteAll(path, bytes));
    bytes.clear();
    IniFile ini;
    EXPECT_FALSE(ini.load(path));
    EXPECT_TRUE(ini.load(path, 2 * IniFile::kMaxFileSize));
    EXPECT_EQ(ini.readString("A", "last"), "1");
    EXPECT_FALSE(ini.load(path, IniFile::kMaxFileSize + 10));
    EXPECT_FALSE(ini.hasSection("A"));
}
