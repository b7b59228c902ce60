#pragma once
// One running copy per user: an exclusive flock on a lock file named after the program,
// held while the object lives. The kernel drops the lock when the process dies, so a
// crashed copy never blocks the next start.

#include <QString>

class SingleInstance {
public:
    explicit SingleInstance(const QString& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False only when another holder has the lock. A lock file that cannot be made at all
    // does not stop the program: it is reported on stderr and counts as acquired.
    bool acquired() const { return acquired_; }
    // The lock file used ("" when none could be opened).
    const QString& lockPath() const { return path_; }

private:
    int fd_ = -1;
    bool acquired_ = false;
    QString path_;
};
