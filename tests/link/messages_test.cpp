// The message table: its lines and their order, the catalogue lines' stored format, the
// lookups and the reporting functions' effects on the window side.
#include <climits>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include "link/linkui.h"
#include "link/messages.h"
#include "support/recorded_status.h"
#include "support/recording_ui.h"

namespace {

// A delimited-list splitter with the catalogue's rules: a quoted field runs to the next quote
// (a doubled quote is one quote character), an unquoted one to the next blank, control
// character or delimiter; blanks and control characters before a field and around a
// delimiter are skipped.
QStringList SplitDelimited(const QString& s, QChar delimiter, QChar quote)
{
    QStringList fields;
    qsizetype i = 0;
    const qsizetype n = s.size();
    // Any code unit at or below the space character counts as a blank here, so tabs, line feeds
    // and other control characters are skipped as well.
    auto skipBlanks = [&] { while (i < n && s.at(i).unicode() <= ' ') ++i; };
    skipBlanks();
    while (i < n) {
        QString field;
        if (s.at(i) == quote) {
            ++i;
            while (i < n) {
                if (s.at(i) == quote) {
                    // A doubled quote inside a quoted field stands for one quote character and is
                    // stepped over as a pair, so the second one is not read as the closing quote:
                    // 'it''s' yields it's.
                    if (i + 1 < n && s.at(i + 1) == quote) { field += quote; i += 2; continue; }
                    // A single quote ends the field; a quoted field with no closing quote runs to
                    // the end of the string.
                    ++i;
                    break;
                }
                field += s.at(i++);
            }
        } else {
            // An unquoted field stops at the first blank or control character as well as at the
            // delimiter, so an unquoted value with an inner blank splits into two fields.
            while (i < n && s.at(i).unicode() > ' ' && s.at(i) != delimiter)
                field += s.at(i++);
        }
        // A field is appended even when empty: "a,,b" yields a, an empty field and b, and ''
        // yields one empty field.
        fields << field;
        skipBlanks();
        // Text after a closed quote that is not a delimiter starts a new field on the next pass,
        // and a trailing delimiter adds no empty field: "a," yields only a.
        if (i < n && s.at(i) == delimiter) {
            ++i;
            skipBlanks();
        }
    }
    return fields;
}

// Catalogue splits a catalogue line on commas with the apostrophe as quote; Items splits a list
// field on dots with the asterisk as quote, so *нет*.*есть* gives нет and есть.
QStringList Catalogue(int id) { return SplitDelimited(GetMessage(id), u',', u'\''); }
QStringList Items(const QString& stored) { return SplitDelimited(stored, u'.', u'*'); }

// The key is the text before the first equals sign; a line with none gives indexOf of -1, and
// QString::left with a negative count returns the whole line.
QString Key(const QString& line) { return line.left(line.indexOf(u'=')); }

// The 21 help-line keys in the order the table holds them; both the order test and the paragraph
// test read this list.
const QStringList kHelpKeys = {"0x32", "0x33", "0x35", "0x36", "0x37", "0x38", "0x39",
                               "0x3A", "0x3B", "0x3E", "0x41", "0x42", "0x44", "0x4A",
                               "0x52", "0x53", "0x56", "0x58", "0x59", "0x5B", "0x5D"};

// A fixed clock makes every time stamp read "14:05:09 ", so status texts can be compared whole.
QString FixedClock() { return QStringLiteral("14:05:09"); }

// Records the window effects as one sequence, so their order can be checked.
class OrderedUi : public RecordingUi {
public:
    // Each override logs a tagged event first and then forwards, so the base recorder's own panel
    // and box records stay filled for the tests that read them.
    void SetStatusPanel(int index, const QString& text) override
    {
        events << QStringLiteral("panel%1:%2").arg(index).arg(text);
        RecordingUi::SetStatusPanel(index, text);
    }
    void ShowWarningWindow(const QString& caption, int fontSize) override
    {
        // A null caption is logged apart from an empty one; the status messages tested here that
        // raise a warning window pass a null caption.
        events << (caption.isNull() ? QStringLiteral("warning:null") : "warning:" + caption);
        RecordingUi::ShowWarningWindow(caption, fontSize);
    }
    void ShowMessageBox(const QString& text, bool warning) override
    {
        events << (warning ? QStringLiteral("warningbox:") : QStringLiteral("box:")) + text;
        RecordingUi::ShowMessageBox(text, warning);
    }
    void SetCalibStatus(const QString& text) override
    {
        events << "calib:" + text;
        RecordingUi::SetCalibStatus(text);
    }
    QStringList events;
};

class Messages : public ::testing::Test, protected RecordedStatus<OrderedUi> {
protected:
    // The fixture's clock is the fixed one, so each recorded status text starts with "14:05:09 ".
    Messages() : RecordedStatus(&FixedClock) {}
};

// Puts the program's table back after a test that changes it.
struct TableRestorer {
    // The table is cleared before refilling because FillMessageTable appends; refilling alone
    // would leave a test's own lines ahead of the program's, and they would win lookups. Running
    // in a destructor, this restores the table even when an assertion ends the test early.
    ~TableRestorer()
    {
        MessageTable.clear();
        FillMessageTable(MessageTable);
    }
};

}  // namespace

TEST(MessageTable, HoldsTheLinesInTheirOrder)
{
    QStringList expected;
    for (int id = 0; id <= 125; ++id) expected << QString::number(id);
    for (int id = 500; id <= 591; ++id) expected << QString::number(id);
    for (int id = 139; id <= 231; ++id) expected << QString::number(id);
    expected << kHelpKeys;
    for (int id = 300; id <= 313; ++id) expected << QString::number(id);
    expected << "321" << "322";
    for (int id = 400; id <= 427; ++id) expected << QString::number(id);
    expected << "431" << "432";
    // The expected order is 0–125, 500–591, 139–231, the help keys, 300–313, 321–322, 400–427 and
    // 431–432: 126 + 92 + 93 + 21 + 14 + 2 + 28 + 2 = 378 keys.
    ASSERT_EQ(expected.size(), 378);

    QStringList table;
    FillMessageTable(table);
    ASSERT_EQ(table.size(), 378);
    QStringList keys;
    for (const QString& line : table) {
        // Exactly one equals sign per line means no text contains one, so splitting at the first
        // sign recovers the whole text.
        EXPECT_EQ(line.count(u'='), 1) << line.toStdString();
        keys << Key(line);
    }
    EXPECT_EQ(keys, expected);
}

TEST(MessageTable, FillingAppendsToWhatTheListHolds)
{
    QStringList table{"x=kept"};
    FillMessageTable(table);
    FillMessageTable(table);
    // Filling appends to what the list holds rather than replacing it: one kept line plus two full
    // fills gives 1 + 2 × 378 = 757 lines.
    ASSERT_EQ(table.size(), 1 + 2 * 378);
    EXPECT_EQ(table.first(), "x=kept");
    // The second fill begins right after the first, at index 379, and repeats it line for line.
    EXPECT_EQ(table.at(1), table.at(1 + 378));
}

TEST_F(Messages, AbsentIdsYieldTheEmptyText)
{
    // These ids sit just outside each range of the table, such as 126 after 0–125, 320 and 323
    // around 321–322, 428 and 430 in the gap before 431, and the extremes of int.
    for (int id : {126, 138, 232, 299, 314, 320, 323, 399, 428, 430, 433, 499, 592, 1000, -1,
                   INT_MIN, INT_MAX}) {
        EXPECT_TRUE(GetMessage(id).isEmpty()) << id;
        EXPECT_TRUE(GetMessageText(id).isEmpty()) << id;
    }
}

TEST_F(Messages, LooksUpTextsByDecimalId)
{
    const struct { int id; const char* text; } cases[] = {
        {0, "Настройки"},
        {16, "Устройство не отвечает"},
        {52, "Описание 1-го параметра"},
        {89, "Описание 38-го параметра"},
        {110, "Выключен тумблер (провод) \"Настройка\""},
        {125, "Некорректный ответ"},
        {139, "Введено недопустимое значение параметра"},
        {228, "Протокол устройства будет изменен на \"%s\". Продолжить?"},
        {231, "Фильтр-подсветка"},
        {300, "Доза задана, ошибок нет"},
        {322, "Ошибка с кодом"},
        {400, "отсутствует"},
        {432, "Причина с кодом"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetMessage(c.id), QString::fromUtf8(c.text)) << c.id;
        EXPECT_EQ(GetMessageText(c.id), QString::fromUtf8(c.text)) << c.id;
    }
    // Entries 52 to 89 follow one pattern, numbered id − 51: 52 gives the 1st parameter and 89 the
    // 38th.
    for (int id = 52; id <= 89; ++id)
        EXPECT_EQ(GetMessage(id), QStringLiteral("Описание %1-го параметра").arg(id - 51));
}

TEST_F(Messages, KeepsTheSpecialCharacters)
{
    EXPECT_EQ(GetMessage(39), QStringLiteral("Не задан сетевой адрес поста! \n Считайте "
                                             "конфигкрацию устройства и выделите нужный пост"));
    // The line feed inside text 39 is a real character, exactly one, not an escaped pair.
    EXPECT_EQ(GetMessage(39).count(u'\n'), 1);
    EXPECT_EQ(GetMessage(570).count(QChar(0x2013)), 2);
    EXPECT_TRUE(GetMessage(413).contains(QStringLiteral("начинался \u2013 сработал")));
    // The Latin "c" where the texts have it, the Cyrillic "с" where they have that.
    EXPECT_EQ(GetMessage(208), QStringLiteral("Отсутствует ") + QLatin1Char('c')
                                   + QStringLiteral("вязь с массомером"));
    // Field 1 of each catalogue entry is its caption; some end in (c) with the Latin letter,
    // others in (с) with the Cyrillic one, and both spellings are pinned as stored.
    EXPECT_TRUE(Catalogue(554).value(1).endsWith(QLatin1String("(c)")));
    EXPECT_TRUE(Catalogue(565).value(1).endsWith(QLatin1String("(c)")));
    EXPECT_TRUE(Catalogue(515).value(1).endsWith(QStringLiteral("(с)")));
    EXPECT_TRUE(Catalogue(564).value(1).endsWith(QStringLiteral("(с)")));
}

TEST_F(Messages, NoWordMixesScriptsButTheOneThatDoes)
{
    // A Latin letter slipped into a Russian word (or the reverse) is invisible on screen;
    // the table holds exactly one such word on purpose.
    static const QRegularExpression word(QStringLiteral("\\w+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    std::set<QString> mixed;
    for (const QString& line : std::as_const(MessageTable)) {
        // Only the text after the first equals sign is scanned, so the keys never count as words.
        auto it = word.globalMatch(line.mid(line.indexOf(u'=') + 1));
        while (it.hasNext()) {
            const QString w = it.next().captured();
            // A word counts as mixed when it holds at least one Cyrillic and at least one Latin
            // character; digits and underscores belong to neither script and change nothing.
            bool cyrillic = false, latin = false;
            for (QChar c : w) {
                cyrillic |= c.script() == QChar::Script_Cyrillic;
                latin |= c.script() == QChar::Script_Latin;
            }
            if (cyrillic && latin) mixed.insert(w);
        }
    }
    // The one mixed word allowed is a Latin c followed by Cyrillic вязь, the word in text 208.
    EXPECT_EQ(mixed, std::set<QString>{QLatin1Char('c') + QStringLiteral("вязь")});
}

TEST_F(Messages, CatalogueLinesSplitIntoTheirFields)
{
    const QString codes =
        "0x31 0x32 0x33 0x35 0x36 0x37 0x38 0x39 0x3A 0x3B 0x3C 0x3D 0x3E 0x3F 0x40 0x41 0x42 "
        "0x43 0x44 0x45 0x46 0x47 0x48 0x49 0x4A 0x4B 0x4B 0x4C 0x4D 0x4E 0x4F 0x50 0x51 0x52 "
        "0x53 0x54 0x55 0x56 0x57 0x58 0x59 0x5A 0x5B 0x5C 0x5D dx26 dx27 dx29 dx222 dx254 "
        "dx255 dx311 dx312 dx323 dx329 dx348 dx352 dx354 dx356 dx362 dx364 dx369 dx392 dx393 "
        "dx397 dx479 dx490 dx519 dx520 dx529 dx560 dx569 dx583 dx584 dx585 dx605 dx606 dx646 "
        "dx647 dx648 dx649 dx710 dx711 dx714 dx715 dx716 dx717 dx718 dx774 dx796 dx797 dx798";
    // One code per catalogue entry: entry id takes code id − 500, so 500 takes 0x31 and 506 takes
    // 0x38.
    const QStringList code = codes.split(u' ');
    ASSERT_EQ(code.size(), 92);
    // Entries holding a choice list have 7 fields and type cb; all others have 9 fields and type
    // ed.
    const std::set<int> lists = {501, 502, 504, 506, 510, 511, 519, 521, 523, 529, 531, 536, 537,
                                 538, 547, 555, 557, 558, 559, 563, 567, 569, 570, 571, 582, 591};
    for (int id = 500; id <= 591; ++id) {
        const QStringList f = Catalogue(id);
        const bool isList = lists.count(id) > 0;
        ASSERT_EQ(f.size(), isList ? 7 : 9) << id;
        EXPECT_EQ(f.at(0), code.at(id - 500)) << id;
        EXPECT_FALSE(f.at(1).isEmpty()) << id;
        EXPECT_TRUE(f.at(2) == "0" || f.at(2) == "1") << id;
        EXPECT_EQ(f.at(3), isList ? "cb" : "ed") << id;
        // Written back with the quote doubled inside a field, each line is what is stored
        // (but for the blank after a comma that four entries hold).
        QStringList quoted;
        // Every field is requoted with its apostrophes doubled and joined by bare commas; equality
        // with the stored line shows the splitter lost and added nothing, e.g. entry 506 rebuilds
        // to exactly its stored form.
        for (const QString& field : f) quoted << "'" + QString(field).replace("'", "''") + "'";
        const QString stored = GetMessage(id);
        // Entries 502, 511, 512 and 556 have a blank after one comma, which the splitter skips; it
        // is removed from the stored side before comparing.
        const bool blank = stored.contains(QStringLiteral("', '"));
        EXPECT_EQ(blank, id == 502 || id == 511 || id == 512 || id == 556) << id;
        EXPECT_EQ(quoted.join(u','), QString(stored).replace("', '", "','")) << id;
    }
}

TEST_F(Messages, CatalogueLinesKeepTheirParticularFields)
{
    EXPECT_EQ(GetMessage(506),
              QStringLiteral("'0x38','Включение КМР в готовности','0','cb','1','*нет*.*есть*','1'"));
    // An empty quoted pair splits into an empty field, so entries 556 and 588 end in empty fields
    // rather than in shorter lists.
    EXPECT_EQ(Catalogue(556).mid(6), QStringList({"", "", ""}));
    EXPECT_EQ(Catalogue(588).mid(5), QStringList({"", "", "", ""}));
    EXPECT_EQ(Catalogue(512).mid(6), QStringList({"-99", "999", "-10"}));
    EXPECT_EQ(Catalogue(528).at(7), "65356");
    EXPECT_EQ(Catalogue(527).at(7), "65535");
    // A lone hyphen in field 8 is kept as text.
    for (int id : {517, 522, 525}) EXPECT_EQ(Catalogue(id).at(8), "-") << id;
    // Field 5 of a list entry is itself a dot-separated list with asterisk quotes, split here by
    // Items.
    EXPECT_EQ(Items(Catalogue(506).at(5)), QStringList({"нет", "есть"}));
    EXPECT_TRUE(Items(Catalogue(547).at(5)).contains(QStringLiteral("Сумма, объем, цена")));
    EXPECT_EQ(Items(Catalogue(537).at(5)).last(), QStringLiteral("Датчик \"Метран\""));
    EXPECT_EQ(Items(Catalogue(502).at(5)).size(), 6);
}

TEST_F(Messages, StopReasonListOfEntry570IsTheStopReasonTexts)
{
    const QStringList f = Catalogue(570);
    ASSERT_EQ(f.size(), 7);
    EXPECT_EQ(f.at(0), "dx560");
    EXPECT_EQ(f.at(4), "0");
    // The 28 items of entry 570's list must match texts 400 to 427 in order, item i against text
    // 400 + i, so a change to either must keep the other in step.
    const QStringList items = Items(f.at(5));
    ASSERT_EQ(items.size(), 28);
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(items.at(i), GetMessage(400 + i)) << i;
}

TEST_F(Messages, HelpLinesHoldTheirParagraphs)
{
    for (const QString& key : kHelpKeys) {
        const auto line = std::find_if(MessageTable.cbegin(), MessageTable.cend(),
                                       [&](const QString& l) { return Key(l) == key; });
        ASSERT_NE(line, MessageTable.cend()) << key.toStdString();
        const QString text = line->mid(key.size() + 1);
        // Most help texts are one paragraph; 0x36 has 7, 0x59 has 4, and 0x32 and 0x38 have 3, so
        // n paragraphs need n − 1 line feeds.
        const int paragraphs = key == "0x36" ? 7 : key == "0x59" ? 4
                             : (key == "0x32" || key == "0x38") ? 3 : 1;
        EXPECT_EQ(text.count(u'\n'), paragraphs - 1) << key.toStdString();
        // No paragraph may be blank after trimming, which rules out doubled, leading or trailing
        // line feeds.
        for (const QString& p : text.split(u'\n'))
            EXPECT_FALSE(p.trimmed().isEmpty()) << key.toStdString();
    }
}

TEST_F(Messages, EqualTextsStaySeparateLines)
{
    // Each pair holds the same text under two keys; both full lines must be present, so equal
    // texts are never merged into one entry.
    for (auto [a, b] : {std::pair{43, 117}, {104, 140}, {147, 165}}) {
        EXPECT_FALSE(GetMessage(a).isEmpty());
        EXPECT_EQ(GetMessage(a), GetMessage(b));
        EXPECT_TRUE(MessageTable.contains(QString::number(a) + "=" + GetMessage(a)));
        EXPECT_TRUE(MessageTable.contains(QString::number(b) + "=" + GetMessage(b)));
    }
}

TEST_F(Messages, TheFirstLineOfAKeyWinsAndChangesAreSeen)
{
    TableRestorer restore;
    MessageTable = QStringList{"16=first"};
    FillMessageTable(MessageTable);
    EXPECT_EQ(GetMessage(16), "first");
    EXPECT_EQ(GetMessage(17), QStringLiteral("Команда не принята"));

    // A table changed after filling is read as it now stands, never through an old index.
    MessageTable[0] = QStringLiteral("16=changed");
    EXPECT_EQ(GetMessage(16), "changed");
    // An empty table yields the empty text for every id.
    MessageTable.clear();
    EXPECT_EQ(GetMessage(17), "");
    // Of the two lines keyed 7 the first wins; a line without an equals sign and a key of X7 match
    // nothing.
    MessageTable = QStringList{"7=a", "7=b", "no key", "X7=c"};
    EXPECT_EQ(GetMessage(7), "a");
}

TEST_F(Messages, LookupsFromSeveralThreadsAgree)
{
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // Four threads run 200 rounds over six ids each; 126 is absent and must stay empty while the
    // others must not, and any disagreement is counted as a mismatch.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round)
                for (int id : {16, 39, 400, 427, 591, 126})
                    if (StopReasonText(27) != QStringLiteral("Останов внешней ТРК")
                        || (id == 126) != GetMessage(id).isEmpty())
                        ++mismatches;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(Messages, PostModeNames)
{
    const struct { int mode; const char* name; } cases[] = {
        {0, "Отключен"}, {1, "1-я сторона"}, {2, "2-я сторона"},
        {-1, ""}, {3, ""}, {INT_MIN, ""}, {INT_MAX, ""},
    };
    // Only modes 0 to 2 have names; every other value, including the int extremes, gives the empty
    // text.
    for (const auto& c : cases) EXPECT_EQ(GetPostModeName(c.mode), QString::fromUtf8(c.name)) << c.mode;
}

TEST_F(Messages, MessageBoxFillsTheInsertion)
{
    const struct { int id; const char* insert; const char* shown; } cases[] = {
        {35, "12", "Сетевой адрес <12> уже используется"},
        {35, "", "Сетевой адрес <###> уже используется"},
        {35, "###", "Сетевой адрес <###> уже используется"},
        {16, "12", "Устройство не отвечает"},
        {126, "12", ""},
    };
    // Text 35 holds the marker ### where the insertion goes: "12" replaces it, while an empty
    // insertion leaves the marker shown. A text without the marker is shown as it is, and an
    // absent id still opens a warning box with an empty text.
    for (const auto& c : cases) {
        ui.events.clear();
        ShowMessageBox(c.id, QString::fromUtf8(c.insert));
        EXPECT_EQ(ui.events, QStringList{"warningbox:" + QString::fromUtf8(c.shown)}) << c.id;
    }
}

TEST_F(Messages, StatusMessageEffectsInTheirOrder)
{
    // Each panel text starts with the clock's time and one blank.
    const QString time = FixedClock() + " ";
    // Texts 18 and 20 open the warning window before the panel is written; 108, 109, 221 and 222
    // write the panel and then open a plain box with the bare text, without the time. Ids outside
    // the table still write panel 4 with the time and an empty text.
    const struct { int id; QStringList events; } cases[] = {
        {16, {"panel4:" + time + "Устройство не отвечает"}},
        {18, {"warning:null", "panel4:" + time + "Ошибка чтения"}},
        {20, {"warning:null", "panel4:" + time + "Несовпадение контрольной суммы"}},
        {221, {"panel4:" + time + GetMessage(221), "box:" + GetMessage(221)}},
        {108, {"panel4:" + time + "Пароль отклонен", "box:Пароль отклонен"}},
        {109, {"panel4:" + time + GetMessage(109), "box:" + GetMessage(109)}},
        {222, {"panel4:" + time + GetMessage(222), "box:" + GetMessage(222)}},
        {126, {"panel4:" + time}},
        {1018, {"panel4:" + time}},
        {-18, {"panel4:" + time}},
    };
    for (const auto& c : cases) {
        ui.events.clear();
        ShowStatusMessage(c.id);
        EXPECT_EQ(ui.events, c.events) << c.id;
    }
}

TEST_F(Messages, StatusAndCalibrationTexts)
{
    ShowStatusText(QStringLiteral("Связь есть"));
    ClearStatusText();
    ShowCalibStatusMessage(18);   // no warning window here
    ShowCalibStatusMessage(221);  // and no box
    ShowCalibStatusText(QStringLiteral("готово"));
    ClearCalibStatus();
    // Calibration texts carry the time like status texts but raise neither the warning window nor
    // the box; clearing writes an empty text with no time.
    EXPECT_EQ(ui.events, QStringList({"panel4:14:05:09 Связь есть", "panel4:",
                                      "calib:14:05:09 Ошибка чтения",
                                      "calib:14:05:09 " + GetMessage(221),
                                      "calib:14:05:09 готово", "calib:"}));
    // panel(4) holds the last text written there, the empty one from ClearStatusText.
    EXPECT_TRUE(ui.panel(4).isEmpty());
}

TEST_F(Messages, WallClockStampsHoursMinutesSeconds)
{
    // A null clock falls back to the wall clock, whose stamp has the hh:mm:ss form.
    SetMessageClock(nullptr);
    ShowStatusText("x");
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d x$").match(ui.panel(4)).hasMatch())
        << ui.panel(4).toStdString();
}

TEST_F(Messages, DoseErrorTexts)
{
    // DoseErrorText maps codes 0 to 13 to text 300 + code, codes 21 to 40 to text 321 with code −
    // 20 appended (40 gives "… 20"), and every other code, including 14 to 20 and negatives, to
    // text 322 with the code appended in full.
    const struct { int code; QString text; } cases[] = {
        {0, GetMessage(300)},
        {13, GetMessage(313)},
        {14, GetMessage(322) + " 14"},
        {20, GetMessage(322) + " 20"},
        {21, GetMessage(321) + " 1"},
        {40, GetMessage(321) + " 20"},
        {41, GetMessage(322) + " 41"},
        {-1, GetMessage(322) + " -1"},
        {INT_MIN, GetMessage(322) + " -2147483648"},
    };
    EXPECT_EQ(GetMessage(321), QStringLiteral("Сработал запрещающий датчик №"));
    for (const auto& c : cases) EXPECT_EQ(DoseErrorText(c.code), c.text) << c.code;
}

TEST_F(Messages, StopReasonTexts)
{
    // StopReasonText maps codes 0 to 27 to text 400 + code, codes 31 to 50 to text 431 with code −
    // 30 appended (31 gives "Разрешающий сигнал № 1"), and all others, including 28 to 30,
    // negatives and INT_MAX, to text 432 with the code appended.
    const struct { int code; QString text; } cases[] = {
        {0, QStringLiteral("отсутствует")},
        {27, GetMessage(427)},
        {28, GetMessage(432) + " 28"},
        {30, GetMessage(432) + " 30"},
        {31, QStringLiteral("Разрешающий сигнал № 1")},
        {50, GetMessage(431) + " 20"},
        {51, GetMessage(432) + " 51"},
        {-5, QStringLiteral("Причина с кодом -5")},
        {INT_MAX, GetMessage(432) + " 2147483647"},
    };
    for (const auto& c : cases) EXPECT_EQ(StopReasonText(c.code), c.text) << c.code;
}
