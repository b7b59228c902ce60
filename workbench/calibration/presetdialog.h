#pragma once
// The totalizer preset dialog "Предустановка": presets a post's litre or kilogram totalizer
// with the classic command '6' under the calibration password, and tells the result code the
// device leaves in parameter 0x4A. Every outcome is told in a message box.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <QDialog>
#include <QString>

#include "workbench/calibration/passwordguard.h"

namespace Ui { class TfSetTotalizers; }

// The type digits of the preset frame.
constexpr int kLitreTotalizer = 1;
constexpr int kKilogramTotalizer = 3;

// The new value as typed: blanks around it are ignored, then only decimal digits for a number
// from 0 to 4294967295. nullopt for anything else.
std::optional<uint32_t> ParsePresetValue(const QString& text);

// The preset frame in TxBuffer: the type digit, the value's 8 low digits and, for a value of
// more than 8 digits, its 10^9 and 10^8 digits. Returns its length (27 or 31), 0 when the post
// is outside 1 to 255 or the type neither 1 nor 3.
size_t BuildTotalizerPresetFrame(int addr, int type, uint32_t value);

// Sends the preset frame and reads the one-byte answer; true only on ACK. A failure (23 write,
// 16 no answer, 18 nothing after a DEL, 17 CAN, 102 any other byte) is shown in a box here, or,
// when `failure` is given, its message id is left there for the caller to show later.
bool SendTotalizerPreset(int addr, int type, uint32_t value, int* failure = nullptr);

// The text of the result code after a preset of `type`.
QString PresetResultText(int type, uint64_t code);

// The whole preset of the dialog: the password and the value are checked first (a box and
// nothing sent when they do not hold), then the password, the preset and the result read run
// under the line's hold. nullopt when the input was refused.
std::optional<GuardedOutcome> RunTotalizerPreset(int addr, const QString& passwordText, int typeIndex,
                                                 const QString& valueText);

// Where the dialog's address comes from when it is opened. An empty source gives nothing.
struct PresetAddressSources {
    // The network address text of the post selected in the post list; nullopt when none is.
    std::function<std::optional<QString>()> selectedPostAddress;
    // The parameter page's address spin.
    std::function<int()> parameterPageAddress;
    // The dispensing page's dispenser address spin.
    std::function<int()> dispensingPageAddress;
};
// The address for the dialog when it is opened on main-window page `page`: on the first page
// the selected post's (its text checked with ParseNetAddress), on the second the parameter
// page's, on any other the dispensing page's. `current` when there is none to take.
int PresetDialogAddress(int page, int current, const PresetAddressSources& sources);

class TfSetTotalizers : public QDialog {
    Q_OBJECT
public:
    explicit TfSetTotalizers(QWidget* parent = nullptr);
    ~TfSetTotalizers() override;

    // Filled by the windows that own the sources; empty ones give nothing.
    PresetAddressSources hooks;

    // The main window's preset action: the address by the page shown, then the dialog, modal.
    void aSetTotalsExecute(int page);
    // The address by the page without showing the dialog.
    void TakeAddress(int page);

    void Button1Click();
    void FormClose();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    Ui::TfSetTotalizers* ui;
    bool running_ = false;
};
