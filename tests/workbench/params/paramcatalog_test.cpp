/*
 * Checks the parameter catalogue built from the message table: how its lines and item lists are
 * split, that every entry from kCatalogFirstId to kCatalogLastId is well formed, which ids go to
 * the main table and the calibration list, and how codes map to numbers, help keys and help text.
 * Every test loads the message table first, since entries are read through GetMessage.
 */
#include <gtest/gtest.h>

#include <set>

#include <QRegularExpression>

#include "link/messages.h"
#include "workbench/params/paramcatalog.h"

namespace {

class ParamCatalog : public ::testing::Test {
protected:
    void SetUp() override { EnsureMessageTable(); }
};

// Joins a list as [a|b|c] for failure messages, so that empty fields stay visible.
std::string Show(const QStringList& list) { return ("[" + list.join(QStringLiteral("|")) + "]").toStdString(); }

TEST_F(ParamCatalog, SplitsDelimitedListsAsTheCatalogueNeedsThem)
{
    // SplitDelimited trims blanks outside quotes, ends an unquoted field at a blank, reads a
    // doubled quote as one, adds an empty field after a final delimiter, and gives an empty list
    // for empty or blank text. Item lists use point and asterisk, so points inside items survive.
    const struct {
        const char* name;
        QString text;
        QChar delimiter;
        QChar quote;
        QStringList fields;
    } cases[] = {
        {"quoted fields", QStringLiteral("'0x38','Включение КМР','0'"), ',', '\'',
         {"0x38", "Включение КМР", "0"}},
        {"blanks around delimiters", QStringLiteral("  'a' ,  'b'  ,'c'  "), ',', '\'', {"a", "b", "c"}},
        {"a doubled quote is one quote", QStringLiteral("'it''s','x'''"), ',', '\'', {"it's", "x'"}},
        {"an empty quoted field", QStringLiteral("'a','','c'"), ',', '\'', {"a", "", "c"}},
        {"a delimiter at the very end adds an empty field", QStringLiteral("'a',"), ',', '\'', {"a", ""}},
        {"unquoted fields end at blanks", QStringLiteral("a b,c"), ',', '\'', {"a", "b", "c"}},
        {"a quoted field keeps commas, blanks and double quotes", QStringLiteral("'x, \"y\" z',w"), ',', '\'',
         {"x, \"y\" z", "w"}},
        {"an unterminated quote runs to the end", QStringLiteral("'a','bc"), ',', '\'', {"a", "bc"}},
        {"nothing", QString(), ',', '\'', {}},
        {"only blanks", QStringLiteral("   "), ',', '\'', {}},
        {"items", QStringLiteral("*нет*.*есть*"), '.', '*', {"нет", "есть"}},
        {"items with points inside quotes", QStringLiteral("*0.5 л*.*1.0 л*"), '.', '*', {"0.5 л", "1.0 л"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitDelimited(c.text, c.delimiter, c.quote), c.fields)
            << c.name << ": " << Show(SplitDelimited(c.text, c.delimiter, c.quote));
}

TEST_F(ParamCatalog, EntriesWithBlanksAfterCommasAndOddItemsSplitLikeTheOthers)
{
    // Catalogue lines split into 7 or 9 fields; the cases pin fields next to blanks after commas,
    // empty fields, and item lists with inner points or quotes.
    const struct {
        int id;
        int fieldCount;
        int field;  // 0-based
        QString text;
    } cases[] = {
        {502, 7, 4, QStringLiteral("1")},
        {502, 7, 6, QStringLiteral("0")},
        {511, 7, 5, QStringLiteral("*включить датчик*.*отключить датчик*")},
        {512, 9, 6, QStringLiteral("-99")},
        {512, 9, 8, QStringLiteral("-10")},
        {556, 9, 5, QStringLiteral("0.001")},
        {556, 9, 6, QString()},
        {556, 9, 8, QString()},
        {588, 9, 5, QString()},
        {537, 7, 1, QStringLiteral("Полярность сигнала ДПН")},
    };
    for (const auto& c : cases) {
        const QStringList fields = SplitCatalogLine(GetMessage(c.id));
        ASSERT_EQ(fields.size(), c.fieldCount) << c.id << " " << Show(fields);
        EXPECT_EQ(fields.at(c.field), c.text) << c.id << " field " << c.field;
    }

    // Item lists split by their own rules: 547 keeps an item with commas in it, 537 one with
    // double quotes, and 570 has 28 reasons.
    const auto e547 = CatalogEntry(547);
    ASSERT_TRUE(e547);
    EXPECT_TRUE(SplitItems(e547->Items).contains(QStringLiteral("Сумма, объем, цена")));
    EXPECT_EQ(SplitItems(e547->Items).size(), 7);
    const auto e537 = CatalogEntry(537);
    ASSERT_TRUE(e537);
    EXPECT_EQ(SplitItems(e537->Items).last(), QStringLiteral("Датчик \"Метран\""));
    const auto e570 = CatalogEntry(570);
    ASSERT_TRUE(e570);
    const QStringList reasons = SplitItems(e570->Items);
    ASSERT_EQ(reasons.size(), 28);
    EXPECT_EQ(reasons.first(), QStringLiteral("отсутствует"));
    EXPECT_EQ(reasons.last(), QStringLiteral("Останов внешней ТРК"));
    EXPECT_EQ(reasons.at(13), QStringLiteral("Отпуск не начинался – сработал параметр \"Тайм-аут разрешения налива\""));
}

TEST_F(ParamCatalog, TheWholeCatalogueHoldsTogether)
{
    // Classic codes are 0x with two upper-case hexadecimal digits; extended codes are dx with a
    // decimal number that has no leading zero.
    const QRegularExpression classic(QStringLiteral("^0x[0-9A-F]{2}$"));
    const QRegularExpression extended(QStringLiteral("^dx[1-9][0-9]*$"));
    int entries = 0;
    for (int id = kCatalogFirstId; id <= kCatalogLastId; ++id) {
        const auto e = CatalogEntry(id);
        ASSERT_TRUE(e) << id;
        ++entries;
        EXPECT_TRUE(e->ReadOnly == QLatin1String("0") || e->ReadOnly == QLatin1String("1")) << id;
        // Kind ed has 9 fields and kind cb has 7; any other kind fails.
        if (e->Kind == QLatin1String("ed"))
            EXPECT_EQ(e->Fields.size(), 9) << id << " " << Show(e->Fields);
        else if (e->Kind == QLatin1String("cb"))
            EXPECT_EQ(e->Fields.size(), 7) << id << " " << Show(e->Fields);
        else
            ADD_FAILURE() << id << " has kind " << e->Kind.toStdString();
        if (classic.match(e->Code).hasMatch()) {
            EXPECT_TRUE(IsClassicCode(ParamCodeNumber(e->Code))) << id;
        } else {
            ASSERT_TRUE(extended.match(e->Code).hasMatch()) << id << " " << e->Code.toStdString();
            // An extended number in the classic range would be read as a classic code.
            EXPECT_FALSE(IsClassicCode(ParamCodeNumber(e->Code.mid(2)))) << id;
        }
        // A cb entry's default is an index into its items.
        if (e->Kind == QLatin1String("cb")) {
            bool ok = false;
            const int def = e->DefaultIndex.toInt(&ok);
            EXPECT_TRUE(ok && def >= 0 && def < SplitItems(e->Items).size()) << id;
        }
    }
    // The main table holds 86 ids in ascending order and none of 524 to 528 or 581, and the
    // calibration list is four of those six.
    EXPECT_EQ(entries, 92);

    const std::vector<int>& main = MainTableIds();
    const std::vector<int>& calib = CalibrationListIds();
    EXPECT_EQ(main.size(), 86u);
    EXPECT_EQ(calib, (std::vector<int>{526, 527, 528, 581}));
    EXPECT_TRUE(std::is_sorted(main.begin(), main.end()));
    const std::set<int> inMain(main.begin(), main.end());
    for (int id : {524, 525, 526, 527, 528, 581})
        EXPECT_EQ(inMain.count(id), 0u) << id;
    EXPECT_EQ(inMain.count(500), 1u);
    EXPECT_EQ(inMain.count(591), 1u);
}

TEST_F(ParamCatalog, CodesHelpKeysAndDocumentNames)
{
    // ParamCodeNumber reads a 0x code as hexadecimal and plain digits as decimal, and gives -1 for
    // dx codes and for empty text, which is why the catalogue check strips dx first.
    EXPECT_EQ(ParamCodeNumber(QStringLiteral("0x32")), 0x32);
    EXPECT_EQ(ParamCodeNumber(QStringLiteral("0x5D")), 0x5D);
    EXPECT_EQ(ParamCodeNumber(QStringLiteral("798")), 798);
    EXPECT_EQ(ParamCodeNumber(QStringLiteral("dx29")), -1);
    EXPECT_EQ(ParamCodeNumber(QString()), -1);

    // Help keys keep classic codes as they are and prefix decimal ones with dx; the suffix is the
    // decimal number followed by RU, so 0x32 gives 50RU.
    EXPECT_EQ(ParamHelpKey(QStringLiteral("0x32")), QStringLiteral("0x32"));
    EXPECT_EQ(ParamHelpKey(QStringLiteral("29")), QStringLiteral("dx29"));
    EXPECT_EQ(ParamHelpSuffix(QStringLiteral("0x32")), QStringLiteral("50RU"));
    EXPECT_EQ(ParamHelpSuffix(QStringLiteral("29")), QStringLiteral("29RU"));
    EXPECT_EQ(ParamHelpSuffix(QStringLiteral("0x31")), QStringLiteral("49RU"));

    const auto help32 = ParamHelpLine(QStringLiteral("0x32"));
    ASSERT_TRUE(help32);
    EXPECT_EQ(help32->count(QLatin1Char('\n')), 2) << "three paragraphs";
    EXPECT_EQ(ParamHelpLine(QStringLiteral("0X32")), help32) << "keys compare without regard to case";
    EXPECT_FALSE(ParamHelpLine(QStringLiteral("0x47")));
    EXPECT_FALSE(ParamHelpLine(QStringLiteral("dx29")));
    int helpLines = 0;
    // The loop covers 0x30 to 0x8B, which is 92 codes, writing each as 0x and two upper-case
    // digits: toUpper also raises the prefix, and replace lowers it again. 21 of these codes have
    // help text.
    for (int code = 0x30; code <= 0x8B; ++code)
        helpLines += ParamHelpLine(QStringLiteral("0x%1").arg(code, 2, 16, QLatin1Char('0')).toUpper().replace(
                         QLatin1String("0X"), QLatin1String("0x")))
                         .has_value();
    EXPECT_EQ(helpLines, 21);
}

}  // namespace
