#pragma once
// The help file Help.chm beside the program: where it is, how it is opened, and what the status
// bar says when nothing could show it.

#include <functional>

#include <QString>
#include <QStringList>
#include <QUrl>

// Opens the help file with the desktop's opener, else (no opener, or it could not show the
// file) with the first of `viewers` found on the path. `done` gets false when nothing could be
// started (the status bar then says so).
void OpenHelpFile(const QUrl& url, std::function<void(bool opened)> done,
                  const QStringList& viewers = {QStringLiteral("xchm"), QStringLiteral("kchmviewer")});
// The status text when the help file at `path` could not be shown.
QString HelpOpenFailedText(const QString& path);

// Help.chm beside the program.
QString HelpFilePath();
