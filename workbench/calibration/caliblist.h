#pragma once
// The calibration window's short parameter list (the calibration coefficient, the calibration
// counter, the software-update counter and the extended discreteness of the flow sensor), its
// reading from the device and the marks of the parameters the device reports as supported.
// Free of any window: the window mirrors the model onto its list view.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "link/commands.h"
#include "workbench/params/paramtable.h"

// The codes the device reports as supported, one bit per code 0 to 65535; all zero at start.
// Filled when the address toggle is released and before a three-stage write.
extern uint8_t CalibParamBitmap[kSupportedBitmapSize];

// The rows of the list from the catalogue entries 526, 527, 528 and 581, in that order, with
// the catalogue's fields as it writes them (a "." stays a "."). An entry the message table
// lacks is left out.
std::vector<ParamRow> CalibListRows();

// The list's columns: "№", "Код", "Параметр" and "Значение", the value read.
const ParamColumns& CalibListColumns();
inline constexpr int kCalibColValue = ParamTableModel::kColName + 1;

// The value cell of every row after the supported-parameter request: "" for a code whose bit
// is set, "---" for any other. Then the status line: message 100 when the bitmap is all zero,
// else cleared.
void MarkSupportedRows(ParamTableModel& list, const uint8_t* bitmap);

// The supported-parameter request of the address toggle, with the line held by the caller:
// CalibParamBitmap cleared, then filled from the device's lists. False when the line was found
// gone (message 23 in the status line; the rows then keep their marks), else the rows are to be
// marked (MarkSupportedRows).
bool ReadCalibSupport(int addr);

// "Считать все": the device's protocol learned first (false when it could not tell: nothing
// else was asked; a line found gone is told with message 23 in the status line), then each row
// in order with its progress in the status line ("Чтение параметров... 25%", without a time
// stamp), and message 46 when at least one row was read, else 41. `values` gets one text per
// row, "---" for a row that was not read. The question and each row are one exchange each, run
// through `run` (empty: in place, holding the line for it); the window's events come between
// them with the line let go. False as well when `run` could not run one, and when the line is
// lost (LineLossWatch): the run ends at once with message 23, `values` holding only the rows
// read before (the others keep what they show).
bool ReadCalibRows(int addr, const std::vector<ParamRow>& rows, QStringList& values,
                   const std::function<bool(const std::function<void()>&)>& run = {});

// One row's re-read, with the line held by the caller: the device's protocol learned first
// (nullopt when it could not tell), then the row; the text read, or "---", with message 48 or 43
// in the status line. A line found gone gives nullopt with message 23 there.
std::optional<QString> ReadCalibRow(int addr, const ParamRow& row);
