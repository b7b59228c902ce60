/*
 * Keeps the shared density and run-timing record behind one mutex, apart from the volume and mass
 * atomics. Every accessor runs a small lambda on the record through Locked, so a test and the
 * change it leads to happen under one hold of the lock. A density taken by TakeDensityToSend marks
 * a send under way; TakeDeviceDensity then refuses the device's value until EndDensitySend clears
 * that mark.
 */
#include "dispensing/dispensingvalues.h"

#include <mutex>

std::atomic<std::int32_t> VolumeValue{0};
std::atomic<std::int32_t> MassValue{0};

namespace {

constexpr float kLongestRunSeconds = 99999.0f;

std::mutex valuesLock;
DensityValues values;  // guarded by valuesLock

// Runs `fn` on the record under the lock and returns whatever `fn` returns.
template <class F>
auto Locked(F fn)
{
    std::lock_guard<std::mutex> lock(valuesLock);
    return fn(values);
}

}  // namespace

DensityValues DensityValuesSnapshot()
{
    return Locked([](DensityValues& v) { return v; });
}

void ResetDensityValues()
{
    Locked([](DensityValues& v) { v = DensityValues{}; return 0; });
}

float GetDensity()
{
    return Locked([](DensityValues& v) { return v.Density; });
}

void SetDensity(float density)
{
    Locked([density](DensityValues& v) { v.Density = density; return 0; });
}

float GetElapsedSeconds()
{
    return Locked([](DensityValues& v) { return v.ElapsedSeconds; });
}

void SetElapsedSeconds(float seconds)
{
    Locked([seconds](DensityValues& v) { v.ElapsedSeconds = seconds; return 0; });
}

int64_t GetPumpOnTime()
{
    return Locked([](DensityValues& v) { return v.PumpOnTime; });
}

bool GetManualDensityEdit()
{
    return Locked([](DensityValues& v) { return v.ManualDensityEdit; });
}

void SetManualDensityEdit(bool on)
{
    Locked([on](DensityValues& v) { v.ManualDensityEdit = on; return 0; });
}

float GetLastSentDensity()
{
    return Locked([](DensityValues& v) { return v.LastSentDensity; });
}

void StartRunTiming(int64_t nowMs)
{
    Locked([nowMs](DensityValues& v) {
        v.PumpOnTime = nowMs;
        v.ElapsedSeconds = 0.0f;
        return 0;
    });
}

float UpdateElapsedSeconds(int64_t nowMs)
{
    return Locked([nowMs](DensityValues& v) {
        // Also true when ElapsedSeconds is NaN, so a NaN is returned unchanged, just like -1.
        if (!(v.ElapsedSeconds > -1.0f))
            return v.ElapsedSeconds;
        // Example: PumpOnTime 1000 and nowMs 3500 give 2500 ms, so 2.5 s. A run of 100000000 ms
        // (100000 s) gives -1, and later calls then keep -1.
        const int64_t ms = nowMs - v.PumpOnTime;
        // From whole milliseconds, so that no float of a long run is ever turned into an integer.
        const double seconds = static_cast<double>(ms) * 0.001;
        v.ElapsedSeconds = seconds > kLongestRunSeconds ? -1.0f : static_cast<float>(seconds);
        return v.ElapsedSeconds;
    });
}

bool TakeDeviceDensity(float density, bool densitySupplied)
{
    return Locked([density, densitySupplied](DensityValues& v) {
        // Example: with Density 650, LastSentDensity 600 and a supplied density, 650 is still
        // waiting to be sent, so the device's value is refused.
        if (v.ManualDensityEdit || v.SendInFlight || (densitySupplied && v.Density != v.LastSentDensity))
            return false;
        v.Density = density;
        // The device holds it: a supplied density that differs from it, the one sent last
        // included, is a change to send; and it is not sent back to the device.
        if (densitySupplied)
            v.LastSentDensity = density;
        return true;
    });
}

void EndManualDensityEdit(const float* density)
{
    Locked([density](DensityValues& v) {
        if (density)
            v.Density = *density;
        v.ManualDensityEdit = false;
        return 0;
    });
}

bool TakeDensityToSend(float* density, float* elapsedSeconds)
{
    bool uncarried = false;
    // A null `carried` counts every density as carried, so the uncarried branch never runs here.
    return TakeDensityToSend(density, elapsedSeconds, nullptr, &uncarried);
}

bool TakeDensityToSend(float* density, float* elapsedSeconds, bool (*carried)(float), bool* uncarried)
{
    *uncarried = false;
    return Locked([density, elapsedSeconds, carried, uncarried](DensityValues& v) {
        if (v.ManualDensityEdit)
            return false;
        constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
        // Clearing UncarriedDensity lets the same uncarried value be reported again after a return
        // to the sent one.
        if (v.Density == v.LastSentDensity) {
            // Back at what the device holds: the same uncarried density again is news again.
            v.UncarriedDensity = kNone;
            return false;
        }
        if (carried && !carried(v.Density)) {
            // NaN never compares equal, so the first uncarried density is always handed out.
            if (v.Density == v.UncarriedDensity)
                return false;  // said once already
            v.UncarriedDensity = v.Density;
            *uncarried = true;
            *density = v.Density;
            *elapsedSeconds = v.ElapsedSeconds;
            return true;
        }
        v.UncarriedDensity = kNone;
        // Set before the send's outcome is known: a failed send is not retried until the density
        // changes again.
        v.LastSentDensity = v.Density;
        v.SendInFlight = true;
        *density = v.Density;
        *elapsedSeconds = v.ElapsedSeconds;
        return true;
    });
}

void EndDensitySend()
{
    // After this, TakeDeviceDensity can accept the device's density again.
    Locked([](DensityValues& v) { v.SendInFlight = false; return 0; });
}
