#pragma once
// The exchange log files: every byte sent to and received from the device, time-stamped,
// in code page 1251 with CR LF line ends. One mutex guards the stream, since the window
// thread and the polling thread both write, and the port dialog switches logging.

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

bool OpenNewLogFile();
void CloseLogFile();
bool CanAppendLogFile(const QString& path);
void FlushLogFile();
bool LogStreamOpen();

// Writes one line (and an empty line before it when `blankBefore`) when logging is on,
// after the roll-over test. The text is data, never a format.
void WriteLogLine(const QString& line, bool blankBefore);

// The date-and-time text of a new file's name ("dd.MM.yyyy hh mm ss"); tests install a clock.
void SetLogClock(QString (*now)());
