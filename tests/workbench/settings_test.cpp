/*
 * Checks that LoadSettings and SaveSettings move the workbench settings between a QSettings file,
 * the program's globals and a StoredSettings struct. The tests cover the defaults on a first
 * start, a full round trip, how stored texts are read as numbers, and how the log folder and log
 * file decide whether logging stays on. A global environment points the configuration folder at a
 * temporary directory once, and each test deletes the settings file first, so no test sees
 * another's values. Message boxes are collected by a RecordingUi and the log clock is fixed, so
 * warnings can be counted and log file names are predictable.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "dispensing/densityport.h"
#include "link/deviceport.h"
#include "link/exchangelog.h"
#include "link/messages.h"
#include "link/portsettings.h"
#include "support/recording_ui.h"
#include "workbench/settings.h"
#include "workbench/statusbar.h"

namespace {

// QSettings finds its folder once per process: point it at a private one before first use.
class ConfigEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // QSettings on Linux keeps per-user files under XDG_CONFIG_HOME, so the settings file then
        // lies at the path ConfigFile builds.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path()));
        EnsureMessageTable();
    }
    // Must match the organization and application names used in Store and Stored, or deleting this
    // file would not reset the settings under test.
    static QString ConfigFile() { return dir_.filePath(QStringLiteral("Zoren/Tuner_458R2D.conf")); }

private:
    static QTemporaryDir dir_;
};
QTemporaryDir ConfigEnvironment::dir_;
// gtest takes ownership of the environment and runs its SetUp before any test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ConfigEnvironment);

QString FixedClock() { return QStringLiteral("01.02.2024 03:04:05"); }

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts as a first start, whatever an earlier test saved.
        QFile::remove(ConfigEnvironment::ConfigFile());
        SetLinkUi(&ui);
        SetLogClock(&FixedClock);
        // These marker values differ from the defaults, so a test can tell whether LoadSettings
        // overwrote them.
        PortName = QStringLiteral("unset");
        AutoClosePortDialog = true;
        LogEnabled = false;
        SetLogDir(QString());
        SetLogFile(QString());
        for (int i = 0; i < kStatusPanelCount; ++i) SetStatusPanel(i, QString());
    }
    void TearDown() override
    {
        // Closes any log stream a test opened inside logDir before that temporary folder is
        // removed with the fixture.
        CloseLogFile();
        LogEnabled = false;
        // The recording UI is a fixture member, so it is unhooked before the fixture is destroyed.
        SetLinkUi(nullptr);
        SetLogClock(nullptr);
    }

    // Writes raw text straight into the file, bypassing SaveSettings, to feed LoadSettings
    // hand-made input.
    static void Store(const QString& key, const QString& value)
    {
        QSettings st(QStringLiteral("Zoren"), QStringLiteral("Tuner_458R2D"));
        st.setValue(key, value);
    }
    // Returns the stored text, such as "0" or "1", rather than a converted value; a missing key
    // gives an empty string.
    static QString Stored(const QString& key)
    {
        QSettings st(QStringLiteral("Zoren"), QStringLiteral("Tuner_458R2D"));
        return st.value(key).toString();
    }

    RecordingUi ui;
    QTemporaryDir logDir;
};

TEST_F(SettingsTest, FirstStartGivesTheDefaults)
{
    // Set opposite to the expected defaults, so each check below proves that LoadSettings wrote
    // the value.
    StoredSettings s;
    s.queryOnClose = false;
    DensityMeterAddress = 9;
    DensityPortName = QStringLiteral("unset");
    AutoCloseDensityDialog = true;
    LoadSettings(s);

    EXPECT_TRUE(s.queryOnClose);
    EXPECT_EQ(PortName, QStringLiteral("/dev/ttyS0"));
    EXPECT_FALSE(AutoClosePortDialog.load());
    EXPECT_EQ(DensityPortName, QStringLiteral("/dev/ttyS1"));
    EXPECT_FALSE(AutoCloseDensityDialog);
    EXPECT_EQ(DensityMeterAddress, 1);
    EXPECT_FALSE(LogEnabled.load());
    EXPECT_EQ(GetStatusPanel(0), QStringLiteral("Порт не выбран"));
    EXPECT_EQ(GetStatusPanel(2), QStringLiteral("Лог не ведется"));
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(SettingsTest, RoundTripKeepsEveryValueAndStoresFlagsAsDigits)
{
    StoredSettings out;
    out.queryOnClose = false;
    AutoClosePortDialog = true;
    DensityPortName = QStringLiteral("/dev/ttyUSB7");
    AutoCloseDensityDialog = true;
    DensityMeterAddress = 200;
    out.showLogOnStart = false;
    PortName = QStringLiteral("/dev/pts/3");
    LogEnabled = true;
    SetLogDir(logDir.path() + QLatin1Char('/'));
    SetLogFile(logDir.filePath(QStringLiteral("old.txt")));
    SaveSettings(out);

    EXPECT_EQ(Stored(QStringLiteral("Common/QueryOnClose")), QStringLiteral("0"));
    EXPECT_EQ(Stored(QStringLiteral("Port/CloseWindow")), QStringLiteral("1"));
    EXPECT_EQ(Stored(QStringLiteral("Log/Used")), QStringLiteral("1"));
    EXPECT_EQ(Stored(QStringLiteral("Log/ShowOnStart")), QStringLiteral("0"));
    EXPECT_EQ(Stored(QStringLiteral("Port2/Channel")), QStringLiteral("200"));
    EXPECT_EQ(Stored(QStringLiteral("Port2/CloseWindow2")), QStringLiteral("1"));

    // Wiping the globals first means that every value checked next came from the file.
    PortName.clear();
    AutoClosePortDialog = false;
    LogEnabled = false;
    SetLogDir(QString());
    DensityPortName.clear();
    AutoCloseDensityDialog = false;
    DensityMeterAddress = 1;
    StoredSettings in;
    LoadSettings(in);
    EXPECT_FALSE(in.queryOnClose);
    EXPECT_TRUE(AutoClosePortDialog.load());
    EXPECT_EQ(DensityPortName, QStringLiteral("/dev/ttyUSB7"));
    EXPECT_TRUE(AutoCloseDensityDialog);
    EXPECT_EQ(DensityMeterAddress, 200);
    EXPECT_EQ(PortName, QStringLiteral("/dev/pts/3"));
    // The folder exists, so logging goes on in it.
    EXPECT_TRUE(LogEnabled.load());
    EXPECT_TRUE(LogStreamOpen());
    EXPECT_TRUE(LogFile().startsWith(logDir.path() + QLatin1Char('/')));
    EXPECT_EQ(GetStatusPanel(2), QStringLiteral("Лог ведется"));
}

TEST_F(SettingsTest, StoredTextsReadAsNumbersOrDefaults)
{
    struct Case {
        const char* query;    // Common/QueryOnClose
        const char* channel;  // Port2/Channel
        bool queryOnClose;
        int address;
    };
    // Worked values: 300 is 256 + 44, so its low byte gives 44, and -1 and 256 give 255 and 0 the
    // same way; " 0 " still reads as 0.
    const Case cases[] = {
        {"0", "1", false, 1},
        {"2", "300", true, 44},     // any number but 0 is true; only the low byte is the address
        {"abc", "abc", true, 1},    // no number: the defaults
        {"", "", true, 1},
        {"-1", "-1", true, 255},
        {" 0 ", "256", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Only the two keys stored below exist, so every other key falls back to its default.
        QFile::remove(ConfigEnvironment::ConfigFile());
        Store(QStringLiteral("Common/QueryOnClose"), QString::fromUtf8(c.query));
        Store(QStringLiteral("Port2/Channel"), QString::fromUtf8(c.channel));
        StoredSettings s;
        LoadSettings(s);
        EXPECT_EQ(s.queryOnClose, c.queryOnClose);
        EXPECT_EQ(DensityMeterAddress, c.address);
    }
}

TEST_F(SettingsTest, ChannelIsWrittenBackAsTheAddressTaken)
{
    Store(QStringLiteral("Port2/Channel"), QStringLiteral("300"));
    StoredSettings s;
    LoadSettings(s);
    SaveSettings(s);
    // The address taken is written back, not the text that was stored.
    EXPECT_EQ(Stored(QStringLiteral("Port2/Channel")), QStringLiteral("44"));
}

TEST_F(SettingsTest, VanishedLogFolderSwitchesLoggingOffAndIsForgotten)
{
    const QString gone = logDir.filePath(QStringLiteral("deleted"));
    Store(QStringLiteral("Log/Used"), QStringLiteral("1"));
    Store(QStringLiteral("Log/Path"), gone);
    Store(QStringLiteral("Log/File"), gone + QStringLiteral("/a.txt"));
    StoredSettings s;
    LoadSettings(s);
    EXPECT_FALSE(LogEnabled.load());
    EXPECT_EQ(GetStatusPanel(2), QStringLiteral("Лог не ведется"));
    // A missing folder turns logging off silently, without a warning box.
    EXPECT_TRUE(ui.boxes.isEmpty());

    // Saving after such a load empties the folder and file keys, so the stale path is not tried
    // again.
    SaveSettings(s);
    EXPECT_EQ(Stored(QStringLiteral("Log/Used")), QStringLiteral("0"));
    EXPECT_EQ(Stored(QStringLiteral("Log/Path")), QString());
    EXPECT_EQ(Stored(QStringLiteral("Log/File")), QString());
}

TEST_F(SettingsTest, LogFileThatCannotBeOpenedWarnsAndSwitchesLoggingOff)
{
    // The new file's name is taken by a folder, which no one can open as a file.
    ASSERT_TRUE(QDir(logDir.path()).mkdir(QStringLiteral("vizi_log (01.02.2024 03 04 05).txt")));
    Store(QStringLiteral("Log/Used"), QStringLiteral("1"));
    // Log/File is left unset, so LoadSettings has to make a new file name in this folder under the
    // fixed clock.
    Store(QStringLiteral("Log/Path"), logDir.path());
    StoredSettings s;
    LoadSettings(s);
    EXPECT_FALSE(LogEnabled.load());
    EXPECT_FALSE(LogStreamOpen());
    EXPECT_EQ(GetStatusPanel(2), QStringLiteral("Лог не ведется"));
    // Exactly one warning, unlike the silent case of a vanished folder.
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes.front(), QStringLiteral("Не удалось открыть лог-файл"));
}

TEST_F(SettingsTest, ShowOnStartIsWrittenButNeverRead)
{
    Store(QStringLiteral("Log/ShowOnStart"), QStringLiteral("1"));
    StoredSettings s;
    s.showLogOnStart = true;
    LoadSettings(s);
    // The field is cleared even though the stored value is "1" and the field was true.
    EXPECT_FALSE(s.showLogOnStart);
    SaveSettings(s);
    EXPECT_EQ(Stored(QStringLiteral("Log/ShowOnStart")), QStringLiteral("0"));
}

} // namespace
