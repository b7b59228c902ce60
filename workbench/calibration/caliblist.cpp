/*
 * Builds the calibration rows and their value column, marks the rows the device reports as
 * supported, and reads values one row at a time. A LineLossWatch wraps each device step to catch a
 * lost line. A lost line ends any of the reads with the write-error status; otherwise each read
 * ends with a result message. The texts read go back to the caller, which puts them into its
 * ParamTableModel.
 */
#include "workbench/calibration/caliblist.h"

#include <algorithm>

#include "link/deviceport.h"
#include "link/linkui.h"
#include "link/messages.h"
#include "workbench/params/paramcatalog.h"

uint8_t CalibParamBitmap[kSupportedBitmapSize] = {};

namespace {

constexpr int kMsgParamsRead = 46;
constexpr int kMsgNoSupportedParams = 100;
constexpr int kRowRead = 1;

}  // namespace

std::vector<ParamRow> CalibListRows() { return CatalogRows(CalibrationListIds(), false); }

const ParamColumns& CalibListColumns()
{
    // Built on first use and shared by every caller through the returned reference.
    static const ParamColumns columns = ParamColumnSet({{QStringLiteral("Значение"), kFieldReadValue}});
    return columns;
}

void MarkSupportedRows(ParamTableModel& list, const uint8_t* bitmap)
{
    QStringList marks;
    for (const ParamRow& row : list.rows())
        marks.append(BitmapHas(bitmap, row.codeNumber()) ? QString() : kReadFailedText);
    list.setFieldOfRows(kFieldReadValue, marks);
    if (IsWordBufferEmpty(bitmap))
        ShowCalibStatusMessage(kMsgNoSupportedParams);
    else
        ClearCalibStatus();
}

bool ReadCalibSupport(int addr)
{
    // Cleared first: a post that does not answer keeps no other post's marks.
    std::fill(CalibParamBitmap, CalibParamBitmap + kSupportedBitmapSize, uint8_t(0));
    // The watch is taken before the request, so a loss during the request is seen.
    const LineLossWatch watch;
    ReadSupportedParams(addr, CalibParamBitmap);
    if (!watch.lost())
        return true;
    ShowCalibStatusMessage(kResultWriteError);
    return false;
}

bool ReadCalibRows(int addr, const std::vector<ParamRow>& rows, QStringList& values,
                   const std::function<bool(const std::function<void()>&)>& run)
{
    auto exchange = [&run](const std::function<void()>& fn) { return run ? run(fn) : RunHoldingLine(fn); };
    bool known = false;
    bool lost = false;
    // The device question is watched too, so a line lost while learning the protocol is told apart
    // from a device that does not answer.
    if (!exchange([&] {
            const LineLossWatch watch;
            known = EnsureDevice(addr, false);
            lost = watch.lost();
        }))
        return false;
    if (!known) {
        // A silent device is told in the main status bar; a line gone here too.
        if (lost)
            ShowCalibStatusMessage(kResultWriteError);
        return false;
    }
    values.clear();
    bool anyRead = false;
    const int total = static_cast<int>(rows.size());
    for (int i = 0; i < total; ++i) {
        int r = 0;
        QStringList read;
        bool lost = false;
        if (!exchange([&] {
                const LineLossWatch watch;
                r = ReadParamRow(addr, rows[static_cast<size_t>(i)], read);
                lost = watch.lost();
            }))
            return false;
        if (lost) {
            // The port closed or the line hung up: the rows not read keep what they show.
            if (r == kRowRead && !read.isEmpty())
                values.append(read.constFirst());
            ShowCalibStatusMessage(kResultWriteError);
            return false;
        }
        if (r == kRowRead && !read.isEmpty()) {
            values.append(read.constFirst());
            anyRead = true;
        } else {
            values.append(kReadFailedText);
        }
        // Progress follows each row, and events are processed between exchanges.
        ShowCalibStatusUnstamped(ReadProgressText(i + 1, total));
        LinkUiSide().ProcessEvents();
    }
    ShowCalibStatusMessage(anyRead ? kMsgParamsRead : kResultParamsUnsupported);
    return true;
}

std::optional<QString> ReadCalibRow(int addr, const ParamRow& row)
{
    const LineLossWatch watch;
    // A line found gone ends the read: the row keeps what it shows.
    auto lost = [&watch] {
        if (!watch.lost())
            return false;
        ShowCalibStatusMessage(kResultWriteError);
        return true;
    };
    if (!EnsureDevice(addr, false)) {
        // Called for its status message only; nullopt follows either way.
        lost();
        return std::nullopt;
    }
    QStringList list;
    const bool read = ReadParamRow(addr, row, list) == kRowRead && !list.isEmpty();
    if (lost())
        return std::nullopt;
    ShowCalibStatusMessage(read ? kResultRead : kResultNotSupported);
    return read ? list.constFirst() : kReadFailedText;
}
