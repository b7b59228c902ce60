#include "dispensing/chartsamples.h"

#include <deque>
#include <mutex>

#include "dispensing/dispensingvalues.h"

namespace {

std::mutex samplesLock;
// In blocks rather than one array: a run of hours grows it by the block, where an array
// doubling would hold twice the samples and leave its previous copy behind in the heap.
std::optional<std::deque<DispensingSample>> samples;  // guarded by samplesLock

DispensingSample CurrentSample()
{
    // Time and density in one step, so a sample never pairs one run's time with a stale density.
    const DensityValues v = DensityValuesSnapshot();
    return DispensingSample{v.ElapsedSeconds, v.Density, VolumeValue.load(), MassValue.load()};
}

}  // namespace

void ResetChartSamples()
{
    std::lock_guard<std::mutex> lock(samplesLock);
    if (samples)
        samples->clear();
    else
        samples.emplace();
}

void AddChartSample()
{
    const DispensingSample s = CurrentSample();
    std::lock_guard<std::mutex> lock(samplesLock);
    if (samples) samples->push_back(s);
}

void AddChartSampleIfChanged()
{
    const DispensingSample s = CurrentSample();
    std::lock_guard<std::mutex> lock(samplesLock);
    if (!samples || samples->empty()) return;
    const DispensingSample& last = samples->back();
    if (last.VolumeValue != s.VolumeValue || last.MassValue != s.MassValue) samples->push_back(s);
}

void FreeChartSamples()
{
    std::lock_guard<std::mutex> lock(samplesLock);
    samples.reset();
}

std::optional<std::vector<DispensingSample>> ChartSamplesSnapshot()
{
    std::lock_guard<std::mutex> lock(samplesLock);
    if (!samples)
        return std::nullopt;
    return std::vector<DispensingSample>(samples->begin(), samples->end());
}

size_t ChartSampleCount()
{
    std::lock_guard<std::mutex> lock(samplesLock);
    return samples ? samples->size() : 0;
}
