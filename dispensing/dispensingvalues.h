#pragma once
// The values of the running dispensing that several parts of the bench share: the status
// display sets volume and mass, the density supply the density, both the elapsed time; the
// polling thread reads and writes them too, so each is an atomic.

#include <atomic>
#include <cstdint>
#include <mutex>

// Current fuel density, kg/m3.
extern std::atomic<float> Density;
// Seconds since the pump-on edge of the current dispensing; -1.0 while not timing.
extern std::atomic<float> ElapsedSeconds;
// Volume and mass of the last full-data reply, in device units (litres or kilograms times
// 10 to the power of the display format's decimals).
extern std::atomic<std::int32_t> VolumeValue;
extern std::atomic<std::int32_t> MassValue;

inline constexpr float kDefaultDensity = 600.0f;

// One lock for the density hand-over between the window thread's density supply and the
// polling thread: a test of these values and the set that follows it happen under it
// (Density, DensityChangePending, ElapsedSeconds, PumpOnTime, and the density supply's own
// last sent value and typed-entry flag). Never held across a transfer or a call that waits
// for another thread.
std::mutex& DensityMutex();
// A density set on this side (typed, emulated, measured) waits to be sent to the device;
// meanwhile the density the device reports is not taken over. Guarded by DensityMutex; the
// density supply sets it with the change and clears it once the value was sent.
extern bool DensityChangePending;

// The density the device reports becomes the current one, unless a change waits to be sent.
// True when it was taken.
bool TakeDeviceDensity(float density);
// While timing, ElapsedSeconds becomes the time since the pump-on edge (PumpOnTime) as of
// `nowMs` (steady-clock milliseconds) in whole milliseconds; past 99999 s it falls back to
// -1.0 (not timing).
void AdvanceElapsedSeconds(int64_t nowMs);
