#pragma once
// Samples of a dispensing for the charts: elapsed time, density, volume and mass. The list
// is appended to from the window thread (status display, density tick) and the polling
// thread; one lock owned by the list serialises every access.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct DispensingSample {
    float ElapsedSeconds = -1.0f;
    float Density = 0.0f;
    std::int32_t VolumeValue = 0;
    std::int32_t MassValue = 0;
};

// Empties the list, creating it when it does not exist yet (the pump-on edge of a new run).
void ResetChartSamples();
// Appends a sample of the current ElapsedSeconds, Density, VolumeValue and MassValue.
// Before the first reset there is no list and nothing is appended.
void AddChartSample();
// Appends only when the list holds a sample and the current volume or mass differs from
// the last sample's.
void AddChartSampleIfChanged();
// Frees the list; it does not exist afterwards (the main window's close).
void FreeChartSamples();

// A copy of the samples, oldest first; nullopt while the list does not exist.
std::optional<std::vector<DispensingSample>> ChartSamplesSnapshot();
// How many samples the list holds (0 while it does not exist), without copying them.
size_t ChartSampleCount();
