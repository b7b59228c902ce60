#pragma once
// Stand-ins for the desktop's programs (xdg-open, a CHM viewer) on a PATH of their own.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// While it lives, PATH is one temporary folder; the programs put there record each argument
// list they get and exit with the status given.
class FakePrograms {
public:
    FakePrograms();
    ~FakePrograms();
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    // Puts `name` on the path: it exits with `status`, or, when `status` is negative, is
    // killed by signal -status.
    void add(const QString& name, int status);
    void remove(const QString& name);
    // The first argument of each run of `name` so far, in order.
    QStringList arguments(const QString& name) const;
    QString folder() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

// Keeps events flowing until every opener ShellOpen started has ended; false if one is left.
bool WaitForShellOpens();
