/*
 * These tests cover the parameter page's templates: where the templates file lives, saving a table
 * column as a named section in a code page 1251 file with CR LF line ends, loading a section back
 * into the "Запись" column, the box's three fixed actions, which names are allowed, the save
 * button's questions, and the source dialog, page box and main window that use them. A global
 * environment runs once before all tests. It points the XDG folders into a temporary folder and
 * prepares the application and message table. The Templates fixture gives each test a fresh 86-row
 * table, a file path in its own temporary folder, and recorded status panels and prompts so texts
 * and message boxes can be checked. Tests that redirect the shared folder lookups restore them at
 * their end.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "link/linkui.h"
#include "link/messages.h"
#include "platform/codepage.h"
#include "platform/inifile.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"
#include "workbench/mainwindow.h"
#include "workbench/params/parampage.h"
#include "workbench/params/templatebox.h"
#include "workbench/params/templatedialog.h"
#include "workbench/params/templates.h"

// Failures show texts as text.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Set up once for the whole run: gtest owns it after registration, so home_ outlives every test.
class TemplatesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The XDG variables are set before the application is made, so paths derived from them
        // point inside the temporary folder for the whole run.
        ASSERT_TRUE(home_.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("data"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home_.path()));
        EnsureTestApplication();
        // Without this, closing the last window of one test (a form or a dialog) could end the
        // application that later tests still use.
        QApplication::setQuitOnLastWindowClosed(false);
        EnsureMessageTable();
    }

private:
    // Removed with its contents only when gtest destroys the environment after all tests.
    QTemporaryDir home_;
};
// Registration runs during static initialisation; the pointer is kept only so that the call is
// made.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TemplatesEnvironment);

// Returns an empty array when the file cannot be opened, for example when it is missing or is a
// folder, so comparisons simply fail.
QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates, so each call replaces the whole file; an ASSERT here ends only this helper, not the
// calling test.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Linear search by code. On no match it records a non-fatal failure and returns 0, so the caller
// goes on using row 0.
int RowOf(const ParamTableModel& table, const QString& code)
{
    for (int i = 0; i < table.count(); ++i)
        if (table.row(i).Code() == code) return i;
    ADD_FAILURE() << "no row " << code.toStdString();
    return 0;
}

// The box's entries after the fixed three.
QStringList WithFixed(const QStringList& names) { return FixedTemplateEntries() + names; }

// Values of one field for every row in table order, so whole columns can be compared at once.
QStringList Column(const ParamTableModel& table, int pos)
{
    QStringList values;
    for (const ParamRow& row : table.rows()) values.append(row.field(pos));
    return values;
}

// A fresh table, its own templates folder, recorded boxes and status texts.
class Templates : public ::testing::Test {
protected:
    // Each test gets its own folder, so path_ never holds a file left by another test until the
    // test writes one.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(kTemplatesFileName);
        BuildParamTable(table_);
        // The later checks rely on this count, such as the 86 values of a saved section.
        ASSERT_EQ(table_.count(), 86);
        // Status panel texts go to ui_; TearDown unhooks it, so nothing points at ui_ after the
        // fixture is destroyed.
        SetLinkUi(&ui_);
    }
    void TearDown() override { SetLinkUi(nullptr); }

    void setColumn(int pos, const QStringList& values) { table_.setFieldOfRows(pos, values); }
    // Looks the row up by code, so the tests do not depend on where a code sits in the table.
    QString write(const QString& code) const { return table_.row(RowOf(table_, code)).WriteValue(); }
    void setWrite(const QString& code, const QString& v) { table_.setField(RowOf(table_, code), kFieldWriteValue, v); }
    void setRead(const QString& code, const QString& v) { table_.setField(RowOf(table_, code), kFieldReadValue, v); }
    // Every row's "Запись" set to a marker, so that untouched rows show.
    void markWriteColumn()
    {
        // Markers are by row index, so row 0 holds "w0"; the tests use this to tell which column a
        // template came from.
        QStringList marks;
        for (int i = 0; i < table_.count(); ++i) marks.append(QStringLiteral("w%1").arg(i));
        setColumn(kFieldWriteValue, marks);
    }

    // Declared first, so the folder and its file are removed only after the other members are
    // gone.
    QTemporaryDir dir_;
    QString path_;
    ParamTableModel table_;
    RecordingUi ui_;
    ScriptedPrompt prompt_;
    // Declared after prompt_, so prompt_ is already built when scoped_ takes it, and scoped_ is
    // destroyed first.
    ScopedPrompts scoped_{prompt_};
};

// ---- Where the file lives.

TEST_F(Templates, TheFileLivesBesideTheProgramWhenItsFolderIsWritableElseInTheUsersFolder)
{
    // The user folder path is deliberately not created, to show that the lookup does not need it
    // to exist.
    QTemporaryDir user;
    const QString userFolder = user.filePath(QStringLiteral("not/made/yet"));
    const QString aFile = dir_.filePath(QStringLiteral("plain.txt"));
    WriteBytes(aFile, "x");
    struct Case { QString program; QString expected; };
    // A writable program folder keeps the file beside the program. A plain file, a path under a
    // file, a missing folder and an empty path all fall back to the user's folder.
    const Case cases[] = {
        {dir_.path(), dir_.filePath(kTemplatesFileName)},
        {aFile, QDir(userFolder).filePath(kTemplatesFileName)},                        // not a folder
        {aFile + QStringLiteral("/sub"), QDir(userFolder).filePath(kTemplatesFileName)},  // under a file: never writable
        {dir_.filePath(QStringLiteral("missing")), QDir(userFolder).filePath(kTemplatesFileName)},
        {QString(), QDir(userFolder).filePath(kTemplatesFileName)},
    };
    for (const Case& c : cases) EXPECT_EQ(TemplatesPathFor(c.program, userFolder), c.expected) << c.program.toStdString();

    // Through the program's own path: saved into the user's folder (made on the way) and
    // listed from there, since loading and saving share the one path.
    const auto savedProgram = TemplatesProgramFolder;
    const auto savedUser = TemplatesUserFolder;
    // A path under a file can never be written, so every later call here goes to the user's
    // folder.
    TemplatesProgramFolder = [&] { return aFile + QStringLiteral("/sub"); };
    TemplatesUserFolder = [&] { return userFolder; };
    EXPECT_EQ(TemplatesFilePath(), QDir(userFolder).filePath(kTemplatesFileName));
    EXPECT_EQ(SaveTemplate(TemplatesFilePath(), QStringLiteral("Смена"), table_.rows(), TemplateSource::ReadColumn),
              TemplateSaveResult::Saved);
    // Saving made the folders "not/made/yet" before it wrote the file.
    EXPECT_TRUE(QFileInfo::exists(QDir(userFolder).filePath(kTemplatesFileName)));
    // mid(kFirstStoredTemplate) drops the three fixed entries, leaving only the stored names.
    EXPECT_EQ(LoadTemplateList(TemplatesFilePath()).mid(kFirstStoredTemplate), QStringList{QStringLiteral("Смена")});

    // The lookup now picks dir_, where no file exists yet, so only the fixed entries are listed.
    TemplatesProgramFolder = [&] { return dir_.path(); };
    EXPECT_EQ(TemplatesFilePath(), path_);
    EXPECT_EQ(LoadTemplateList(TemplatesFilePath()), FixedTemplateEntries());
    TemplatesProgramFolder = savedProgram;
    TemplatesUserFolder = savedUser;
}

// ---- Saving and loading.

TEST_F(Templates, ASavedTemplateComesBackRowForRowInCp1251WithCrLf)
{
    // Every kind of text the "Чтение" column holds.
    QStringList read;
    // Every row gets a distinct number first; the lines below then put the odd cases into chosen
    // rows.
    for (int i = 0; i < table_.count(); ++i) read.append(QString::number(i * 7));
    setColumn(kFieldReadValue, read);
    // Covers an empty value, a comma, Cyrillic, an "=" inside values, a long phrase, a message
    // text, the read-failed marker, and a dash that code page 1251 holds as one byte.
    setRead(QStringLiteral("0x31"), QString());
    setRead(QStringLiteral("0x35"), QStringLiteral("1,2"));
    setRead(QStringLiteral("0x38"), QStringLiteral("есть"));
    setRead(QStringLiteral("0x32"), QStringLiteral("?=3"));
    setRead(QStringLiteral("0x3D"), QStringLiteral("Датчик отключен"));
    setRead(QStringLiteral("0x40"), GetMessage(50));
    setRead(QStringLiteral("29"), kReadFailedText);
    setRead(QStringLiteral("714"), QStringLiteral("a=b=c"));
    setRead(QStringLiteral("560"), QStringLiteral("Отпуск не начинался – сработал параметр"));  // en dash 0x96

    // The name uses "№" and "Ё", which code page 1251 can hold, so it is saved as typed.
    const QString name = QStringLiteral("Заводские настройки №1 (ТРК Ёж)");
    ASSERT_EQ(SaveTemplate(path_, name, table_.rows(), TemplateSource::ReadColumn), TemplateSaveResult::Saved);

    // The bytes: the header and one line per row in table order, code page 1251, CR LF.
    QByteArray expected = "[" + ToCp1251(name) + "]\r\n";
    // The expected bytes are built row by row in table order; codes are written as Latin-1 and
    // values as code page 1251.
    for (const ParamRow& row : table_.rows()) expected += row.Code().toLatin1() + "=" + ToCp1251(row.ReadValue()) + "\r\n";
    EXPECT_EQ(ReadBytes(path_), expected);
    // Checks the raw bytes of row 560 directly, without going through ToCp1251, ending in the
    // single dash byte 0x96.
    EXPECT_TRUE(ReadBytes(path_).contains("560=\xCE\xF2\xEF\xF3\xF1\xEA \xED\xE5 \xED\xE0\xF7\xE8\xED\xE0\xEB\xF1\xFF \x96"));

    // A second one from "Запись": the first stays byte for byte.
    const QByteArray first = ReadBytes(path_);
    // The "Запись" column is marked and 0x3A set to 120, so the second template differs from the
    // first in a way that can be checked.
    markWriteColumn();
    setWrite(QStringLiteral("0x3A"), QStringLiteral("120"));
    ASSERT_EQ(SaveTemplate(path_, QStringLiteral("летний"), table_.rows(), TemplateSource::WriteColumn),
              TemplateSaveResult::Saved);
    // Adding a template leaves the bytes of the earlier one unchanged at the start of the file.
    EXPECT_TRUE(ReadBytes(path_).startsWith(first));
    EXPECT_EQ(LoadTemplateList(path_), WithFixed({name, QStringLiteral("летний")}));

    // Loading the first puts "Чтение" into "Запись", "---" and "Только чтение" included.
    ApplyFixedTemplateAction(kClearWriteColumn, table_);
    ASSERT_EQ(ApplyTemplate(path_, name, table_), TemplateLoadResult::Loaded);
    EXPECT_EQ(Column(table_, kFieldWriteValue), Column(table_, kFieldReadValue));
    // The name is given in upper case while it was saved as "летний", so the lookup ignores case.
    ASSERT_EQ(ApplyTemplate(path_, QStringLiteral("ЛЕТНИЙ"), table_), TemplateLoadResult::Loaded);
    EXPECT_EQ(write(QStringLiteral("0x3A")), QStringLiteral("120"));
    // 0x31 is row 0, so "w0" is the marker it held when "летний" was saved from "Запись".
    EXPECT_EQ(write(QStringLiteral("0x31")), QStringLiteral("w0"));
}

TEST_F(Templates, AHandWrittenFileIsReadWithItsOddCaseBlanksAndLineEnds)
{
    // The file has a comment, a blank line, a padded header, an upper-case "X", a padded key, a
    // bare LF line end, an "=" inside a value, a repeated key, an unknown code, an empty value, a
    // line without "=" and a second section.
    const QByteArray file = ToCp1251(QStringLiteral(
        "; шаблоны наладчика\r\n"
        "\r\n"
        "  [ Мой ШАБЛОН ]  \r\n"
        "0X3a=120\r\n"
        "  29  =5\n"                       // a bare LF line among CR LF ones
        "0x35=1,5=2\r\n"                   // everything after the first "="
        "0x3a=999\r\n"                     // a later line of the same key: the first wins
        "0x99=1\r\n"                       // no such row
        "714=\r\n"                         // an empty value empties the row
        "не строка ключа\r\n"
        "[второй]\r\n"
        "0x37=7\r\n"));
    WriteBytes(path_, file);
    // Kept so the end of the test can show that reading did not even touch the file's time.
    const QDateTime modified = QFileInfo(path_).lastModified();

    // Both sets of spaces, inside and outside the brackets, are trimmed from the header, and the
    // case as written is kept.
    EXPECT_EQ(LoadTemplateList(path_), WithFixed({QStringLiteral("Мой ШАБЛОН"), QStringLiteral("второй")}));

    markWriteColumn();
    const QStringList before = Column(table_, kFieldWriteValue);
    // Chosen by a lower-case name, so this lookup ignores case too.
    EXPECT_TRUE(ChooseTemplateEntry(kFirstStoredTemplate, QStringLiteral("мой шаблон"), path_, table_));
    QStringList expected = before;
    // Only these four rows change. 0x99 matches no row and the line without "=" is skipped, so
    // every other row keeps its marker.
    expected[RowOf(table_, QStringLiteral("0x3A"))] = QStringLiteral("120");
    expected[RowOf(table_, QStringLiteral("29"))] = QStringLiteral("5");
    expected[RowOf(table_, QStringLiteral("0x35"))] = QStringLiteral("1,5=2");
    expected[RowOf(table_, QStringLiteral("714"))] = QString();
    EXPECT_EQ(Column(table_, kFieldWriteValue), expected);  // 0x37 of the next template stays
    // Only the end of panel 4's text is checked, whatever comes before it.
    EXPECT_TRUE(ui_.panel(4).endsWith(QStringLiteral(" Шаблон считан")));
    EXPECT_EQ(prompt_.count(ScriptedPrompt::Type::Message), 0);

    // Reading never touches the file.
    EXPECT_EQ(ReadBytes(path_), file);
    EXPECT_EQ(QFileInfo(path_).lastModified(), modified);
}

TEST_F(Templates, MalformedFilesLoadWithoutHarmAndKeepTheirContentWhenATemplateIsAdded)
{
    // Empty data, control and high bytes, a cut header, a cut line, stray brackets, a 200000-byte
    // key, and a UTF-8 byte order mark with UTF-8 text.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("\x00\x01\xFF\x98\r\r\n\n=\x00=", 11),
        "[\xD8\xE0\xE1\xEB",                      // a header cut short
        "[a]\r\n0x31=",                            // a line cut short, no line end
        "]]]]\r\n[[[[\r\n[]\r\n=5\r\n[\t]\r\n0x31=1",
        QByteArray(200000, 'x') + "=" + QByteArray(10, '\x98'),
        "\xEF\xBB\xBF[utf8 \xD0\xBC\xD0\xB0\xD1\x80\xD0\xBA\xD0\xB0]\r\n0x31=\xD1\x8F",
    };
    int n = 0;
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(n++);
        WriteBytes(path_, bytes);
        // The same bytes parsed by IniFile give the sections and values that must survive the
        // save.
        IniFile original;
        original.parse(bytes);

        const QStringList entries = LoadTemplateList(path_);
        // The three fixed entries come first, whatever the file holds.
        ASSERT_GE(entries.size(), 3);
        EXPECT_EQ(entries.mid(0, 3), FixedTemplateEntries());
        // Every template listed from the broken file is run; none of these runs may change the
        // file.
        for (int i = kFirstStoredTemplate; i < entries.size(); ++i)
            ChooseTemplateEntry(i, entries.at(i), path_, table_);
        EXPECT_EQ(ReadBytes(path_), bytes);

        // A new template joins every section that was there, each with its values.
        ASSERT_EQ(SaveTemplate(path_, QStringLiteral("новый"), table_.rows(), TemplateSource::WriteColumn),
                  TemplateSaveResult::Saved);
        IniFile saved;
        ASSERT_TRUE(saved.load(path_));
        // The new section comes after all the old ones, and each old section reads back with the
        // same values. Only the parsed content is compared, not the bytes.
        EXPECT_EQ(saved.sections(), original.sections() + QStringList{QStringLiteral("новый")});
        for (const QString& section : original.sections())
            EXPECT_EQ(saved.sectionValues(section), original.sectionValues(section));
    }
    // Broken content raises no message box in any case.
    EXPECT_EQ(prompt_.count(ScriptedPrompt::Type::Message), 0);
}

TEST_F(Templates, AFileThatCannotBeReadIsReportedAndNeverOverwritten)
{
    // A folder at the file's path cannot be read or written as a file.
    ASSERT_TRUE(QDir().mkpath(path_));  // a folder where the file should be
    // Listing still gives the three fixed entries when the file cannot be read.
    EXPECT_EQ(LoadTemplateList(path_), FixedTemplateEntries());
    markWriteColumn();
    const QStringList before = Column(table_, kFieldWriteValue);
    // Loading reports the read failure once and leaves the column as it was.
    EXPECT_TRUE(ChooseTemplateEntry(3, QStringLiteral("a"), path_, table_));
    EXPECT_EQ(Column(table_, kFieldWriteValue), before);
    EXPECT_EQ(prompt_.texts(ScriptedPrompt::Type::Message), std::vector<QString>{kTemplateLoadFailedText});

    EXPECT_EQ(SaveTemplate(path_, QStringLiteral("a"), table_.rows(), TemplateSource::ReadColumn),
              TemplateSaveResult::Failed);
    prompt_.clear();
    prompt_.pushInput(true, QStringLiteral("a"));
    bool asked = false;
    // The read failure is found after the name is given but before the column is asked, so the
    // chooser is never called.
    EXPECT_EQ(SaveTemplateFromTable(path_, table_.rows(), [&] { asked = true; return std::optional(TemplateSource::ReadColumn); }),
              std::nullopt);
    EXPECT_FALSE(asked);
    EXPECT_EQ(prompt_.texts(ScriptedPrompt::Type::Message), std::vector<QString>{kTemplateSaveFailedText});
    // Neither the failed save nor the flow replaced the folder.
    EXPECT_TRUE(QFileInfo(path_).isDir());
}

TEST_F(Templates, AMissingFileOrTemplateIsToldAndTheColumnStays)
{
    markWriteColumn();
    const QStringList before = Column(table_, kFieldWriteValue);
    // With no file at all, the first message is about the file, not the template.
    EXPECT_TRUE(ChooseTemplateEntry(3, QStringLiteral("зима"), path_, table_));
    EXPECT_FALSE(QFileInfo::exists(path_));  // loading creates nothing
    WriteBytes(path_, ToCp1251(QStringLiteral("[лето]\r\n0x37=1\r\n")));
    // Once the file exists but has no such section, the second and different message is shown.
    EXPECT_TRUE(ChooseTemplateEntry(4, QStringLiteral("зима"), path_, table_));
    EXPECT_EQ(prompt_.texts(ScriptedPrompt::Type::Message),
              (std::vector<QString>{QStringLiteral("Файл шаблонов не существует"),
                                    QStringLiteral("Шаблон с таким именем не существует")}));
    EXPECT_EQ(Column(table_, kFieldWriteValue), before);
    // Failed loads write no status text.
    EXPECT_TRUE(ui_.panel(4).isNull());
}

// ---- The fixed actions.

TEST_F(Templates, TheThreeFixedActionsFillTheWriteColumn)
{
    QStringList read;
    // Every fifth row holds the read-failed marker, so copying must carry that text over
    // unchanged.
    for (int i = 0; i < table_.count(); ++i) read.append(i % 5 == 0 ? kReadFailedText : QStringLiteral("r%1").arg(i));
    setColumn(kFieldReadValue, read);

    markWriteColumn();
    // Clearing leaves an empty string in every row, and the call returns false.
    EXPECT_FALSE(ChooseTemplateEntry(kClearWriteColumn, FixedTemplateEntries()[0], path_, table_));  // the box shows nothing
    EXPECT_EQ(Column(table_, kFieldWriteValue), QStringList(table_.count(), QString()));

    // Copying makes "Запись" match "Чтение" exactly, the failed markers included.
    EXPECT_TRUE(ChooseTemplateEntry(kCopyReadColumn, FixedTemplateEntries()[1], path_, table_));
    EXPECT_EQ(Column(table_, kFieldWriteValue), read);

    markWriteColumn();
    EXPECT_TRUE(ChooseTemplateEntry(kDefaultSettings, FixedTemplateEntries()[2], path_, table_));
    const struct { const char* code; QString value; } defaults[] = {
        {"0x31", QStringLiteral("Только чтение")},  // read-only "ed"
        {"0x32", QStringLiteral("Только чтение")},  // read-only "cb"
        {"0x35", QStringLiteral("1")},
        {"0x39", QStringLiteral("100")},            // volume codes: the catalogue's text
        {"0x3A", QStringLiteral("100")},
        {"0x5A", QStringLiteral("0")},
        {"0x3E", QStringLiteral("-10")},
        {"0x4F", QStringLiteral("1000")},
        {"0x53", QStringLiteral("20")},
        {"0x38", QStringLiteral("есть")},           // the item at DefaultIndex
        {"0x49", QStringLiteral("Сигнал отсутствует")},
        {"0x33", QStringLiteral("одноканальный 1")},
        {"362", QStringLiteral("Запрещен")},
        {"329", QStringLiteral("999")},
        {"352", QString()},                          // no default in the catalogue
        {"714", QString()},
        {"222", QStringLiteral("Только чтение")},
    };
    for (const auto& d : defaults) EXPECT_EQ(write(QLatin1String(d.code)), d.value) << d.code;
    // No row keeps its marker, so defaults fill every row, even when the default is empty.
    for (const ParamRow& row : table_.rows()) {
        EXPECT_FALSE(row.WriteValue().startsWith(QLatin1Char('w'))) << row.Code().toStdString();
        // Rows whose read-only field is "1" all get the same message text as their default.
        if (row.ReadOnly() == QLatin1String("1")) {
            EXPECT_EQ(row.WriteValue(), GetMessage(50));
        }
    }
    EXPECT_EQ(prompt_.count(ScriptedPrompt::Type::Message), 0);
    // None of the fixed actions reads or makes the templates file.
    EXPECT_FALSE(QFileInfo::exists(path_));
}

TEST(TemplateDefaults, AListDefaultOutsideItsItemsGivesNothing)
{
    // A bare row with a field list that holds the item text "*нет*.*есть*", which makes two items.
    ParamRow row;
    row.SubItems = {QStringLiteral("0x38"), QStringLiteral("x"), QString(), QString(), QStringLiteral("0"),
                    QStringLiteral("cb"), QStringLiteral("1"), QStringLiteral("*нет*.*есть*"), QString()};
    // Index 0 and 1 pick the two items. 2 is past the end, -1 is negative, and an empty or
    // non-numeric index is not a number; each of these gives an empty value.
    for (const auto& [index, value] : {std::pair{"0", "нет"}, std::pair{"1", "есть"}, std::pair{"2", ""},
                                       std::pair{"-1", ""}, std::pair{"", ""}, std::pair{"x", ""}}) {
        row.setField(kFieldDefaultIndex, QLatin1String(index));
        EXPECT_EQ(DefaultWriteValue(row), QString::fromUtf8(value)) << index;
    }
}

// ---- Names.

TEST_F(Templates, NamesThatCouldNotComeBackFromTheFileAreRefusedAndEveryOtherIsKeptAsTyped)
{
    // Refused names: empty, brackets, line breaks, whitespace at either end, and characters that
    // code page 1251 cannot hold ("€" can, "≠" cannot).
    const QString refused[] = {
        QString(), QStringLiteral("["), QStringLiteral("]"), QStringLiteral("a[b"), QStringLiteral("[a]"),
        QStringLiteral("a\nb"), QStringLiteral("a\rb"), QStringLiteral("ab\r\n"), QStringLiteral(" a"),
        QStringLiteral("a "), QStringLiteral("\ta"), QStringLiteral("a\t"), QStringLiteral(" "),
        QStringLiteral("名前"), QStringLiteral("smile \U0001F600"), QStringLiteral("€uro ok but ≠"),
    };
    for (const QString& name : refused) {
        SCOPED_TRACE(name.toStdString());
        // The problem text must be non-empty, and it is the exact message the save flow shows for
        // that name.
        const QString problem = TemplateNameProblem(name);
        EXPECT_FALSE(problem.isEmpty());
        EXPECT_EQ(SaveTemplate(path_, name, table_.rows(), TemplateSource::ReadColumn), TemplateSaveResult::BadName);
        prompt_.clear();
        prompt_.pushInput(true, name);
        bool asked = false;
        // A bad name stops the flow before the column is asked.
        EXPECT_EQ(SaveTemplateFromTable(path_, table_.rows(), [&] { asked = true; return std::optional(TemplateSource::ReadColumn); }),
                  std::nullopt);
        EXPECT_FALSE(asked);
        EXPECT_EQ(prompt_.texts(ScriptedPrompt::Type::Message), std::vector<QString>{problem});
        // No refused name ever makes the file.
        EXPECT_FALSE(QFileInfo::exists(path_));
    }

    // These are kept: "=", ";" and a code as a name, a double space inside, and symbols that code
    // page 1251 holds.
    const QString kept[] = {
        QStringLiteral("Шаблон 1"), QStringLiteral("a=b"), QStringLiteral(";комментарий?"), QStringLiteral("0x31"),
        QStringLiteral("два  пробела внутри"), QStringLiteral("€ и № и «кавычки»"), QStringLiteral("x"),
        QStringLiteral("Ёлка"),
    };
    QStringList saved;
    for (const QString& name : kept) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(TemplateNameProblem(name).isEmpty());
        ASSERT_EQ(SaveTemplate(path_, name, table_.rows(), TemplateSource::ReadColumn), TemplateSaveResult::Saved);
        saved.append(name);
    }
    // Names come back as typed and in the order they were saved.
    EXPECT_EQ(LoadTemplateList(path_).mid(kFirstStoredTemplate), saved);
    // Names are compared without regard to case, as the file's readers do.
    EXPECT_EQ(SaveTemplate(path_, QStringLiteral("шаблон 1"), table_.rows(), TemplateSource::ReadColumn),
              TemplateSaveResult::Exists);
    // The case-blind comparison also matches "Ё" with "ё".
    EXPECT_EQ(SaveTemplate(path_, QStringLiteral("ёЛКА"), table_.rows(), TemplateSource::ReadColumn),
              TemplateSaveResult::Exists);
}

// ---- The save button's questions.

TEST_F(Templates, SavingAsksTheNameThenTheColumnAndReportsTheOutcome)
{
    // Builds a chooser that counts its calls in *asked and returns the given answer.
    auto chooser = [this](std::optional<TemplateSource> answer, int* asked) {
        return [answer, asked] {
            ++*asked;
            return answer;
        };
    };
    int asked = 0;
    markWriteColumn();

    // Cancelled at the name, then at the column: nothing written.
    prompt_.pushInput(false, QStringLiteral("ignored"));
    EXPECT_EQ(SaveTemplateFromTable(path_, table_.rows(), chooser(TemplateSource::ReadColumn, &asked)), std::nullopt);
    EXPECT_EQ(asked, 0);
    prompt_.pushInput(true, QStringLiteral("Зима"));
    // A cancelled column is asked once and writes nothing, so the file still does not exist.
    EXPECT_EQ(SaveTemplateFromTable(path_, table_.rows(), chooser(std::nullopt, &asked)), std::nullopt);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(QFileInfo::exists(path_));

    // Saved from "Запись".
    prompt_.pushInput(true, QStringLiteral("Зима"));
    // A saved template returns its name and writes its status text.
    EXPECT_EQ(SaveTemplateFromTable(path_, table_.rows(), chooser(TemplateSource::WriteColumn, &asked)),
              std::optional(QStringLiteral("Зима")));
    EXPECT_TRUE(ui_.panel(4).endsWith(QStringLiteral(" Шаблон сохранен")));
    IniFile file;
    ASSERT_TRUE(file.load(path_));
    EXPECT_EQ(file.readString(QStringLiteral("Зима"), QStringLiteral("0x31")), QStringLiteral("w0"));
    // Every one of the 86 rows is written into the section.
    EXPECT_EQ(file.sectionValues(QStringLiteral("Зима")).size(), 86);

    // The same name in other letters: told before the column is asked.
    prompt_.pushInput(true, QStringLiteral("ЗИМА"));
    // The existing name is found before the chooser runs, so asked stays 2.
    EXPECT_EQ(SaveTemplateFromTable(path_, table_.rows(), chooser(TemplateSource::ReadColumn, &asked)), std::nullopt);
    EXPECT_EQ(asked, 2);
    // Stored by someone else while the column was chosen: told, the other one kept.
    const QByteArray before = ReadBytes(path_);
    prompt_.pushInput(true, QStringLiteral("Весна"));
    // The chooser stands in for another writer: it adds "весна" to the file before answering. The
    // flow checks the name again after the column is chosen and refuses.
    EXPECT_EQ(SaveTemplateFromTable(path_, table_.rows(), [&] {
                  WriteBytes(path_, before + ToCp1251(QStringLiteral("[весна]\r\n0x31=5\r\n")));
                  return std::optional(TemplateSource::ReadColumn);
              }),
              std::nullopt);
    EXPECT_EQ(ReadBytes(path_), before + ToCp1251(QStringLiteral("[весна]\r\n0x31=5\r\n")));
    const auto texts = prompt_.texts(ScriptedPrompt::Type::Message);
    // One "exists" message comes from each of the two refusals.
    EXPECT_EQ(texts, (std::vector<QString>{kTemplateExistsText, kTemplateExistsText}));
    const auto calls = prompt_.calls();
    ASSERT_FALSE(calls.empty());
    // The first prompt is the name question, with its title and text.
    EXPECT_EQ(calls.front().title, QStringLiteral("Сохранение шаблона"));
    EXPECT_EQ(calls.front().text, QStringLiteral("Введите имя нового шаблона"));
    // Every scripted answer was used, so no step asked fewer questions than expected.
    EXPECT_EQ(prompt_.pendingAnswers(), 0u);
}

// ---- The windows.

void PressKey(QWidget* w, int key)
{
    // sendEvent delivers the key at once, within the dialog's modal loop.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

TEST_F(Templates, TheSourceDialogAnswersEnterAndEscAndKeepsTheLastChoice)
{
    QWidget owner;
    TfTempl dialog(&owner);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Выбор источника для шаблона"));
    auto* read = dialog.findChild<QRadioButton*>(QStringLiteral("RadioButton1"));
    auto* write = dialog.findChild<QRadioButton*>(QStringLiteral("RadioButton2"));
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("BitBtn1"));
    ASSERT_TRUE(read && write && ok);
    EXPECT_EQ(read->text(), QStringLiteral("Колонка \"Чтение\""));
    EXPECT_EQ(write->text(), QStringLiteral("Колонка \"Запись\""));
    EXPECT_TRUE(read->isChecked());

    // The action runs once ChooseSource's modal loop is processing events, after it checks that
    // the dialog is shown and modal.
    auto run = [&](const std::function<void()>& act) {
        QTimer::singleShot(0, &dialog, [&] {
            EXPECT_TRUE(dialog.isVisible() && dialog.isModal());
            act();
        });
        return dialog.ChooseSource();
    };
    // Return on the read button accepts the default choice.
    EXPECT_EQ(run([&] { PressKey(read, Qt::Key_Return); }), std::optional(TemplateSource::ReadColumn));
    // Esc cancels even after the write button was checked; the check itself stays.
    EXPECT_EQ(run([&] {
                  write->setChecked(true);
                  PressKey(&dialog, Qt::Key_Escape);
              }),
              std::nullopt);
    // Enter accepts the write choice that the earlier Esc left in place.
    EXPECT_EQ(run([&] { PressKey(write, Qt::Key_Enter); }), std::optional(TemplateSource::WriteColumn));
    // With nothing changed, OK gives the write choice again, so the last choice carries over
    // between calls.
    EXPECT_EQ(run([&] { ok->click(); }), std::optional(TemplateSource::WriteColumn));
    // Closing the window counts as a cancel.
    EXPECT_EQ(run([&] { dialog.close(); }), std::nullopt);
}

TEST_F(Templates, TheBoxOnThePageListsRunsAndSavesTemplates)
{
    const auto savedProgram = TemplatesProgramFolder;
    // Points the page's lookup at dir_, where the test writes its file.
    TemplatesProgramFolder = [this] { return dir_.path(); };
    WriteBytes(path_, ToCp1251(QStringLiteral("[Осень]\r\n0x37=4\r\n")));

    TParamPage page;
    page.resize(900, 500);
    page.BuildParamTable();
    page.show();
    // Showing the page and processing events lays the widgets out, so visibility and width can be
    // checked.
    QApplication::processEvents();
    auto* box = page.findChild<QComboBox*>(QStringLiteral("ComboBox1"));
    auto* save = page.findChild<QToolButton*>(QStringLiteral("SpeedButton7"));
    ASSERT_TRUE(box && save);
    // Until the list is loaded, the box holds only the three fixed entries.
    EXPECT_EQ(box->count(), 3);  // the layout's entries until the list is loaded
    page.templateBox()->LoadTemplateList();
    ASSERT_EQ(box->count(), 4);
    EXPECT_EQ(box->itemText(3), QStringLiteral("Осень"));
    // After loading, nothing is selected in the box.
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_TRUE(box->isVisible());
    EXPECT_GT(box->width(), 60);

    ParamTableModel& table = *page.model();
    const int row37 = RowOf(table, QStringLiteral("0x37"));
    // Choosing "Осень" writes its one value, 4, into row 0x37.
    emit box->activated(3);
    EXPECT_EQ(table.row(row37).WriteValue(), QStringLiteral("4"));
    box->setCurrentIndex(0);
    // The clear action empties the row that the template had filled.
    emit box->activated(0);
    EXPECT_EQ(table.row(row37).WriteValue(), QString());
    EXPECT_EQ(box->currentIndex(), -1);  // so the same entry can be chosen again at once

    // The table locked for the address: the box with it.
    page.SetParamTableEnabled(false);
    EXPECT_FALSE(box->isEnabled());
    page.SetParamTableEnabled(true);
    EXPECT_TRUE(box->isEnabled());

    // Saving adds the name at the end of the box.
    table.setField(row37, kFieldWriteValue, QStringLiteral("9"));
    // The chooser is replaced so that no modal dialog opens during the click.
    page.templateBox()->chooseSource = [] { return std::optional(TemplateSource::WriteColumn); };
    prompt_.pushInput(true, QStringLiteral("Зима"));
    // The click asks the name from the scripted prompt, saves "Запись" and appends the name to the
    // box.
    save->click();
    ASSERT_EQ(box->count(), 5);
    EXPECT_EQ(box->itemText(4), QStringLiteral("Зима"));
    IniFile file;
    ASSERT_TRUE(file.load(path_));
    EXPECT_EQ(file.readString(QStringLiteral("Зима"), QStringLiteral("0x37")), QStringLiteral("9"));
    TemplatesProgramFolder = savedProgram;
}

TEST_F(Templates, TheMainWindowLoadsTheListAtCreationAndMakesTheSourceDialog)
{
    const auto savedProgram = TemplatesProgramFolder;
    TemplatesProgramFolder = [this] { return dir_.path(); };
    WriteBytes(path_, ToCp1251(QStringLiteral("[Первый]\r\n[второй]\r\n")));
    {
        // Scoped so the form is destroyed before the folder lookup is put back.
        TForm1 form;
        auto* box = form.paramPage()->findChild<QComboBox*>(QStringLiteral("ComboBox1"));
        ASSERT_NE(box, nullptr);
        QStringList entries;
        for (int i = 0; i < box->count(); ++i) entries.append(box->itemText(i));
        // Creating the form alone fills the box from the file.
        EXPECT_EQ(entries, WithFixed({QStringLiteral("Первый"), QStringLiteral("второй")}));
        // Only this call makes the source dialog, with the form as its parent, and connects the
        // box's chooser to it.
        form.CreateSecondaryWindows();
        auto* dialog = qobject_cast<TfTempl*>(form.windows.fTempl.data());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->parent(), &form);
        EXPECT_TRUE(form.paramPage()->templateBox()->chooseSource);
    }
    TemplatesProgramFolder = savedProgram;
}

}  // namespace
