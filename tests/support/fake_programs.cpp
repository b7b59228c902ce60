/*
 * Replaces PATH with a private temporary folder for the object's life and fills it with small
 * shell scripts; each run appends its first argument to a sibling '.args' log, which arguments
 * reads back line by line. WaitForShellOpens polls until no opener started by ShellOpen is still
 * running.
 */
#include "support/fake_programs.h"

#include <QFile>

#include "platform/shellopen.h"
#include "support/test_app.h"

FakePrograms::FakePrograms() : oldPath_(qgetenv("PATH"))
{
    qputenv("PATH", QFile::encodeName(dir_.path()));
}

FakePrograms::~FakePrograms()
{
    qputenv("PATH", oldPath_);
}

void FakePrograms::add(const QString& name, int status)
{
    const QString path = dir_.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    const QByteArray log = QFile::encodeName(dir_.filePath(name + QStringLiteral(".args")));
    QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n";
    // For a negative status the script signals its own shell, e.g. -9 ends it with 'kill -9 $$';
    // otherwise it exits with the status, e.g. 'exit 2'.
    script += status < 0 ? "kill -" + QByteArray::number(-status) + " $$\n" : "exit " + QByteArray::number(status) + "\n";
    file.write(script);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void FakePrograms::remove(const QString& name)
{
    QFile::remove(dir_.filePath(name));
}

QStringList FakePrograms::arguments(const QString& name) const
{
    QFile file(dir_.filePath(name + QStringLiteral(".args")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

bool WaitForShellOpens()
{
    return WaitUntil([] { return ShellOpensRunning() == 0; });
}
