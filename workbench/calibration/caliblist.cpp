#include "workbench/calibration/caliblist.h"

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

bool ReadCalibRows(int addr, const std::vector<ParamRow>& rows, QStringList& values,
                   const std::function<bool(const std::function<void()>&)>& run)
{
    auto exchange = [&run](const std::function<void()>& fn) { return run ? run(fn) : RunHoldingLine(fn); };
    bool known = false;
    if (!exchange([&] { known = EnsureDevice(addr, false); }) || !known)
        return false;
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
        ShowCalibStatusUnstamped(ReadProgressText(i + 1, total));
        LinkUiSide().ProcessEvents();
    }
    ShowCalibStatusMessage(anyRead ? kMsgParamsRead : kResultParamsUnsupported);
    return true;
}

std::optional<QString> ReadCalibRow(int addr, const ParamRow& row)
{
    if (!EnsureDevice(addr, false))
        return std::nullopt;
    QStringList list;
    const bool read = ReadParamRow(addr, row, list) == kRowRead && !list.isEmpty();
    ShowCalibStatusMessage(read ? kResultRead : kResultNotSupported);
    return read ? list.constFirst() : kReadFailedText;
}
