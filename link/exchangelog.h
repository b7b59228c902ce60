#pragma once
// The exchange log files: every byte sent to and received from the device, time-stamped,
// in code page 1251 with CR LF line ends. One mutex guards the file, since the window
// thread and the polling thread both write, and the port dialog switches logging.
//
// Each line is one write() to the file, so the system has it at once (nothing is lost if the
// program dies) and a line is in the file whole or not at all. Committing it to the disk is
// the work of a background writer, so no caller waits for the disk.

#include <atomic>
#include <cstdint>

#include <QString>

constexpr qint64 kLogReuseLimit = 1024536;   // a stored file is continued only below this size
constexpr qint64 kLogRollOverSize = 0xFFFFF;  // a new file is started once a file is past this

extern std::atomic<bool> LogEnabled;

// The log folder (with a trailing "/" once a file was opened) and the current log file.
QString LogDir();
void SetLogDir(const QString& dir);
QString LogFile();
void SetLogFile(const QString& path);

// Opens a file in the log folder; without a folder nothing is opened. A failure switches
// logging off: folder and file forgotten, panel 2 "Лог не ведется", the dialog's box unchecked.
bool OpenNewLogFile();
// Closes the file; the background writer commits what is left and ends before this returns.
void CloseLogFile();
bool CanAppendLogFile(const QString& path);
// Returns once every line written so far is committed to the disk.
void FlushLogFile();
bool LogStreamOpen();

// Writes one line (and an empty line before it when `blankBefore`) when logging is on,
// after the roll-over test. The text is data, never a format. A line that cannot be written
// whole is cut back out of the file and stops the log as a failed opening does; so does a
// file that no longer lies in the log folder when no new one can be started there.
void WriteLogLine(const QString& line, bool blankBefore);

// When a log runs but its folder is gone, stops it as a failed opening does. True when the
// log folder exists.
bool CheckLogFolder();

// The date-and-time text of a new file's name ("dd.MM.yyyy hh mm ss"); tests install a clock.
void SetLogClock(QString (*now)());
// The background writer's commit of a descriptor (fdatasync); tests install their own.
void SetLogCommit(int (*commit)(int fd));
