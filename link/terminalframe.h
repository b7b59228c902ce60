#pragma once
// The raw frames of the terminal and the heading lines of commands in its memo; free of any
// window, so the command functions and tests use them directly.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QString>
#include <QStringList>

// The three memo lines that head a command: an empty line, the date and time, `text`.
void AddTerminalLine(const QString& text);

constexpr int kTerminalMaxPayload = 200;
constexpr int kTerminalMemoMaxLines = 20000;  // the log files keep every line

enum class TerminalEntry { Ok, Empty, Error };

// The payload bytes of an entry: hexadecimal numbers of one or two digits separated by blanks
// or commas. Error for a longer token, one that is no hexadecimal number, or more than 200.
TerminalEntry ParseTerminalEntry(const QString& entry, std::vector<uint8_t>& payload);
// The frame around `payload` (1 to 200 bytes) in `out`: with `post` 1 to 255 its address
// bytes come after DEL, with `post` 0 the group byte 0x02 and the payload. Returns the length,
// 0 when it does not fit `capacity`.
size_t BuildTerminalFrame(const std::vector<uint8_t>& payload, int post, uint8_t* out, size_t capacity);

// The send of the terminal: validates the address text (even when it is not used), builds the
// frame, and under PortBusy sends it and shows whatever the device answers. True when the
// whole frame was written. A line found gone while the answer was awaited is told with message
// 23, as a frame that did not go out whole is.
bool SendTerminalEntry(const QString& entry, bool withAddress, const QString& addressText);

// Whether the entry line lets a typed character in (hexadecimal digits, blank, comma).
bool TerminalCharAllowed(QChar c);

// Saves memo lines as a text file in code page 1251 with CR LF after every line; false on any
// failure, with the file left as it was.
bool SaveTerminalText(const QString& path, const QStringList& lines);

