/*
 * Checks the global chart sample list: it is absent until ResetChartSamples, and each
 * AddChartSample copies the current elapsed time, density, volume and mass into it.
 * AddChartSampleIfChanged appends only when the list already holds a sample and the volume or mass
 * differs from the last one. Appends made from two threads at once must all be kept.
 */
#include <gtest/gtest.h>

#include <thread>

#include "dispensing/chartsamples.h"
#include "dispensing/dispensingvalues.h"

namespace {

// Puts one set of readings where AddChartSample takes them from: the elapsed time and density go
// through their setters, and volume and mass go straight into the globals.
void SetCurrent(float elapsed, float density, int volume, int mass)
{
    SetElapsedSeconds(elapsed);
    SetDensity(density);
    VolumeValue = volume;
    MassValue = mass;
}

}  // namespace

TEST(ChartSamples, ListExistsFromTheFirstResetUntilFreed)
{
    // The sample list is global, so each case frees it first and starts from the absent state,
    // whatever ran before it.
    FreeChartSamples();
    SetCurrent(1.0f, 800.0f, 10, 8);
    AddChartSample();  // before the first pump-on edge: harmless, nothing kept
    EXPECT_FALSE(ChartSamplesSnapshot().has_value());
    EXPECT_EQ(ChartSampleCount(), 0u);
    ResetChartSamples();
    ASSERT_TRUE(ChartSamplesSnapshot().has_value());
    EXPECT_TRUE(ChartSamplesSnapshot()->empty());
    AddChartSample();
    ASSERT_EQ(ChartSamplesSnapshot()->size(), 1u);
    EXPECT_EQ(ChartSampleCount(), 1u);
    const DispensingSample s = ChartSamplesSnapshot()->front();
    EXPECT_EQ(s.ElapsedSeconds, 1.0f);
    EXPECT_EQ(s.Density, 800.0f);
    EXPECT_EQ(s.VolumeValue, 10);
    EXPECT_EQ(s.MassValue, 8);
    ResetChartSamples();
    EXPECT_TRUE(ChartSamplesSnapshot()->empty());
    EXPECT_EQ(ChartSampleCount(), 0u);
    FreeChartSamples();
    EXPECT_FALSE(ChartSamplesSnapshot().has_value());
}

TEST(ChartSamples, IfChangedAppendsOnlyAfterAFirstSampleAndOnAChange)
{
    FreeChartSamples();
    ResetChartSamples();
    SetCurrent(0.0f, 800.0f, 0, 0);
    AddChartSampleIfChanged();  // empty list: nothing
    EXPECT_TRUE(ChartSamplesSnapshot()->empty());
    // Seeds the list with a sample of volume 0 and mass 0, which the first step is compared
    // against.
    AddChartSample();
    const struct { int volume, mass; size_t expected; } steps[] = {
        {0, 0, 1},    // same volume and mass: nothing
        {5, 0, 2},    // volume changed
        {5, 4, 3},    // mass changed
        {5, 4, 3},
    };
    for (const auto& step : steps) {
        // Time and density differ from the seed sample in every step, yet the first step adds
        // nothing, because only volume and mass count as a change.
        SetCurrent(2.0f, 790.0f, step.volume, step.mass);
        AddChartSampleIfChanged();
        EXPECT_EQ(ChartSamplesSnapshot()->size(), step.expected);
    }
    FreeChartSamples();
}

TEST(ChartSamples, AppendsFromTwoThreadsLoseNothing)
{
    FreeChartSamples();
    ResetChartSamples();
    std::thread worker([] {
        for (int i = 0; i < 2000; ++i) AddChartSample();
    });
    // Two threads make 4000 appends in all, and every one must land; losing one to a race would
    // leave fewer than 4000.
    for (int i = 0; i < 2000; ++i) AddChartSample();
    worker.join();
    EXPECT_EQ(ChartSamplesSnapshot()->size(), 4000u);
    FreeChartSamples();
}
