#pragma once
// The status request of the dispensing page and what it shares with the polling thread: the
// two request functions, the pump-on edge that starts the timing and sampling of a run, the
// stop reason, and the values of the dispensing display. The request functions expect the
// caller to hold PortBusy.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include <QString>

// Continuous polling ("Вести непрерывный опрос") is on. While it is off, the page's commands
// refresh the display with a status request of their own.
extern std::atomic<bool> ContinuousPolling;
// FlagsA bit 3 of the last status shown; its rising edge starts a dispensing run.
extern std::atomic<bool> PumpOnSeen;
// Set by "Продолжить налив", cleared by the dose command: while set, the pump starting again
// keeps the current run.
extern std::atomic<bool> ContinueDispensing;
// Steady-clock milliseconds; the pump-on edge keeps its moment as PumpOnTime (dispensingvalues.h).
int64_t SteadyMs();

// Window thread only: the result of a finished dispensing as StaticText4 shows it (the dose
// result, then the stop reason), and the dose result alone, kept apart so that each status
// request composes the text afresh.
extern QString DispensingResultText;
extern QString DoseResultPart;

// Sends the status command '1' (with the data character '1' when `flag` is 1) to post `addr`
// and reads the reply into RxBuffer from index 0 up to its checksum. False when the command
// failed (shown by the command function), the reply is no body, or it broke off (told, with
// message 23, only when the line was found gone). `received` gets the number of reply bytes
// read.
bool RequestStatus(int addr, int flag, uint32_t* received = nullptr);
// Sends '5' to `addr` and reads the full-data reply (16, 21, 23 or 25 characters) into
// RxBuffer. True once the first 16 or 21 characters came whole, unless the line was found gone
// meanwhile (told as RequestStatus tells it).
bool RequestDispensingData(int addr, uint32_t* received = nullptr);

// What a run start does beyond the shared values: the density tick is switched off before and
// on again after (the tick's owner decides whether a meter is in use). Empty: nothing.
struct RunStartHooks {
    std::function<void()> stopDensityTick;
    std::function<void()> startDensityTick;
};
RunStartHooks& DispensingRunHooks();

// The pump flag of a status being shown. A rising edge sets PumpOnSeen and, unless
// ContinueDispensing is set, starts a run: PumpOnTime, ElapsedSeconds 0, volume and mass 0, the
// chart samples reset with one sample at time 0. True when a run started.
bool NotePumpFlag(bool pumpOn);

// A standing "Устройство не отвечает" in status panel 4, as the status message writes it
// after its time stamp.
bool ShowsNoAnswer(const QString& panelText);

// The result text after stop reason `n`: reasons 1, 13, 14 and 22 replace the dose result,
// any other positive one follows it after ". ". False for n <= 0: nothing changes.
bool ComposeStopReason(const QString& doseResult, int n, QString* result);
// The one read of the stop reason (extended parameter 560) of post `addr`, showing nothing, for
// the page and the polling thread: `read` false when ReadParamText failed, with its `err` and
// `deviceCode`; `reason` the value when the text is one decimal integer.
struct StopReasonRead {
    bool read = false;
    int err = 0;
    int deviceCode = 0;
    std::optional<int> reason;
};
StopReasonRead ReadStopReasonParam(int addr);
// The page's read: the value as ReadStopReasonParam gives it; a failed read is shown in the
// status bar.
bool ReadStopReason(int addr, int* n);
