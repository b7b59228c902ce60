/*
 * Tests the exchange log, which writes text lines to a file in a log folder, names the file from a
 * clock, continues or rolls over files by size, and switches itself off when it cannot write. The
 * log's state is global, so the fixture clears it in both SetUp and TearDown. It also routes the
 * log's clock through FakeClock and its window through a RecordingUi, whose check box history and
 * panel 2 text show whether logging is on. RecordingCommit replaces the log's commit call to
 * record which file each commit reached, on which thread and at what size, and can hold or fail
 * commits. FileSizeLimit makes writes fail partway so that a cut-short line can be tested.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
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
#include "support/file_bytes.h"
#include "support/recording_ui.h"

namespace {

// Panel 2 texts: kOn is expected while a log file is open with logging enabled, kOff in every
// other state.
const QString kOn = QStringLiteral("Лог ведется");
const QString kOff = QStringLiteral("Лог не ведется");

// Guarded because in WritersAndSwitchingLeaveEveryLineWhole the switcher thread sets the clock
// while writer threads may make the log read it.
std::mutex g_clockMutex;
QString g_clockText;

// Installed with SetLogClock as the log's time source. "05.03.2024 14:05:09" becomes the file name
// "vizi_log (05.03.2024 14 05 09).txt", with the colons turned into spaces.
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

// Creates or truncates the file, then resizes it, so it is zero-filled to `size`. A failed ASSERT
// here returns only from this helper, not from the calling test.
void MakeFile(const QString& path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_TRUE(f.resize(size));
}

// Changes the size of a file the log already has open, behind the log's back, so that its next
// write sees a file past kLogRollOverSize.
void GrowFile(const QString& path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.resize(size)) << path.toStdString();
}

QStringList LogFilesIn(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("vizi_log (*).txt")}, QDir::Files, QDir::Name);
}

// The log files left in the working directory, where a log without a folder would land.
QStringList StrayLogFiles() { return LogFilesIn(QDir::currentPath()); }

// A commit seam that records which file each commit reaches (and its size then), on which
// thread, and can be held until the test lets it go.
struct CommitRecord {
    // Taken from fstat on the descriptor the log handed in, so it names the file the commit
    // actually reached, whatever path the log now shows.
    ino_t inode;
    off_t size;
    std::thread::id thread;
};
// Both the writer's commits and the test's waits are signalled through g_commitChanged.
std::mutex g_commitMutex;
std::condition_variable g_commitChanged;
std::vector<CommitRecord> g_commits;
// While true, each commit blocks after recording itself until ReleaseCommits, for at most 10
// seconds.
bool g_commitHeld = false;
// Makes each commit report EIO instead of syncing.
bool g_commitFails = false;
// Read by the death test, which matches these stderr lines in the child process.
bool g_commitPrints = false;

// Records the commit, wakes waiters, and waits while commits are held. It then returns -1 with
// errno set when failing is asked for; otherwise it returns the result of fdatasync.
int RecordingCommit(int fd)
{
    // The file is stat'ed before the lock is taken, so the recorded size is the size at the moment
    // the commit was reached.
    struct stat st {};
    ::fstat(fd, &st);
    std::unique_lock<std::mutex> lock(g_commitMutex);
    // The record and notify come before the hold, so WaitForCommits sees a commit that is still
    // held.
    g_commits.push_back({st.st_ino, st.st_size, std::this_thread::get_id()});
    if (g_commitPrints)
        std::fprintf(stderr, "committed %lld\n", static_cast<long long>(st.st_size));
    g_commitChanged.notify_all();
    // Bounded, so that a writer that commits on the caller's thread fails the test, not hangs it.
    g_commitChanged.wait_for(lock, std::chrono::seconds(10), [] { return !g_commitHeld; });
    // The flag is read after the hold, so a test may change it while a commit waits.
    if (g_commitFails) {
        errno = EIO;
        return -1;
    }
    return ::fdatasync(fd);
}

// Called before logging starts so that the first commit already sees the wanted hold and fail
// settings.
void ResetCommits(bool held, bool fails)
{
    std::lock_guard<std::mutex> lock(g_commitMutex);
    g_commits.clear();
    g_commitHeld = held;
    g_commitFails = fails;
}

// TearDown calls this first so that no commit stays blocked waiting on a finished test.
void ReleaseCommits()
{
    std::lock_guard<std::mutex> lock(g_commitMutex);
    g_commitHeld = false;
    g_commitChanged.notify_all();
}

// Returns false when fewer than `count` commits arrive within 10 seconds, so callers can ASSERT
// instead of hanging.
bool WaitForCommits(size_t count)
{
    std::unique_lock<std::mutex> lock(g_commitMutex);
    return g_commitChanged.wait_for(lock, std::chrono::seconds(10), [&] { return g_commits.size() >= count; });
}

// Returns a copy taken under the lock, so the test can iterate while the writer thread may still
// append.
std::vector<CommitRecord> Commits()
{
    std::lock_guard<std::mutex> lock(g_commitMutex);
    return g_commits;
}

// Returns 0 when the path cannot be stat'ed, a value that then matches no recorded commit unless
// one recorded 0 too.
ino_t InodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A soft limit on the size of every file the process writes, with SIGXFSZ ignored, so that a
// write past it is refused or cut short instead of ending the process.
class FileSizeLimit {
public:
    // Saves the limits and the old SIGXFSZ handler, ignores the signal, and lowers only the soft
    // limit. ok_ records whether setrlimit accepted it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit is restored before the handler, so SIGXFSZ stays ignored for as long as the low
    // limit is in force.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};

class ExchangeLogTest : public ::testing::Test {
protected:
    // The log is global, so this undoes whatever a previous test left behind. It pins the clock so
    // file names are known, and clears the UI record last so the resets here do not count.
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
    // The seams are set back to nullptr so that later suites, such as the exit test, start from
    // the log's own clock, commit and UI.
    void TearDown() override
    {
        ReleaseCommits();
        LogEnabled = false;
        CloseLogFile();
        SetLogDir(QString());
        SetLogFile(QString());
        SetLogClock(nullptr);
        SetLogCommit(nullptr);
        SetLinkUi(nullptr);
    }
    // Logging is off in every way the log can show it.
    void ExpectStopped(const char* why)
    {
        // Covers every sign of a stop: the flag, the stream, the cleared folder and file, an
        // unchecked box and the panel text.
        EXPECT_FALSE(LogEnabled) << why;
        EXPECT_FALSE(LogStreamOpen()) << why;
        EXPECT_EQ(LogDir(), QString()) << why;
        EXPECT_EQ(LogFile(), QString()) << why;
        // ASSERT rather than EXPECT, because back() on an empty vector is undefined.
        ASSERT_FALSE(ui.logCheckBox.empty()) << why;
        EXPECT_FALSE(ui.logCheckBox.back()) << why;
        EXPECT_EQ(ui.panel(2), kOff) << why;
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
    // The stored folder gains a trailing slash.
    EXPECT_EQ(LogDir(), tmp.path() + QLatin1Char('/'));
    const QString file = path(QStringLiteral("vizi_log (05.03.2024 14 05 09).txt"));
    EXPECT_EQ(LogFile(), file);
    EXPECT_EQ(ui.panel(2), kOn);

    // The second argument puts an empty line (CR LF) before the text; the first expected line
    // shows it.
    WriteLogLine(QStringLiteral("14:05:09:007>> Передача: 7F 02 21 5E 31 4E 03 03 53 "), true);
    WriteLogLine(QStringLiteral("14:05:09:457>> Прием: 06 "), false);
    // A format directive in the text is written as it stands.
    WriteLogLine(QStringLiteral("14:05:10:000>> Прием: %s%n "), false);

    // Each line is stored in the single-byte code page given by ToCp1251 and ends in CR LF.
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
    // A size of -1 makes a folder at the stored path; -2 makes nothing there at all.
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
        // Only the "other" case puts the stored file outside the log folder; every other case puts
        // it in the folder that StartLog gets.
        const QString stored = (std::string(c.storedFolder) == "other" ? storedDir : logDir) +
                               QStringLiteral("/vizi_log (01.01.2024 00 00 00).txt");
        if (c.size == -1)
            ASSERT_TRUE(QDir().mkpath(stored));
        else if (c.size >= 0)
            MakeFile(stored, c.size);

        LogEnabled = false;
        CloseLogFile();
        // The stored name is set before logging starts, as a name remembered from an earlier run
        // would be.
        SetLogFile(stored);
        ASSERT_TRUE(StartLog(logDir)) << c.name;
        const QString line = QStringLiteral("line");
        WriteLogLine(line, false);

        // This is the name a new file gets from the fixture's clock.
        const QString fresh = logDir + QStringLiteral("/vizi_log (05.03.2024 14 05 09).txt");
        if (c.continued) {
            EXPECT_EQ(LogFile(), stored) << c.name;
            // "line" plus CR LF adds 6 bytes to the continued file, so kLogReuseLimit - 1 becomes
            // kLogReuseLimit + 5.
            EXPECT_EQ(QFileInfo(stored).size(), c.size + 6) << c.name;
            EXPECT_FALSE(QFileInfo::exists(fresh)) << c.name;
        } else {
            EXPECT_EQ(LogFile(), fresh) << c.name;
            EXPECT_EQ(ReadAll(fresh), QByteArray("line\r\n")) << c.name;
            // A stored file that is not continued is left at its size.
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
    // The line "a" is overwritten with zeros up to the limit, which is why "b" then follows a zero
    // byte.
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
    // Only "b\r\n" was added to the first file; "c" and its leading CR LF went to the second.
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
    // Opening fails because a folder cannot exist under a regular file, whatever the permissions.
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
    // Changing the folder does not close the open file; it only changes where a roll-over will go.
    SetLogDir(badDir);
    SetClock(QStringLiteral("05.03.2024 14:05:10"));
    WriteLogLine(QStringLiteral("lost"), false);
    EXPECT_FALSE(LogEnabled);
    EXPECT_FALSE(LogStreamOpen());
    // The dropped line reaches neither the old file nor a new one.
    EXPECT_EQ(QFileInfo(file).size(), kLogRollOverSize + 1);
    ASSERT_FALSE(ui.logCheckBox.empty());
    EXPECT_FALSE(ui.logCheckBox.back());
    EXPECT_EQ(ui.panel(2), kOff);
}

TEST_F(ExchangeLogTest, OpenedWhileSwitchedOffShowsLogOff)
{
    // The file opens with logging disabled; the panel shows off, and lines are discarded.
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
    // The clock has not moved, so the reopen reaches the same file, still empty because "x" was
    // dropped.
    ASSERT_TRUE(OpenNewLogFile());
    WriteLogLine(QStringLiteral("y"), false);
    EXPECT_EQ(ReadAll(LogFile()), QByteArray("y\r\n"));
}

TEST_F(ExchangeLogTest, WritersAndSwitchingLeaveEveryLineWhole)
{
    SetLogDir(tmp.path());
    // Two writers race a switcher that opens and closes files 500 times; each file must then hold
    // only whole lines.
    constexpr int kWriters = 2;
    constexpr int kSwitches = 500;
    constexpr int kMaxLines = 20000;
    constexpr int kTailLines = 20;

    auto lineText = [](int writer, int i) {
        // Each line is unique to its writer and index, so any fragment or mixture of two lines
        // fails the set lookup below.
        return QStringLiteral("%1 >> Передача: поток %2 строка %3 ").arg(QString(40, QLatin1Char('x'))).arg(writer).arg(i);
    };
    std::atomic<bool> switchingDone{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // A writer stops early once switching is done, so the run does not wait for all 20000
            // lines.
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
            // s % 3 padded to two digits gives the seconds "00", "01" and "02", so the same three
            // names are reopened and appended to again and again.
            SetClock(QStringLiteral("05.03.2024 14:05:%1").arg(s % 3, 2, 10, QLatin1Char('0')));
            LogEnabled = true;
            OpenNewLogFile();
            LogEnabled = false;
            CloseLogFile();
        }
        // Logging is left on with a file open before switchingDone is set, so every tail line has
        // somewhere to go.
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
            // A count of 1 means the text is exactly one of the lines written; a cut or
            // interleaved line is not in the set.
            ASSERT_EQ(written.count(text), 1u) << "broken line: " << text.toStdString();
            tail.erase(text);
        }
    }
    // Tail lines may land in any file; the set is only emptied once each has been seen.
    EXPECT_TRUE(tail.empty()) << tail.size() << " lines written after logging was on are missing";
}

TEST_F(ExchangeLogTest, LineThatDoesNotFitIsCutBackAndStopsTheLog)
{
    struct Case {
        const char* name;
        // A limit of 200 bytes holds 4 lines of 45 (180 bytes, with 20 left for a partial fifth)
        // or exactly 4 lines of 50 (200 bytes, fifth refused).
        int lineLength;  // with its CR LF; the file may hold 200 bytes
    };
    const Case cases[] = {
        {"the fifth line cut short", 45},
        {"the fifth line refused at the limit", 50},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = path(QStringLiteral("limit%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(dir));
        LogEnabled = false;
        CloseLogFile();
        SetLogFile(QString());
        ui.clear();
        ASSERT_TRUE(StartLog(dir));
        const QString file = LogFile();
        // Two characters are left for CR LF, so each written line is exactly lineLength bytes.
        const QString text(c.lineLength - 2, QLatin1Char('x'));
        {
            // The scope ends before the file is read, so the restored limit does not affect
            // ReadAll.
            FileSizeLimit limit(200);
            ASSERT_TRUE(limit.ok());
            for (int i = 0; i < 6; ++i)
                WriteLogLine(text, false);
        }
        QByteArray whole;
        // 200 / 45 and 200 / 50 both give 4, so in both cases the expected file is four whole
        // lines and the partial fifth must have been removed.
        for (int i = 0; i < 200 / c.lineLength; ++i)
            whole += ToCp1251(text) + "\r\n";
        EXPECT_EQ(ReadAll(file), whole);
        ExpectStopped(c.name);

        // Stopped, it writes nothing more, and starts nothing.
        WriteLogLine(text, false);
        EXPECT_EQ(ReadAll(file), whole);
        // Stopping started no new file in the folder.
        EXPECT_EQ(LogFilesIn(dir).size(), 1);
    }
}

TEST_F(ExchangeLogTest, FailedCommitStopsTheLog)
{
    SetLogCommit(&RecordingCommit);
    // Commits are not held but always fail, so the first commit made stops the log.
    ResetCommits(false, true);
    ASSERT_TRUE(StartLog(tmp.path()));
    const QString file = LogFile();
    WriteLogLine(QStringLiteral("a"), false);
    // The test expects the failed commit from this flush to have stopped the log before "b" is
    // written.
    FlushLogFile();
    WriteLogLine(QStringLiteral("b"), false);
    EXPECT_EQ(ReadAll(file), QByteArray("a\r\n"));
    ExpectStopped("commit failed");
}

TEST_F(ExchangeLogTest, CommitsRunOnTheWriterThroughItsOwnDescriptors)
{
    SetLogCommit(&RecordingCommit);
    // Commits are held, so the first one blocks the log's committing thread until ReleaseCommits.
    ResetCommits(true, false);
    SetClock(QStringLiteral("05.03.2024 10:00:00"));
    ASSERT_TRUE(StartLog(tmp.path()));
    const QString first = LogFile();
    WriteLogLine(QStringLiteral("one"), false);
    // The test continues only once that commit has been reached and is blocked.
    ASSERT_TRUE(WaitForCommits(1));

    // The writer is held inside its commit, and lines still reach the file at once.
    for (int i = 0; i < 20; ++i)
        WriteLogLine(QStringLiteral("line %1").arg(i), i % 5 == 0);
    // The writer is still held, so no second commit has started.
    EXPECT_EQ(Commits().size(), 1u);
    // "one", the 20 numbered lines, and 4 empty lines before i = 0, 5, 10 and 15 give 25 CR LF.
    EXPECT_EQ(ReadAll(first).count("\r\n"), 25);

    // A roll-over closes the first file's own descriptor; another file takes its number.
    GrowFile(first, kLogRollOverSize + 1);
    SetClock(QStringLiteral("05.03.2024 10:00:01"));
    WriteLogLine(QStringLiteral("two"), true);
    const QString second = LogFile();
    ASSERT_NE(second, first);
    // Opened right after the roll-over closed the first file, so it can take the freed descriptor
    // number. A commit that used a bare number would then record this file's inode.
    const int other = ::open(QFile::encodeName(path(QStringLiteral("other.txt"))).constData(),
                             O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(other, 0);
    // Gives other.txt content of its own, so a commit that reached it is not confused with an
    // empty log file.
    ASSERT_EQ(::write(other, "x", 1), 1);
    for (int i = 0; i < 20; ++i)
        WriteLogLine(QStringLiteral("more %1").arg(i), false);

    ReleaseCommits();
    CloseLogFile();
    ::close(other);

    // Every commit reached a log file, on the writer's thread; the close committed both files
    // as they ended.
    const ino_t firstInode = InodeOf(first);
    const ino_t secondInode = InodeOf(second);
    std::map<ino_t, off_t> lastSize;
    for (const CommitRecord& c : Commits()) {
        EXPECT_TRUE(c.inode == firstInode || c.inode == secondInode) << "a commit reached another file";
        EXPECT_NE(c.thread, std::this_thread::get_id());
        // Records arrive in order, so the map keeps each file's last committed size.
        lastSize[c.inode] = c.size;
    }
    // The last commit of each file saw its final size, so nothing written was left uncommitted.
    EXPECT_EQ(lastSize[firstInode], QFileInfo(first).size());
    EXPECT_EQ(lastSize[secondInode], QFileInfo(second).size());
    EXPECT_TRUE(ReadAll(second).startsWith("\r\ntwo\r\nmore 0\r\n"));
    // The empty line and "two" give 2 CR LF, and the 20 "more" lines give 20 more.
    EXPECT_EQ(ReadAll(second).count("\r\n"), 22);
}

TEST(ExchangeLogExit, WhatIsLeftIsCommittedAtExit)
{
    // The threadsafe style runs the child from a fresh process, so it does not inherit the
    // parent's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // "one\r\n" is 5 bytes and "two\r\n" brings the file to 10. The second printed size shows that
    // exit committed the line written while the first commit was held.
    EXPECT_EXIT(
        {
            SetLogCommit(&RecordingCommit);
            ResetCommits(true, false);
            g_commitPrints = true;
            SetLogDir(dir.path());
            LogEnabled = true;
            OpenNewLogFile();
            WriteLogLine(QStringLiteral("one"), false);
            WaitForCommits(1);
            // Written while the first commit runs, and the program ends at once.
            WriteLogLine(QStringLiteral("two"), false);
            ReleaseCommits();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "committed 5\ncommitted 10\n");
}

TEST_F(ExchangeLogTest, FileNoLongerInTheLogFolderIsNeverWritten)
{
    struct Case {
        const char* name;
        // Done to the log folder `dir` (holding `file`) while logging; `other` is a free path.
        std::function<void(const QString& dir, const QString& file, const QString& other)> change;
        // If false, the log must stop and its folder must be gone.
        bool continues;   // logging goes on, in a new file in the log folder
        bool oldKept;     // the old file stays where it was, untouched
    };
    const Case cases[] = {
        {"folder deleted", [](const QString& dir, const QString&, const QString&) { QDir(dir).removeRecursively(); },
         false, false},
        {"folder moved", [](const QString& dir, const QString&, const QString& other) { QDir().rename(dir, other); },
         false, false},
        {"folder moved and made anew",
         [](const QString& dir, const QString&, const QString& other) {
             QDir().rename(dir, other);
             QDir().mkpath(dir);
         },
         true, false},
        {"file deleted", [](const QString&, const QString& file, const QString&) { QFile::remove(file); }, true,
         false},
        {"another folder chosen, the file keeping its name",
         [](const QString&, const QString& file, const QString& other) {
             QDir().mkpath(other);
             SetLogDir(other);
             SetLogFile(other + QLatin1Char('/') + QFileInfo(file).fileName());
         },
         true, true},
        {"another folder chosen, the file as it was",
         [](const QString&, const QString&, const QString& other) {
             QDir().mkpath(other);
             SetLogDir(other + QLatin1Char('/'));
         },
         true, true},
    };
    // Log files already in the working directory are noted, so only new strays count.
    const QStringList strays = StrayLogFiles();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log folder and `other` are siblings under caseN, so moving one onto the other stays
        // inside the temporary folder.
        const QString dir = path(QStringLiteral("case%1/logs").arg(n));
        const QString other = path(QStringLiteral("case%1/other").arg(n++));
        ASSERT_TRUE(QDir().mkpath(dir));
        LogEnabled = false;
        CloseLogFile();
        SetLogFile(QString());
        ui.clear();
        SetClock(QStringLiteral("05.03.2024 10:00:00"));
        ASSERT_TRUE(StartLog(dir));
        const QString file = LogFile();
        WriteLogLine(QStringLiteral("before"), false);

        c.change(dir, file, other);
        // The clock moves on, so a new file gets a name different from the old one.
        SetClock(QStringLiteral("05.03.2024 10:00:01"));
        WriteLogLine(QStringLiteral("after"), false);

        if (c.continues) {
            EXPECT_TRUE(LogEnabled);
            EXPECT_TRUE(LogStreamOpen());
            const QString now = LogFile();
            EXPECT_TRUE(now.startsWith(LogDir()));
            // Both the text and the absolute path are compared, so a new file in the old folder
            // fails even when the log folder has a trailing slash.
            EXPECT_EQ(QFileInfo(now).absolutePath(), QDir(LogDir()).absolutePath());
            EXPECT_EQ(ReadAll(now), QByteArray("after\r\n"));
            EXPECT_EQ(ui.panel(2), kOn);
        } else {
            ExpectStopped(c.name);
            EXPECT_FALSE(QFileInfo::exists(dir));
        }
        if (c.oldKept) {
            EXPECT_EQ(ReadAll(file), QByteArray("before\r\n"));
        }
        // Nothing went to the moved file either.
        const QString moved = other + QLatin1Char('/') + QFileInfo(file).fileName();
        // Only the move cases leave a file at `moved`, and it must still hold only "before".
        if (!c.oldKept && QFileInfo::exists(moved)) {
            EXPECT_EQ(ReadAll(moved), QByteArray("before\r\n"));
        }
        // No log fell back to the working directory.
        EXPECT_EQ(StrayLogFiles(), strays);
    }
}

TEST_F(ExchangeLogTest, WithoutItsFolderALogStopsAndNoneStarts)
{
    const QStringList strays = StrayLogFiles();
    // No folder: nothing is opened, in the working directory least of all.
    LogEnabled = true;
    // SetUp cleared the folder, so the open fails and switches logging off.
    EXPECT_FALSE(OpenNewLogFile());
    EXPECT_FALSE(LogEnabled);
    EXPECT_FALSE(LogStreamOpen());
    EXPECT_EQ(ui.panel(2), kOff);

    // A folder that is there keeps its log; one that is gone stops it at the check.
    const QString dir = path(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(dir));
    ui.clear();
    ASSERT_TRUE(StartLog(dir));
    // CheckLogFolder returns true and changes nothing while the folder exists.
    EXPECT_TRUE(CheckLogFolder());
    EXPECT_TRUE(LogEnabled);
    EXPECT_TRUE(LogStreamOpen());
    ASSERT_TRUE(QDir(dir).removeRecursively());
    // After the folder is removed, the check returns false and stops the log in every way
    // ExpectStopped covers.
    EXPECT_FALSE(CheckLogFolder());
    ExpectStopped("folder gone");

    // Switched on again, it still has no folder to go to.
    LogEnabled = true;
    // The stop cleared the log folder, so enabling again still cannot open anything.
    EXPECT_FALSE(OpenNewLogFile());
    EXPECT_FALSE(LogEnabled);
    EXPECT_EQ(StrayLogFiles(), strays);
}

}  // namespace
