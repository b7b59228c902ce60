#include "platform/shellopen.h"

#include <QProcess>
#include <QStandardPaths>

#include "platform/safeapplication.h"

namespace {

int g_running = 0;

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
    // No parent: a viewer the opener waits for is not killed with the window that asked.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    // What the opener or its program prints goes where ours goes; unread pipes could fill up.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    ++g_running;
    auto end = [process, report](bool opened) {
        --g_running;
        process->disconnect();
        process->deleteLater();
        report(opened);
    };
    QObject::connect(process, &QProcess::finished, process, [end](int code, QProcess::ExitStatus status) {
        end(status == QProcess::NormalExit && code == 0);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [end](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) end(false);
    });
    process->start();
}
