#include "platform/shellopen.h"

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include "platform/safeapplication.h"

extern char** environ;

namespace {

int g_running = 0;

// Starts `program` with one argument: stdin from /dev/null, stdout and stderr ours, no other
// descriptor of ours (the port, the logs, the instance lock) handed on to what it starts.
// posix_spawn rather than QProcess: the latter's vfork-like start is what the thread
// sanitizer cannot follow.
pid_t Spawn(const QByteArray& program, const QByteArray& argument)
{
    QByteArray programArg = program;
    QByteArray argumentArg = argument;
    char* argv[] = {programArg.data(), argumentArg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Reaps `pid` once it has ended; false while it runs. `opened`: it exited with status 0 (a
// child someone else reaped is not taken for a failure).
bool Reaped(pid_t pid, bool* opened)
{
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    *opened = r < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return true;
}

} // namespace

int ShellOpensRunning() { return g_running; }

void ShellOpen(const QUrl& url, std::function<void(bool opened)> done)
{
    auto report = [done = std::move(done)](bool opened) {
        if (done) Guarded([&] { done(opened); });
    };
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty() || url.isEmpty()) {
        report(false);
        return;
    }
    const pid_t pid = Spawn(QFile::encodeName(opener),
                            url.isLocalFile() ? QFile::encodeName(url.toLocalFile()) : url.toEncoded());
    if (pid < 0) {
        report(false);
        return;
    }
    ++g_running;
    // xdg-open may wait for the program it starts: its end is watched without blocking, and
    // a watch still open when the program ends is left behind (nothing is killed).
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        auto* watch = new QSocketNotifier(pidfd, QSocketNotifier::Read);
        QObject::connect(watch, &QSocketNotifier::activated, watch, [watch, pid, pidfd, report] {
            bool opened = false;
            if (!Reaped(pid, &opened)) return;
            watch->setEnabled(false);
            watch->deleteLater();
            ::close(pidfd);
            --g_running;
            report(opened);
        });
        return;
    }
    // A kernel without process descriptors: look now and then.
    auto* poll = new QTimer;
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, pid, report] {
        bool opened = false;
        if (!Reaped(pid, &opened)) return;
        poll->stop();
        poll->deleteLater();
        --g_running;
        report(opened);
    });
    poll->start();
}
