/*
 * Opens Help.chm from the program's directory: ShellOpen's callback learns whether the desktop
 * showed the URL and, if not, tries each named CHM viewer in order before reporting to done.
 * HelpOpenFailedText blames a missing file first, else a missing viewer.
 */
#include "workbench/helpfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "platform/shellopen.h"

void OpenHelpFile(const QUrl& url, std::function<void(bool opened)> done, const QStringList& viewers)
{
    ShellOpen(url, [url, done = std::move(done), viewers](bool opened) {
        // A bare X session has no desktop opener, or one without a handler for the file:
        // start a CHM viewer ourselves.
        const QString path = url.toLocalFile();
        // Viewers get only an existing local file; a non-file URL gives an empty path.
        if (!opened && !path.isEmpty() && QFileInfo(path).isFile()) {
            for (const QString& viewer : viewers) {
                const QString exe = QStandardPaths::findExecutable(viewer);
                // The first viewer found on the path that starts ends the search.
                if (!exe.isEmpty() && QProcess::startDetached(exe, {path})) {
                    opened = true;
                    break;
                }
            }
        }
        if (done) done(opened);
    });
}

QString HelpOpenFailedText(const QString& path)
{
    if (!QFileInfo(path).isFile()) return QStringLiteral("Не найден файл справки %1").arg(path);
    return QStringLiteral("Не найдена программа для просмотра справки %1").arg(path);
}

QString HelpFilePath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Help.chm"));
}
