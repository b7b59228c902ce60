#include "dispensing/dispensingvalues.h"

std::atomic<float> Density{kDefaultDensity};
std::atomic<float> ElapsedSeconds{-1.0f};
std::atomic<std::int32_t> VolumeValue{0};
std::atomic<std::int32_t> MassValue{0};
