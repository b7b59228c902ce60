#pragma once
// The message table: every text the program shows about the device dialogue, the parameter
// catalogue lines and their help texts, as lines "id=text". Result ids of the command
// functions are ids of this table. Filled once at start-up, read-only afterwards, so lookups
// are safe from any thread; the reporting functions go through LinkUi.

#include <QString>
#include <QStringList>

#include "link/resultids.h"

extern QStringList MessageTable;

// Adds the table's lines, in their order, to `table`.
void FillMessageTable(QStringList& table);
// Fills `MessageTable` once when it is still empty (tests and tools; the main window fills it
// at its creation).
void EnsureMessageTable();

QString GetMessage(int id);      // "" when absent
QString GetMessageText(int id);  // the same lookup
QString GetPostModeName(int mode);  // "" for a mode outside 0 to 2

void ShowMessageBox(int id, const QString& insert);
void ShowStatusMessage(int id);
void ShowStatusText(const QString& text);
void ClearStatusText();
void ShowCalibStatusMessage(int id);
void ShowCalibStatusText(const QString& text);
void ClearCalibStatus();
// The calibration status line with `text` as it stands, without the time (the read progress).
void ShowCalibStatusUnstamped(const QString& text);

QString DoseErrorText(int code);
QString StopReasonText(int code);

// The clock of the status texts, "hh:mm:ss"; nullptr restores the wall clock. For tests.
void SetMessageClock(QString (*now)());
