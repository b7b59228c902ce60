#include "link/exchangelog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "link/linkui.h"
#include "platform/codepage.h"

std::atomic<bool> LogEnabled{false};

namespace {
// Status panel 2: messages 4 and 5 of the message table.
const QString kLogOnText = QStringLiteral("Лог ведется");
const QString kLogOffText = QStringLiteral("Лог не ведется");
constexpr int kLogPanel = 2;

const char kLineEnd[] = "\r\n";

QString SystemClock() { return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")); }
std::atomic<QString (*)()> g_clock{&SystemClock};
std::atomic<int (*)(int)> g_commit{&::fdatasync};

// Commits the lines of the log to the disk on a thread of its own. It owns duplicates of the
// log's descriptors: a roll-over closes the file's own descriptor, whose number the next
// opening of any file may take, so syncing that number could reach another file.
class LogWriter {
public:
    ~LogWriter() { stop(); }

    // Takes `fd` as the current file; the previous one is committed and closed. False when
    // no thread could be started (`fd` is then closed).
    bool attach(int fd)
    {
        std::lock_guard<std::mutex> lock(m_);
        failed_ = false;
        if (current_ >= 0)
            retired_.push_back(current_);
        current_ = fd;
        if (!running_) {
            try {
                thread_ = std::thread(&LogWriter::run, this);
            } catch (const std::system_error&) {
                ::close(fd);
                current_ = -1;
                return false;
            }
            running_ = true;
        }
        wake_.notify_one();
        return true;
    }

    void lineWritten()
    {
        std::lock_guard<std::mutex> lock(m_);
        ++written_;
        wake_.notify_one();
    }

    // Commits what is left, closes every descriptor and ends the thread.
    void stop()
    {
        std::unique_lock<std::mutex> lock(m_);
        if (!running_)
            return;
        if (current_ >= 0)
            retired_.push_back(current_);
        current_ = -1;
        stopping_ = true;
        wake_.notify_one();
        lock.unlock();
        thread_.join();
        lock.lock();
        running_ = false;
        stopping_ = false;
        failed_ = false;
        done_.notify_all();
    }

    void waitCommitted()
    {
        std::unique_lock<std::mutex> lock(m_);
        const uint64_t target = written_;
        done_.wait(lock, [&] { return committed_ >= target || !running_; });
    }

    // A commit of the current file failed: its lines may not be on the disk.
    bool failed()
    {
        std::lock_guard<std::mutex> lock(m_);
        return failed_;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || written_ != committed_ || !retired_.empty(); });
            if (stopping_ && written_ == committed_ && retired_.empty())
                break;
            std::vector<int> retired;
            retired.swap(retired_);
            const int fd = current_;
            const uint64_t target = written_;
            const bool dirty = target != committed_;
            lock.unlock();
            int (*commit)(int) = g_commit.load();
            for (const int r : retired) {
                commit(r);
                ::close(r);
            }
            // EINVAL: a file system without syncing; there is nothing more to be had.
            const bool bad = dirty && fd >= 0 && commit(fd) != 0 && errno != EINVAL;
            lock.lock();
            committed_ = target;
            if (bad && current_ == fd)
                failed_ = true;
            done_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::thread thread_;
    bool running_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    int current_ = -1;
    std::vector<int> retired_;
    uint64_t written_ = 0;    // lines handed to the system
    uint64_t committed_ = 0;  // of those, the lines known to be on the disk
};

// The log's state; everything but the writer's inside is guarded by `mutex`. Its end at
// program exit commits what is left.
struct LogState {
    ~LogState()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        writer.stop();
    }

    std::mutex mutex;
    int fd = -1;
    QString opened;     // the open file
    QByteArray path;    // the same, as the system names it
    dev_t device = 0;   // and its identity, to see it moved or deleted
    ino_t inode = 0;
    QString dir;
    QString file;
    LogWriter writer;
};

LogState g_log;

// Window effects are made only after the mutex is released: the window side may wait for the
// window thread, which may itself be waiting for the mutex to write a line.
struct UiEffects {
    bool panelSet = false;
    QString panelText;
    bool uncheckLogBox = false;

    void apply() const
    {
        if (uncheckLogBox)
            LinkUiSide().SetLogCheckBox(false);
        if (panelSet)
            LinkUiSide().SetStatusPanel(kLogPanel, panelText);
    }
};

void CloseFileLocked()
{
    if (g_log.fd >= 0) {
        ::close(g_log.fd);
        g_log.fd = -1;
    }
}

// The log stops as after a failed opening: folder and file forgotten, logging off.
void FailLocked(UiEffects& fx)
{
    CloseFileLocked();
    g_log.writer.stop();
    g_log.dir.clear();
    g_log.file.clear();
    LogEnabled = false;
    fx.uncheckLogBox = true;
    fx.panelSet = true;
    fx.panelText = kLogOffText;
}

bool CanAppendLocked(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return false;
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (folder != g_log.dir)
        return false;
    return info.size() < kLogReuseLimit;
}

// Opens the file for appending, with a duplicate of its descriptor for the writer; -1 on failure.
// Only a plain file will do (non-blocking, so that a pipe of that name cannot hold the caller).
int OpenFile(const QByteArray& path, struct stat& st)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (dup >= 0 && g_log.writer.attach(dup))
            return fd;
    }
    ::close(fd);
    return -1;
}

bool OpenLocked(UiEffects& fx)
{
    CloseFileLocked();
    // Without a folder there is nothing to open: never a file in the working directory.
    if (g_log.dir.isEmpty()) {
        FailLocked(fx);
        return false;
    }
    QString stamp = g_clock.load()();
    stamp.replace(QLatin1Char(':'), QLatin1Char(' '));
    if (!g_log.dir.endsWith(QLatin1Char('/')))
        g_log.dir += QLatin1Char('/');
    if (!CanAppendLocked(g_log.file))
        g_log.file = g_log.dir + QStringLiteral("vizi_log (") + stamp + QStringLiteral(").txt");
    // Binary: the line ends are written as CR LF by us, as on the other copies' files.
    const QByteArray path = QFile::encodeName(g_log.file);
    struct stat st {};
    const int fd = OpenFile(path, st);
    if (fd < 0) {
        FailLocked(fx);
        return false;
    }
    g_log.fd = fd;
    g_log.opened = g_log.file;
    g_log.path = path;
    g_log.device = st.st_dev;
    g_log.inode = st.st_ino;
    fx.panelSet = true;
    fx.panelText = LogEnabled ? kLogOnText : kLogOffText;
    return true;
}

// True when `file` lies directly in `dir` (with or without its trailing "/").
bool InFolder(const QString& file, const QString& dir)
{
    const qsizetype folderLength = file.lastIndexOf(QLatin1Char('/')) + 1;
    if (dir.endsWith(QLatin1Char('/')))
        return folderLength == dir.size() && file.startsWith(dir);
    return folderLength == dir.size() + 1 && file.startsWith(dir);
}

// The open file's state, and whether it still lies in the log folder: the folder may have
// been deleted or moved, or the operator chose another one. False in `ok` when the file
// cannot even be looked at.
bool FileInPlaceLocked(struct stat& st, bool& ok)
{
    ok = ::fstat(g_log.fd, &st) == 0;
    if (!ok)
        return false;
    if (g_log.file != g_log.opened || !InFolder(g_log.file, g_log.dir))
        return false;
    struct stat there {};
    return ::stat(g_log.path.constData(), &there) == 0 && there.st_dev == g_log.device &&
           there.st_ino == g_log.inode;
}

// One write of the whole line. What part of it went in is cut back out: a torn line would
// glue itself to the next one.
bool WriteWholeLocked(const QByteArray& bytes, off_t sizeBefore)
{
    const size_t count = static_cast<size_t>(bytes.size());
    ssize_t done;
    do {
        done = ::write(g_log.fd, bytes.constData(), count);
    } while (done < 0 && errno == EINTR);
    if (done == static_cast<ssize_t>(count))
        return true;
    if (::ftruncate(g_log.fd, sizeBefore) != 0) {
        // Nothing more can be done: the log stops with this file.
    }
    return false;
}
}  // namespace

QString LogDir()
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    return g_log.dir;
}

void SetLogDir(const QString& dir)
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    g_log.dir = dir;
}

QString LogFile()
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    return g_log.file;
}

void SetLogFile(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    g_log.file = path;
}

bool OpenNewLogFile()
{
    UiEffects fx;
    bool opened;
    {
        std::lock_guard<std::mutex> lock(g_log.mutex);
        opened = OpenLocked(fx);
    }
    fx.apply();
    return opened;
}

void CloseLogFile()
{
    {
        std::lock_guard<std::mutex> lock(g_log.mutex);
        CloseFileLocked();
        g_log.writer.stop();
    }
    LinkUiSide().SetStatusPanel(kLogPanel, kLogOffText);
}

bool CanAppendLogFile(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    return CanAppendLocked(path);
}

void FlushLogFile() { g_log.writer.waitCommitted(); }

bool LogStreamOpen()
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    return g_log.fd >= 0;
}

void WriteLogLine(const QString& line, bool blankBefore)
{
    if (!LogEnabled)
        return;
    QByteArray bytes;
    if (blankBefore)
        bytes += kLineEnd;
    bytes += ToCp1251(line);
    bytes += kLineEnd;

    UiEffects fx;
    {
        std::lock_guard<std::mutex> lock(g_log.mutex);
        // Logging may have been switched off, or its file closed, while this line waited.
        if (!LogEnabled || g_log.fd < 0)
            return;
        struct stat st {};
        bool ok = true;
        const bool inPlace = FileInPlaceLocked(st, ok);
        if (!ok || g_log.writer.failed()) {
            FailLocked(fx);
        } else {
            bool ready = true;
            if (!inPlace || st.st_size > kLogRollOverSize) {
                // A new file in the log folder; when there is none to be had, logging is off
                // now and the line is dropped.
                ready = OpenLocked(fx);
                if (ready && ::fstat(g_log.fd, &st) != 0) {
                    FailLocked(fx);
                    ready = false;
                }
            }
            if (ready) {
                if (WriteWholeLocked(bytes, st.st_size))
                    g_log.writer.lineWritten();
                else
                    FailLocked(fx);
            }
        }
    }
    fx.apply();
}

bool CheckLogFolder()
{
    UiEffects fx;
    bool exists;
    {
        std::lock_guard<std::mutex> lock(g_log.mutex);
        exists = !g_log.dir.isEmpty() && QFileInfo(g_log.dir).isDir();
        if (!exists && (g_log.fd >= 0 || LogEnabled))
            FailLocked(fx);
    }
    fx.apply();
    return exists;
}

void SetLogClock(QString (*now)())
{
    g_clock.store(now ? now : &SystemClock);
}

void SetLogCommit(int (*commit)(int fd))
{
    g_commit.store(commit ? commit : &::fdatasync);
}
