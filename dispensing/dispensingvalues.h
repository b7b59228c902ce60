#pragma once
// The values of the running dispensing that several parts of the bench share: the status
// display sets volume and mass and starts the timing, the density supply sets the density and
// sends it, and the polling thread reads and writes them too.
//
// The density and the timing sit in one record under one small mutex, so that a test and the
// set it leads to are one step (the thread takes the device's density only while no operator
// change waits to be sent; the tick takes a density to send and marks its send as under way).
// The mutex is held only for such a step: never across a window call, a wait for the line or
// a transfer.

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>

inline constexpr float kDefaultDensity = 600.0f;

struct DensityValues {
    float Density = kDefaultDensity;  // current fuel density, kg/m3
    // Density of the last send attempt, or the device's own once the thread has taken it while
    // a density is supplied: what the next change is measured against.
    float LastSentDensity = 0.0f;
    bool ManualDensityEdit = false;   // the typed entry is open: nothing is sent meanwhile
    // A density taken to send has not had its exchange yet: until then the device still holds
    // the density before it.
    bool SendInFlight = false;
    // A density the device's frame cannot carry, handed to the sender once to be said; NaN for
    // none. It stays unsent: LastSentDensity keeps what the device was last sent.
    float UncarriedDensity = std::numeric_limits<float>::quiet_NaN();
    int64_t PumpOnTime = 0;           // SteadyMs of the pump-on edge that started the run; 0 before
    float ElapsedSeconds = -1.0f;     // seconds since that edge; -1.0 while not timing
};

// All five as they stand, read in one step.
DensityValues DensityValuesSnapshot();
// Back to the values at start (tests, and nothing else).
void ResetDensityValues();

float GetDensity();
void SetDensity(float density);
float GetElapsedSeconds();
void SetElapsedSeconds(float seconds);
int64_t GetPumpOnTime();
bool GetManualDensityEdit();
void SetManualDensityEdit(bool on);
float GetLastSentDensity();

// The start of a run at the pump-on edge: PumpOnTime = `nowMs`, ElapsedSeconds = 0.
void StartRunTiming(int64_t nowMs);
// The elapsed time of a run being timed, as of `nowMs` (SteadyMs): whole milliseconds x 0.001,
// for the density tick and the polling thread alike, so that samples from both lie in the order
// of their moments; past 99999 s timing stops (-1.0). Nothing changes while not timing. Returns
// the new value.
float UpdateElapsedSeconds(int64_t nowMs);
// The density read from the device (parameter 0x4F), taken only while no operator change waits
// to be sent: never while the typed entry is open or a send is under way (the device may still
// hold the density before it), and, while the density is supplied (a meter, the emulator:
// `densitySupplied` = !NoDensityMeter), only when Density is what was last sent; then it is
// also what the next change is measured against (LastSentDensity). True when taken.
bool TakeDeviceDensity(float density, bool densitySupplied);
// The typed entry is closed: `density` (when given) becomes the density in the same step.
void EndManualDensityEdit(const float* density);

// What the density tick sends, decided in one step: when Density differs from LastSentDensity
// and no typed entry is open, LastSentDensity becomes the density (whatever the send's outcome),
// the send is marked as under way, and true is returned with the density and the elapsed
// seconds to send. The sender ends the mark with EndDensitySend once the send has returned.
bool TakeDensityToSend(float* density, float* elapsedSeconds);
// The same for a sender whose frame cannot carry every density (`carried` false). Such a
// density is not taken: LastSentDensity and the send mark stay as they are, so the thread does
// not put the device's density in its place and the density is sent once it changes to one
// the frame carries. It is handed out once with `*uncarried` set, for the sender to say why it
// is not sent; after that false, until the density has been another one to send or the one
// sent last.
bool TakeDensityToSend(float* density, float* elapsedSeconds, bool (*carried)(float), bool* uncarried);
void EndDensitySend();

// Volume and mass of the last full-data reply, in device units (litres or kilograms times
// 10 to the power of the display format's decimals).
extern std::atomic<std::int32_t> VolumeValue;
extern std::atomic<std::int32_t> MassValue;
