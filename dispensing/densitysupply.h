#pragma once
// The density the device is told, from one of three sources: typed by the operator, set on the
// track bar and its arrows (the emulator), or read from the density meter. A one-second tick
// (Timer3) reads the meter while its port is open, keeps the elapsed time of the run, sends
// the density when it changed and adds chart samples; when the meter stops answering it can
// abort the dispensing and fall back to emulation. What is decided here needs no window; the
// density group (densitygroup.h) wires it to its controls.
//
// Density, LastSentDensity, ManualDensityEdit, PumpOnTime and ElapsedSeconds sit in the one
// guarded record of dispensingvalues.h: the polling thread tests and sets them too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include <QString>

#include "dispensing/dispensingvalues.h"

class QObject;

// The density comes from the track bar and the typed entry (true at start).
extern std::atomic<bool> EmulationOn;
// Failed meter reads left before the meter counts as lost; reloaded from the dialog's error
// count by every good read and by the opening of the meter port. Window thread.
extern int DensityLossCountdown;
// A tick runs (it may be serving events while it waits for the meter or the line). Window
// thread.
extern bool DensityTickBusy;

// Holds DensityTickBusy for one tick; a second guard made meanwhile owns nothing.
class DensityTickGuard {
public:
    DensityTickGuard();
    ~DensityTickGuard();
    DensityTickGuard(const DensityTickGuard&) = delete;
    DensityTickGuard& operator=(const DensityTickGuard&) = delete;
    explicit operator bool() const { return owns_; }

private:
    bool owns_ = false;
};

// ---- The track bar and the density field --------------------------------------------------

// The track bar runs inverted: density d stands at position 1800 - d, so its top is 1200.
inline constexpr int kTrackBarMin = 600;
inline constexpr int kTrackBarMax = 1200;
inline constexpr int kTrackBarTicks = 50;

// The position that shows `density`: 1800 - the density truncated, kept within 600..1200 (a
// meter may report anything, and no such value may reach an integer unguarded).
int TrackBarPosition(float density);
// The density a position stands for.
float DensityAtPosition(int position);
// The density as the field shows it: fixed, two decimals, the decimal comma ("600,00").
QString DensityText(float density);
// A meter's reading as it is kept: rounded to the nearest hundredth, ties to the even one.
float RoundToHundredth(float density);

// ---- Typed entry ---------------------------------------------------------------------------

// The field's text as the typed entry opens it: ",00" appended when it holds no ",".
QString OpenTypedText(const QString& text);

struct TypedDensity {
    bool ok = false;
    float value = -1.0f;
    QString refusal;  // the box's text when not ok
};
// The typed text as the entry closes: "." read as ",", a number in the workstation's format;
// not a number (or -1) is "Введено некорректное значение", outside 600..1200 "Введенное
// значение выходит за границы допустимого интервала".
TypedDensity CheckTypedDensity(const QString& text);

extern const QString kIncorrectDensityText;
extern const QString kDensityOutOfRangeText;
extern const QString kMeterLostText;
// A failure of the meter's port as the status bar says it, so that it is not taken for one of
// the device's line.
QString MeterPortFailureText(const QString& failure);
// The lost-link box: kMeterLostText, and under it the failure of the meter's port that ended the
// link, when one did.
QString MeterLostBoxText(const QString& portFailure);

// ---- The source ----------------------------------------------------------------------------

// How the group looks for a source. Empty optionals leave that control as it is.
struct DensitySourceLook {
    int actionImage = 5;               // the "Плотномер" action's picture, 5 or 6
    bool trackBarEnabled = false;      // tbDensity enabled, its thumb shown
    bool arrowsShown = false;          // UpDown1
    std::optional<bool> typeButtonShown;  // sbDens
    std::optional<bool> groupShown;    // GroupBox13 (and the tick wanted)
};
// After the meter dialog closed: OK (a meter port open, or "Отсутствует") takes the meter or
// nothing; anything else is emulation. Sets NoDensityMeter (false after a Cancel) and
// EmulationOn.
DensitySourceLook DensitySourceAfterDialog(bool ok);
// The meter was given up: its port is closed and emulation takes over.
DensitySourceLook DensitySourceAfterLoss();

// ---- The tick ------------------------------------------------------------------------------

// What a tick reaches outside itself. Empty hooks do nothing (no meter, nothing shown).
struct DensityTickSteps {
    std::function<bool()> meterOpen;
    // One reading: kg/m3, or -1.0 for no valid answer. May throw EComPort.
    std::function<float()> readMeter;
    std::function<bool()> abortOnLoss;     // the dialog's "Прерывание налива"
    std::function<int()> abortErrorCount;  // and its error count
    std::function<void(float density)> showDensity;
    // The text of a failure of the meter's port, once per loss episode: in a box when
    // "Прерывание налива" is off, else in the status bar (the lost-link box will follow and
    // name it too).
    std::function<void(const QString& text, bool inBox)> showPortError;
    // The loss count-down ran out: give the meter up (DensitySourceAfterLoss), abort the
    // dispensing and say so (MeterLostBoxText): `portFailure` is the failure of the meter's port
    // in this episode, empty when the meter only stopped answering.
    std::function<void(const QString& portFailure)> meterLost;
    std::function<int()> dispenserAddress;
    // SendDensity by default.
    std::function<bool(int addr, float density, int seconds)> sendDensity;
    // SteadyMs by default.
    std::function<int64_t()> nowMs;
    // True once the program closes: a meter read ended early for it is no failed reading, and
    // the tick ends after it.
    std::function<bool()> closing;
};
// One tick: the meter read (a failure of its port counts as a failed read), the loss count-
// down, the elapsed time, the send of a changed density (not while a typed entry is open, and
// not while this thread already holds the line: the next tick sends it; a density the frame
// cannot carry is handed to the sender once per such reading, to be refused with its message,
// and stays unsent), the samples. False when another tick is running (this one is skipped).
bool RunDensityTick(const DensityTickSteps& steps);
// The seconds a send carries: the elapsed time truncated, -1 (none) while not timing.
int SecondsToSend(float elapsedSeconds);

// ---- Switching the tick --------------------------------------------------------------------

// Timer3 runs only while the dispensing tab is shown, a density is supplied (!NoDensityMeter),
// it is wanted (the dialog's close, the action, the pump-on edge) and no hold stands (the
// meter dialog is shown). Its owner installs the switch of the timer; a timer switched off and
// on again counts its seconds afresh.
void SetDensityTickTimer(std::function<void(bool running)> timer);
// The same for a window whose timer it is: the switch lets go of it when that window goes
// (ReleaseDensityTickTimer first in its destructor), unless another has installed one since.
void SetDensityTickTimer(QObject* owner, std::function<void(bool running)> timer);
void ReleaseDensityTickTimer(const QObject* owner);
// The dispensing tab was entered (the tick runs unless no density is supplied) or left.
void StartDensityTick();
void StopDensityTick();
// The tick wanted on or off (the dialog, the action, the pump-on edge).
void SwitchDensityTick(bool on);
bool DensityTickRunning();

// While one lives the tick is off: the meter dialog works on the meter's port itself.
class DensityTickHold {
public:
    DensityTickHold();
    ~DensityTickHold();
    DensityTickHold(const DensityTickHold&) = delete;
    DensityTickHold& operator=(const DensityTickHold&) = delete;
};

// The supply's values as at start (tests).
void ResetDensitySupply();
