#pragma once
// Opening a folder, a document or a link with the desktop's opener, xdg-open.

#include <functional>

#include <QUrl>

// Starts xdg-open for `url` as a process of its own and reads its exit status (a desktop
// service that only starts it reports success even when xdg-open finds no handler and exits
// with 3). `done` runs on the window thread: true once xdg-open has ended with status 0;
// false when there is no xdg-open on the path, it cannot start, or it ends otherwise. xdg-open
// may wait for the program it hands the url to, so `done` may come late; an opener still
// running when the program ends is left running.
void ShellOpen(const QUrl& url, std::function<void(bool opened)> done);

// How a window opens a url; ShellOpen unless a test puts its own in.
using UrlOpener = std::function<void(const QUrl& url, std::function<void(bool opened)> done)>;

// Openers started and not yet ended (tests wait for them).
int ShellOpensRunning();
