#pragma once
// The values of the running dispensing that several parts of the bench share: the status
// display sets volume and mass, the density supply the density, both the elapsed time; the
// polling thread reads and writes them too, so each is an atomic.

#include <atomic>
#include <cstdint>

// Current fuel density, kg/m3.
extern std::atomic<float> Density;
// Seconds since the pump-on edge of the current dispensing; -1.0 while not timing.
extern std::atomic<float> ElapsedSeconds;
// Volume and mass of the last full-data reply, in device units (litres or kilograms times
// 10 to the power of the display format's decimals).
extern std::atomic<std::int32_t> VolumeValue;
extern std::atomic<std::int32_t> MassValue;

inline constexpr float kDefaultDensity = 600.0f;
