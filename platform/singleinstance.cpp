#include "platform/singleinstance.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace {

// The name is the window caption: keep it as it is but for the path separator.
QString FileName(const QString& name, bool perUser)
{
    QString base = name;
    base.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (base.isEmpty()) base = QStringLiteral("instance");
    // The temporary folder is shared by every user: the user id keeps the lock per user.
    if (perUser) base += QStringLiteral("-%1").arg(static_cast<qulonglong>(getuid()));
    return base + QStringLiteral(".lock");
}

// The temporary folder is open to every user: a link planted there is not followed, and a
// file someone else made (and might hold locked) is not taken for ours.
int OpenLock(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

} // namespace

SingleInstance::SingleInstance(const QString& name)
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty() && QDir(runtimeDir).exists()) {
        path_ = QDir(runtimeDir).filePath(FileName(name, false));
        fd_ = OpenLock(path_);
    }
    if (fd_ < 0) {
        path_ = QDir(QDir::tempPath()).filePath(FileName(name, true));
        fd_ = OpenLock(path_);
    }
    if (fd_ < 0) {
        std::fprintf(stderr, "Cannot create the lock file %s: %s\n", path_.toUtf8().constData(), std::strerror(errno));
        path_.clear();
        acquired_ = true;
        return;
    }
    // flock locks belong to the open file description, so a second open of the same file
    // conflicts even inside one process.
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        acquired_ = true;
    } else if (errno == EWOULDBLOCK) {
        acquired_ = false;
    } else {
        std::fprintf(stderr, "Cannot lock %s: %s\n", path_.toUtf8().constData(), std::strerror(errno));
        acquired_ = true;
    }
}

SingleInstance::~SingleInstance()
{
    if (fd_ >= 0) ::close(fd_);  // releases the lock
}
