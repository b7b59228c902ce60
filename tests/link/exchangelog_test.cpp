#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "link/exchangelog.h"
#include "platform/codepage.h"
#include "support/recording_ui.h"

namespace {

const QString kOn = QStringLiteral("Лог ведется");
const QString kOff = QStringLiteral("Лог не ведется");

std::mutex g_clockMutex;
QString g_clockText;

QString FakeClock()
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    return g_clockText;
}

void SetClock(const QString& text)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clockText = text;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void MakeFile(const QString& path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_TRUE(f.resize(size));
}

void GrowFile(const QString& path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.resize(size)) << path.toStdString();
}

QStringList LogFilesIn(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("vizi_log (*).txt")}, QDir::Files, QDir::Name);
}

class ExchangeLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        SetLinkUi(&ui);
        LogEnabled = false;
        CloseLogFile();
        SetLogDir(QString());
        SetLogFile(QString());
        SetClock(QStringLiteral("05.03.2024 14:05:09"));
        SetLogClock(&FakeClock);
        ui.clear();
    }
    void TearDown() override
    {
        LogEnabled = false;
        CloseLogFile();
        SetLogDir(QString());
        SetLogFile(QString());
        SetLogClock(nullptr);
        SetLinkUi(nullptr);
    }
    // Logging switched on in `dir`, as the port dialog does it.
    bool StartLog(const QString& dir)
    {
        SetLogDir(dir);
        LogEnabled = true;
        return OpenNewLogFile();
    }
    QString path(const QString& name) const { return tmp.path() + QLatin1Char('/') + name; }

    QTemporaryDir tmp;
    RecordingUi ui;
};

TEST_F(ExchangeLogTest, OneExchangeGivesExactBytes)
{
    ASSERT_TRUE(StartLog(tmp.path()));
    EXPECT_EQ(LogDir(), tmp.path() + QLatin1Char('/'));
    const QString file = path(QStringLiteral("vizi_log (05.03.2024 14 05 09).txt"));
    EXPECT_EQ(LogFile(), file);
    EXPECT_EQ(ui.panel(2), kOn);

    WriteLogLine(QStringLiteral("14:05:09:007>> Передача: 7F 02 21 5E 31 4E 03 03 53 "), true);
    WriteLogLine(QStringLiteral("14:05:09:457>> Прием: 06 "), false);
    // A format directive in the text is written as it stands.
    WriteLogLine(QStringLiteral("14:05:10:000>> Прием: %s%n "), false);

    const QByteArray expected =
        "\r\n"
        "14:05:09:007>> \xCF\xE5\xF0\xE5\xE4\xE0\xF7\xE0: 7F 02 21 5E 31 4E 03 03 53 \r\n"
        "14:05:09:457>> \xCF\xF0\xE8\xE5\xEC: 06 \r\n"
        "14:05:10:000>> \xCF\xF0\xE8\xE5\xEC: %s%n \r\n";
    EXPECT_EQ(ReadAll(file), expected);

    // Switched off, nothing more is written.
    LogEnabled = false;
    CloseLogFile();
    EXPECT_EQ(ui.panel(2), kOff);
    WriteLogLine(QStringLiteral("later"), true);
    EXPECT_EQ(ReadAll(file), expected);
}

TEST_F(ExchangeLogTest, StoredFileContinuedOnlyBelowTheLimitAndInTheLogFolder)
{
    struct Case {
        const char* name;
        const char* storedFolder;  // under the temporary folder
        qint64 size;               // -1: a folder of that name
        bool continued;
    };
    const Case cases[] = {
        {"just below the limit", "a", kLogReuseLimit - 1, true},
        {"at the limit", "b", kLogReuseLimit, false},
        {"small, another folder", "other", 10, false},
        {"a folder, not a file", "c", -1, false},
        {"missing", "d", -2, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString logDir = path(QStringLiteral("log%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(logDir));
        const QString storedDir = path(QString::fromLatin1(c.storedFolder));
        ASSERT_TRUE(QDir().mkpath(storedDir));
        const QString stored = (std::string(c.storedFolder) == "other" ? storedDir : logDir) +
                               QStringLiteral("/vizi_log (01.01.2024 00 00 00).txt");
        if (c.size == -1)
            ASSERT_TRUE(QDir().mkpath(stored));
        else if (c.size >= 0)
            MakeFile(stored, c.size);

        LogEnabled = false;
        CloseLogFile();
        SetLogFile(stored);
        ASSERT_TRUE(StartLog(logDir)) << c.name;
        const QString line = QStringLiteral("line");
        WriteLogLine(line, false);

        const QString fresh = logDir + QStringLiteral("/vizi_log (05.03.2024 14 05 09).txt");
        if (c.continued) {
            EXPECT_EQ(LogFile(), stored) << c.name;
            EXPECT_EQ(QFileInfo(stored).size(), c.size + 6) << c.name;
            EXPECT_FALSE(QFileInfo::exists(fresh)) << c.name;
        } else {
            EXPECT_EQ(LogFile(), fresh) << c.name;
            EXPECT_EQ(ReadAll(fresh), QByteArray("line\r\n")) << c.name;
            if (c.size >= 0) {
                EXPECT_EQ(QFileInfo(stored).size(), c.size) << c.name;
            }
        }
    }
}

TEST_F(ExchangeLogTest, RollOverPastTheSizeStartsANewFile)
{
    SetClock(QStringLiteral("05.03.2024 10:00:00"));
    ASSERT_TRUE(StartLog(tmp.path()));
    const QString first = LogFile();
    EXPECT_EQ(first, path(QStringLiteral("vizi_log (05.03.2024 10 00 00).txt")));

    // At exactly 0xFFFFF bytes the file is continued.
    WriteLogLine(QStringLiteral("a"), false);
    GrowFile(first, kLogRollOverSize);
    SetClock(QStringLiteral("05.03.2024 10:00:01"));
    WriteLogLine(QStringLiteral("b"), false);
    EXPECT_EQ(LogFile(), first);
    EXPECT_TRUE(ReadAll(first).endsWith(QByteArray("\0b\r\n", 4)));

    // Past it, the next line goes to a file of the current time.
    WriteLogLine(QStringLiteral("c"), true);
    const QString second = path(QStringLiteral("vizi_log (05.03.2024 10 00 01).txt"));
    EXPECT_EQ(LogFile(), second);
    EXPECT_EQ(ReadAll(second), QByteArray("\r\nc\r\n"));
    EXPECT_EQ(QFileInfo(first).size(), kLogRollOverSize + 3);
    EXPECT_TRUE(LogEnabled);
    EXPECT_EQ(ui.panel(2), kOn);

    // A second roll-over within the same second gets the same name and appends to it.
    GrowFile(second, kLogRollOverSize + 1);
    WriteLogLine(QStringLiteral("d"), false);
    EXPECT_EQ(LogFile(), second);
    EXPECT_EQ(QFileInfo(second).size(), kLogRollOverSize + 1 + 3);
    EXPECT_TRUE(ReadAll(second).endsWith(QByteArray("\0d\r\n", 4)));
    EXPECT_EQ(LogFilesIn(tmp.path()).size(), 2);
}

TEST_F(ExchangeLogTest, FileThatCannotBeOpenedSwitchesLoggingOff)
{
    // A path under a regular file fails even for root.
    MakeFile(path(QStringLiteral("plain")), 1);
    const QString badDir = path(QStringLiteral("plain/logs"));

    EXPECT_FALSE(StartLog(badDir));
    EXPECT_FALSE(LogEnabled);
    EXPECT_FALSE(LogStreamOpen());
    EXPECT_EQ(LogDir(), QString());
    EXPECT_EQ(LogFile(), QString());
    ASSERT_FALSE(ui.logCheckBox.empty());
    EXPECT_FALSE(ui.logCheckBox.back());
    EXPECT_EQ(ui.panel(2), kOff);

    // The same when the file of a roll-over cannot be opened: the line is dropped.
    ui.clear();
    ASSERT_TRUE(StartLog(tmp.path()));
    const QString file = LogFile();
    GrowFile(file, kLogRollOverSize + 1);
    SetLogDir(badDir);
    SetClock(QStringLiteral("05.03.2024 14:05:10"));
    WriteLogLine(QStringLiteral("lost"), false);
    EXPECT_FALSE(LogEnabled);
    EXPECT_FALSE(LogStreamOpen());
    EXPECT_EQ(QFileInfo(file).size(), kLogRollOverSize + 1);
    ASSERT_FALSE(ui.logCheckBox.empty());
    EXPECT_FALSE(ui.logCheckBox.back());
    EXPECT_EQ(ui.panel(2), kOff);
}

TEST_F(ExchangeLogTest, OpenedWhileSwitchedOffShowsLogOff)
{
    SetLogDir(tmp.path());
    ASSERT_TRUE(OpenNewLogFile());
    EXPECT_TRUE(LogStreamOpen());
    EXPECT_EQ(ui.panel(2), kOff);
    WriteLogLine(QStringLiteral("x"), false);
    EXPECT_EQ(QFileInfo(LogFile()).size(), 0);
}

TEST_F(ExchangeLogTest, CloseTwiceIsHarmless)
{
    ASSERT_TRUE(StartLog(tmp.path()));
    CloseLogFile();
    CloseLogFile();
    EXPECT_FALSE(LogStreamOpen());
    EXPECT_EQ(ui.panel(2), kOff);
    // Logging still on but no file: the line is dropped, nothing breaks.
    WriteLogLine(QStringLiteral("x"), false);
    ASSERT_TRUE(OpenNewLogFile());
    WriteLogLine(QStringLiteral("y"), false);
    EXPECT_EQ(ReadAll(LogFile()), QByteArray("y\r\n"));
}

TEST_F(ExchangeLogTest, WritersAndSwitchingLeaveEveryLineWhole)
{
    SetLogDir(tmp.path());
    constexpr int kWriters = 2;
    constexpr int kSwitches = 500;
    constexpr int kMaxLines = 20000;
    constexpr int kTailLines = 20;

    auto lineText = [](int writer, int i) {
        return QStringLiteral("%1 >> Передача: поток %2 строка %3 ").arg(QString(40, QLatin1Char('x'))).arg(writer).arg(i);
    };
    std::atomic<bool> switchingDone{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; !switchingDone && i < kMaxLines; ++i)
                WriteLogLine(lineText(w, i), i % 2 == 0);
            while (!switchingDone)
                std::this_thread::yield();
            // Logging is on for good now: these lines must all arrive.
            for (int k = 0; k < kTailLines; ++k)
                WriteLogLine(lineText(w, kMaxLines + k), false);
        });
    }
    std::thread switcher([&] {
        for (int s = 0; s < kSwitches; ++s) {
            SetClock(QStringLiteral("05.03.2024 14:05:%1").arg(s % 3, 2, 10, QLatin1Char('0')));
            LogEnabled = true;
            OpenNewLogFile();
            LogEnabled = false;
            CloseLogFile();
        }
        LogEnabled = true;
        OpenNewLogFile();
        switchingDone = true;
    });
    switcher.join();
    for (auto& t : writers)
        t.join();
    LogEnabled = false;
    CloseLogFile();

    std::set<QString> written;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kMaxLines + kTailLines; ++i)
            written.insert(lineText(w, i));
    }
    std::set<QString> tail;
    for (int w = 0; w < kWriters; ++w) {
        for (int k = 0; k < kTailLines; ++k)
            tail.insert(lineText(w, kMaxLines + k));
    }
    const QStringList files = LogFilesIn(tmp.path());
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        QByteArray bytes = ReadAll(path(name));
        // Every line ends in CR LF, and no CR or LF stands anywhere else.
        ASSERT_TRUE(bytes.isEmpty() || bytes.endsWith("\r\n")) << name.toStdString();
        ASSERT_EQ(bytes.count('\r'), bytes.count("\r\n")) << name.toStdString();
        ASSERT_EQ(bytes.count('\n'), bytes.count("\r\n")) << name.toStdString();
        bytes.replace("\r\n", "\n");
        for (const QByteArray& line : bytes.split('\n')) {
            if (line.isEmpty())
                continue;
            const QString text = FromCp1251(line);
            ASSERT_EQ(written.count(text), 1u) << "broken line: " << text.toStdString();
            tail.erase(text);
        }
    }
    EXPECT_TRUE(tail.empty()) << tail.size() << " lines written after logging was on are missing";
}

}  // namespace
