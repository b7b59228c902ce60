#include "dispensing/dispensingvalues.h"

#include "dispensing/statusrequest.h"

std::atomic<float> Density{kDefaultDensity};
std::atomic<float> ElapsedSeconds{-1.0f};
std::atomic<std::int32_t> VolumeValue{0};
std::atomic<std::int32_t> MassValue{0};
bool DensityChangePending = false;

namespace {
constexpr float kElapsedLimit = 99999.0f;
}

std::mutex& DensityMutex()
{
    static std::mutex m;
    return m;
}

bool TakeDeviceDensity(float density)
{
    std::lock_guard<std::mutex> lock(DensityMutex());
    if (DensityChangePending)
        return false;
    Density = density;
    return true;
}

void AdvanceElapsedSeconds(int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(DensityMutex());
    if (!(ElapsedSeconds.load() > -1.0f))
        return;
    float seconds = static_cast<float>(static_cast<double>(nowMs - PumpOnTime.load()) * 0.001);
    if (seconds > kElapsedLimit)
        seconds = -1.0f;
    ElapsedSeconds = seconds;
}
