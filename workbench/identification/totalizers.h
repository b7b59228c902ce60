#pragma once
// The totalizer group " Суммарные счётчики " of the first page: reads the five totalizers of
// the post selected in the post list, each by the extended road first and the classic one when
// that fails, and presets the litre or kilogram totalizer by an extended write.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "link/totalsreply.h"

namespace Ui { class TotalizersGroup; }
class QAbstractButton;

// The fields Edit1 to Edit5, in this order.
enum TotalizerField : int {
    kTotalLitres = 0,    // Edit1, extended 323, else the totals reply to '6'
    kTotalMoney = 1,     // Edit2, extended 26 (only after 323 was read)
    kTotalKilograms = 2, // Edit3, extended 27, else classic 0x46 (8 or 10 digits)
    kTotalEmergency = 3, // Edit4, extended 66, else classic 0x42 (5 or 7 digits)
    kTotalAdditional = 4,// Edit5, extended 392, else classic 0x5C (8 or 10 digits)
    kTotalizerFieldCount = 5,
};

// The shown text of a classic totalizer read: the value's whole decimal text (no leading zeros)
// with `decimals` of the display format. nullopt when `digits` is none of `accepted`.
std::optional<QString> ClassicTotalText(uint64_t value, uint8_t digits, std::initializer_list<int> accepted,
                                        int decimals);

// Reads the five totalizers of post `addr` into `put` (each field emptied first): "-" for a
// field whose road failed, "???" for a classic reply of a digit count not accepted (message 44).
// Each field's exchanges are one exchange run through `run` (empty: in place, holding the line
// for it; the first also writes the reading's heading); `put` and the window's events come
// between the fields, with the line let go. Message 45 ends the reading when at least one field
// got a value; otherwise the last failure stands in the status bar. A lost line (LineLossWatch)
// ends it at once with message 23 instead: the fields read before keep their values, the one it
// met and the later ones stay empty. False as well when `run` could not run an exchange. Returns
// whether message 45 ended it; `completed`, when given, tells whether the reading went through
// all five fields (no lost line, no exchange that could not run stopped it).
bool ReadTotalizers(int addr, int decimals, const std::function<void(int field, const QString& text)>& put,
                    const std::function<bool(const std::function<void()>&)>& run = {}, bool* completed = nullptr);

// The address of the post selected in the post list (its network address text): message box
// 39 when none is selected, ParseNetAddress's message when the text is no address; -1 then.
int SelectedPostAddress(const std::optional<QString>& addressText);

// A preset value typed in the main window: one decimal number, an optional "-", digits and at
// most one "," or "." among them, blanks around it ignored.
bool IsPresetNumberText(const QString& text);

// The main-window preset once the value was typed, with the line held by the caller: the value
// checked (message 223 in the status bar and nothing sent when it is no number), the
// administrator password, then the extended write of `param`. Written: the caller reads the
// totals again and shows 141 once that reading went through; otherwise the reason has been
// shown.
enum class TotalWrite { Refused, NotWritten, Written };
TotalWrite WriteTotalizerValue(int addr, int param, const QString& text);

class TotalizersGroup : public QWidget {
    Q_OBJECT
public:
    explicit TotalizersGroup(QWidget* parent = nullptr);
    ~TotalizersGroup() override;

    struct Hooks {
        // The network address text of the post selected in the post list; nullopt when none is.
        // Empty: no post is selected.
        std::function<std::optional<QString>()> selectedPostAddress;
        // Decimals of the display format. Empty: the format the link holds (5/0 at first).
        std::function<int()> displayDecimals;
    } hooks;

    // What goes off while the group exchanges (the page, when the main window says so).
    QPointer<QWidget> longRunArea;

    // "Чтение суммарных счётчиков": a long run, its exchanges on the line worker.
    void Button1Click();
    // The pencil buttons: the litre preset for sbSetTotalL, the kilogram one for any other.
    void sbSetTotalLClick(QAbstractButton* sender);
    // Empties the five fields (a new post was selected).
    void ClearTotals();

    QString fieldText(int field) const;

private:
    // Whether the reading went through all five fields (see ReadTotalizers).
    bool ReadAll(int addr);
    int decimals() const;

    Ui::TotalizersGroup* ui;
};
