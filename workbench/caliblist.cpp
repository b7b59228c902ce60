/*
 * Builds the calibration parameter rows from the catalogue, marks which rows the device supports,
 * and reads their values from the device row by row. A table model with number, code, name and
 * value columns presents the rows. ReadCalibRows and ReadCalibRow return texts that the caller
 * puts into the model with setValues or setValue, and both report their outcome in the calibration
 * status line. CalibParamBitmap is defined here, all zero at start.
 */
#include "workbench/caliblist.h"

#include "link/deviceport.h"
#include "link/linkui.h"
#include "link/messages.h"
#include "workbench/paramcatalog.h"

uint8_t CalibParamBitmap[kSupportedBitmapSize] = {};

namespace {

constexpr int kMsgParamsRead = 46;
constexpr int kMsgParamsUnsupported = 41;
constexpr int kMsgParamRead = 48;
constexpr int kMsgParamUnsupported = 43;
constexpr int kMsgNoSupportedParams = 100;
constexpr int kMsgWriteError = 23;  // "Ошибка записи"
constexpr int kRowRead = 1;

}  // namespace

std::vector<ParamRow> CalibListRows()
{
    std::vector<ParamRow> rows;
    for (int id : CalibrationListIds()) {
        const std::optional<ParamCatalogEntry> entry = CatalogEntry(id);
        if (!entry)
            continue;
        // The row index is the count of rows kept so far, so a skipped id leaves no gap: with the
        // second id missing, the third gets index 1.
        rows.push_back(MakeParamRow(*entry, static_cast<int>(rows.size()), false));
    }
    return rows;
}

void MarkSupportedRows(std::vector<ParamRow>& rows, const uint8_t* bitmap)
{
    for (ParamRow& row : rows) {
        const int code = row.codeNumber();
        // A supported code gets an empty value cell; any other code gets the read-failed text.
        row.setField(kFieldReadValue, BitmapHas(bitmap, code) ? QString() : kReadFailedText);
    }
    if (IsWordBufferEmpty(bitmap))
        ShowCalibStatusMessage(kMsgNoSupportedParams);
    else
        ClearCalibStatus();
}

bool ReadCalibRows(int addr, const std::vector<ParamRow>& rows, QStringList& values,
                   const std::function<bool(const std::function<void()>&)>& run)
{
    // Each device step goes through `run` when one is given, else through RunHoldingLine; a false
    // from either ends the read.
    auto exchange = [&run](const std::function<void()>& fn) { return run ? run(fn) : RunHoldingLine(fn); };
    bool known = false;
    if (!exchange([&] { known = EnsureDevice(addr, false); }) || !known)
        return false;
    // Cleared only once the device is known, so a failed start leaves the caller's values as they
    // were.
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
            ShowCalibStatusMessage(kMsgWriteError);
            return false;
        }
        if (r == kRowRead && !read.isEmpty()) {
            values.append(read.constFirst());
            anyRead = true;
        } else {
            values.append(kReadFailedText);
        }
        // Progress is shown as i+1 of total after each row, and events are processed so the window
        // can update between exchanges.
        ShowCalibStatusUnstamped(ReadProgressText(i + 1, total));
        LinkUiSide().ProcessEvents();
    }
    ShowCalibStatusMessage(anyRead ? kMsgParamsRead : kMsgParamsUnsupported);
    return true;
}

std::optional<QString> ReadCalibRow(int addr, const ParamRow& row)
{
    // nullopt only when the device is not known; a row that cannot be read gives the read-failed
    // text instead.
    if (!EnsureDevice(addr, false))
        return std::nullopt;
    QStringList list;
    const bool read = ReadParamRow(addr, row, list) == kRowRead && !list.isEmpty();
    ShowCalibStatusMessage(read ? kMsgParamRead : kMsgParamUnsupported);
    return read ? list.constFirst() : kReadFailedText;
}

// ---- The model --------------------------------------------------------------------------

CalibListModel::CalibListModel(QObject* parent) : QAbstractTableModel(parent) {}

// A flat table: a valid parent has no children.
int CalibListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

int CalibListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant CalibListModel::data(const QModelIndex& index, int role) const
{
    // Rows past the end yield an empty QVariant.
    if (!index.isValid() || index.row() >= count())
        return QVariant();
    const ParamRow& r = row(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case kColNumber: return r.Caption;
        case kColCode: return r.Code();
        case kColName: return r.Name();
        case kColValue: return r.ReadValue();
        default: return QVariant();
        }
    }
    // Only the code column is centred, matching its header.
    if (role == Qt::TextAlignmentRole && index.column() == kColCode)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return QVariant();
}

QVariant CalibListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole) {
        switch (section) {
        case kColNumber: return QStringLiteral("№");
        case kColCode: return QStringLiteral("Код");
        case kColName: return QStringLiteral("Параметр");
        case kColValue: return QStringLiteral("Значение");
        default: return QVariant();
        }
    }
    if (role == Qt::TextAlignmentRole && section == kColCode)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return QVariant();
}

void CalibListModel::setRows(std::vector<ParamRow> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void CalibListModel::setValue(int r, const QString& text)
{
    // An out-of-range row is ignored and no signal is sent.
    if (r < 0 || r >= count())
        return;
    rows_[static_cast<size_t>(r)].setField(kFieldReadValue, text);
    emit dataChanged(index(r, kColValue), index(r, kColValue));
}

void CalibListModel::setValues(const QStringList& values)
{
    // Only the first n rows change: with 4 rows and 2 values, rows 0 and 1 get the texts and the
    // others keep theirs; extra values are dropped.
    const int n = std::min(count(), static_cast<int>(values.size()));
    // With nothing to change no signal goes out, since index(n - 1) would then be invalid.
    if (n == 0)
        return;
    for (int r = 0; r < n; ++r)
        rows_[static_cast<size_t>(r)].setField(kFieldReadValue, values.at(r));
    emit dataChanged(index(0, kColValue), index(n - 1, kColValue));
}

void CalibListModel::rowsChanged()
{
    // Signals the whole table after rows were changed in place; an empty model sends nothing.
    if (count() > 0)
        emit dataChanged(index(0, 0), index(count() - 1, kColumnCount - 1));
}
