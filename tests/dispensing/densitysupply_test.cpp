// The density supply without a window: the figures the group shows, the typed entry's checks,
// the guarded record shared with the polling thread, the tick's steps and the tick's switch.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "dispensing/chartsamples.h"
#include "dispensing/densitymeter.h"
#include "dispensing/densityport.h"
#include "dispensing/densitysupply.h"
#include "dispensing/dispensingvalues.h"
#include "dispensing/statusrequest.h"
#include "link/deviceport.h"

namespace {

TEST(DensityFigures, MeterReadingsAreRoundedToTheHundredthTiesToEven)
{
    struct Case { float in; float out; };
    const Case cases[] = {
        {850.126f, 850.13f},
        {850.124f, 850.12f},
        {850.125f, 850.12f},  // exactly halfway: the even hundredth
        {850.375f, 850.38f},
        {850.625f, 850.62f},
        {850.875f, 850.88f},
        {845.5f, 845.5f},
        {600.0f, 600.0f},
        {-0.005f, -0.0f},     // not exactly halfway in a float: just below
        {1e6f, 1e6f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundToHundredth(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isinf(RoundToHundredth(std::numeric_limits<float>::infinity())));
}

TEST(DensityFigures, TrackBarPositionsAreInvertedAndKeptOnTheBar)
{
    struct Case { float density; int position; };
    const Case cases[] = {
        {850.5f, 950}, {600.0f, 1200}, {1200.0f, 600}, {1199.99f, 601}, {845.13f, 955},
        // A meter may report anything; the bar shows its end and no integer overflows.
        {5000.0f, 600}, {-3.0f, 1200}, {3e38f, 600}, {-3e38f, 1200},
        {std::numeric_limits<float>::infinity(), 600}, {std::numeric_limits<float>::quiet_NaN(), 1200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrackBarPosition(c.density), c.position) << c.density;
    EXPECT_EQ(DensityAtPosition(950), 850.0f);
    EXPECT_EQ(DensityAtPosition(600), 1200.0f);
    EXPECT_EQ(DensityText(600.0f), QStringLiteral("600,00"));
    EXPECT_EQ(DensityText(850.126f), QStringLiteral("850,13"));
    EXPECT_EQ(DensityText(RoundToHundredth(850.126f)), QStringLiteral("850,13"));
}

TEST(TypedDensity, TheEntryOpensWithDecimalsAndClosesWithTheChecks)
{
    EXPECT_EQ(OpenTypedText(QStringLiteral("600,00")), QStringLiteral("600,00"));
    EXPECT_EQ(OpenTypedText(QStringLiteral("850")), QStringLiteral("850,00"));
    EXPECT_EQ(OpenTypedText(QStringLiteral("850.5")), QStringLiteral("850.5,00"));

    struct Case { const char* text; std::optional<float> value; const QString* refusal; };
    const Case cases[] = {
        {"850.5", 850.5f, nullptr},
        {"850,5", 850.5f, nullptr},
        {" 850,50 ", 850.5f, nullptr},
        {"600", 600.0f, nullptr},
        {"1200", 1200.0f, nullptr},
        {"1200,00", 1200.0f, nullptr},
        {"-1", std::nullopt, &kIncorrectDensityText},  // -1 is what "no number" reads as
        {"abc", std::nullopt, &kIncorrectDensityText},
        {"", std::nullopt, &kIncorrectDensityText},
        {",", std::nullopt, &kIncorrectDensityText},
        {"850.5,00", std::nullopt, &kIncorrectDensityText},  // two separators
        {"1,200,5", std::nullopt, &kIncorrectDensityText},
        {"inf", std::nullopt, &kIncorrectDensityText},
        {"nan", std::nullopt, &kIncorrectDensityText},
        {"1200,01", std::nullopt, &kDensityOutOfRangeText},
        {"599,99", std::nullopt, &kDensityOutOfRangeText},
        {"-2", std::nullopt, &kDensityOutOfRangeText},
        {"1e300", std::nullopt, &kDensityOutOfRangeText},
    };
    for (const Case& c : cases) {
        const TypedDensity t = CheckTypedDensity(QString::fromUtf8(c.text));
        EXPECT_EQ(t.ok, c.value.has_value()) << c.text;
        if (c.value)
            EXPECT_EQ(t.value, *c.value) << c.text;
        else
            EXPECT_EQ(t.refusal, *c.refusal) << c.text;
    }
}

// ---- The record shared with the polling thread ----------------------------------------------

class DensityRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDensitySupply();
        NoDensityMeter = false;
    }
    void TearDown() override
    {
        ResetDensitySupply();
        NoDensityMeter = true;
    }
};

TEST_F(DensityRecord, TheDeviceDensityIsTakenOnlyWhileNoOperatorChangeWaits)
{
    float d = 0, s = 0;
    // At start 600 was never sent: with a density supplied it waits for the tick.
    EXPECT_FALSE(TakeDeviceDensity(790.0f, true));
    // With no supply there is nothing to wait for.
    EXPECT_TRUE(TakeDeviceDensity(790.0f, false));
    EXPECT_EQ(GetDensity(), 790.0f);

    ASSERT_TRUE(TakeDensityToSend(&d, &s));
    EXPECT_EQ(d, 790.0f);
    EXPECT_FALSE(TakeDensityToSend(&d, &s));  // taken: nothing more to send
    // Until the send has had its exchange the device may still hold the density before it.
    EXPECT_FALSE(TakeDeviceDensity(800.0f, true));
    EXPECT_FALSE(TakeDeviceDensity(800.0f, false));
    EXPECT_EQ(GetDensity(), 790.0f);
    EndDensitySend();
    EXPECT_TRUE(TakeDeviceDensity(800.0f, true));

    SetDensity(850.0f);  // the operator's move
    EXPECT_FALSE(TakeDeviceDensity(801.0f, true));
    EXPECT_EQ(GetDensity(), 850.0f);
    ASSERT_TRUE(TakeDensityToSend(&d, &s));
    EXPECT_EQ(d, 850.0f);
    EndDensitySend();

    SetManualDensityEdit(true);
    EXPECT_FALSE(TakeDeviceDensity(802.0f, true));
    EXPECT_FALSE(TakeDeviceDensity(802.0f, false));
    SetDensity(900.0f);
    EXPECT_FALSE(TakeDensityToSend(&d, &s));  // nothing is sent while typing
    const float typed = 910.5f;
    EndManualDensityEdit(&typed);
    EXPECT_FALSE(GetManualDensityEdit());
    ASSERT_TRUE(TakeDensityToSend(&d, &s));
    EXPECT_EQ(d, 910.5f);
    EXPECT_EQ(GetLastSentDensity(), 910.5f);
}

// The device reports another density than the one sent last, and the operator goes back to the
// one sent last: the device does not hold that, so it is a change like any other.
TEST_F(DensityRecord, AChangeBackToTheDensitySentLastIsSentOnceTheDeviceReportedAnother)
{
    float d = 0, s = 0;
    ASSERT_TRUE(TakeDensityToSend(&d, &s));
    EXPECT_EQ(d, 600.0f);
    EndDensitySend();
    ASSERT_TRUE(TakeDeviceDensity(777.0f, true));

    SetDensity(600.0f);  // the operator's move
    EXPECT_FALSE(TakeDeviceDensity(777.0f, true));
    EXPECT_EQ(GetDensity(), 600.0f);
    ASSERT_TRUE(TakeDensityToSend(&d, &s));
    EXPECT_EQ(d, 600.0f);
    EndDensitySend();

    // Nor is the device's own sent back to it.
    ASSERT_TRUE(TakeDeviceDensity(777.0f, true));
    EXPECT_FALSE(TakeDensityToSend(&d, &s));
    EXPECT_EQ(GetDensity(), 777.0f);
}

TEST_F(DensityRecord, ElapsedSecondsFollowThePumpOnTime)
{
    EXPECT_EQ(UpdateElapsedSeconds(5000), -1.0f);  // not timing: stays
    StartRunTiming(1000);
    EXPECT_EQ(GetElapsedSeconds(), 0.0f);
    EXPECT_EQ(GetPumpOnTime(), 1000);
    EXPECT_FLOAT_EQ(UpdateElapsedSeconds(3999), 2.999f);  // milliseconds, for the tick and the thread
    EXPECT_EQ(UpdateElapsedSeconds(1000 + 99999000), 99999.0f);
    EXPECT_EQ(UpdateElapsedSeconds(1000 + 100000000), -1.0f);  // past 99999 s: timing ends
    EXPECT_EQ(UpdateElapsedSeconds(1000 + 1000), -1.0f);
    EXPECT_EQ(SecondsToSend(-1.0f), -1);
    EXPECT_EQ(SecondsToSend(2.99f), 2);
    EXPECT_EQ(SecondsToSend(std::numeric_limits<float>::quiet_NaN()), -1);
    EXPECT_EQ(SecondsToSend(1e30f), -1);
}

TEST_F(DensityRecord, NoOperatorChangeIsLostToTheThreadsDensity)
{
    // The thread takes the device's density as often as it can; every change made on the
    // window side is the one the next send carries.
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop.load())
            TakeDeviceDensity(777.0f, true);
    });
    float d = 0, s = 0;
    TakeDensityToSend(&d, &s);
    EndDensitySend();
    int lost = 0;
    for (int i = 0; i < 2000; ++i) {
        // Each differs from the one set before it, the first from the 600 sent above: setting
        // the density it already has changes nothing, and the device's may take its place.
        const float change = 601.0f + static_cast<float>(i % 599);
        SetDensity(change);
        if (!TakeDensityToSend(&d, &s) ? change != GetLastSentDensity() : d != change)
            ++lost;
        // A change taken to send stays the density until its send has returned.
        if (GetDensity() != change)
            ++lost;
        EndDensitySend();
    }
    stop = true;
    poller.join();
    EXPECT_EQ(lost, 0);
}

// ---- The tick -------------------------------------------------------------------------------

// A tick whose meter, dialog and line are scripted.
class DensityTick : public ::testing::Test {
protected:
    struct Send { int addr; float density; int seconds; };

    void SetUp() override
    {
        ResetDensitySupply();
        NoDensityMeter = false;
        PumpOnSeen = false;
        FreeChartSamples();
        steps.meterOpen = [this] { return meterOpen; };
        steps.readMeter = [this] {
            ++reads;
            if (readings.empty())
                return -1.0f;
            const std::optional<float> r = readings.front();
            readings.erase(readings.begin());
            if (!r)
                throw EComPort(3, 5);  // the adapter was pulled
            return *r;
        };
        steps.abortOnLoss = [this] { return abortOnLoss; };
        steps.abortErrorCount = [this] { return errorCount; };
        steps.showDensity = [this](float d) { shown.push_back(d); };
        steps.showPortError = [this](const QString& t, bool inBox) {
            portErrors.push_back(t);
            portErrorsInBox.push_back(inBox);
        };
        steps.meterLost = [this](const QString& portFailure) {
            ++losses;
            lossCauses.push_back(portFailure);
            meterOpen = false;
        };
        steps.dispenserAddress = [] { return 7; };
        steps.sendDensity = [this](int addr, float density, int seconds) {
            sends.push_back({addr, density, seconds});
            return true;
        };
        steps.nowMs = [this] { return now; };
    }
    void TearDown() override
    {
        FreeChartSamples();
        ResetDensitySupply();
        NoDensityMeter = true;
    }
    // Ticks once for each reading (nullopt: the port fails) and returns the loss count after
    // each tick.
    std::vector<int> Run(const std::vector<std::optional<float>>& script)
    {
        std::vector<int> after;
        readings = script;
        for (size_t i = 0; i < script.size(); ++i) {
            EXPECT_TRUE(RunDensityTick(steps));
            after.push_back(losses);
        }
        return after;
    }

    DensityTickSteps steps;
    bool meterOpen = true;
    bool abortOnLoss = true;
    int errorCount = 3;
    std::vector<std::optional<float>> readings;
    int reads = 0;
    int losses = 0;
    std::vector<QString> lossCauses;
    int64_t now = 50000;
    std::vector<float> shown;
    std::vector<QString> portErrors;
    std::vector<bool> portErrorsInBox;
    std::vector<Send> sends;
};

TEST_F(DensityTick, TheLossCountDownAbortsAfterThatManyFailedReadsInARow)
{
    const float bad = -1.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        bool abortOnLoss;
        std::vector<std::optional<float>> script;
        std::vector<int> losses;  // after each tick
    };
    const std::vector<Case> cases = {
        {"three failures", true, {800.0f, bad, bad, bad}, {0, 0, 0, 1}},
        {"a good read starts again", true, {bad, bad, 801.0f, bad, bad, bad}, {0, 0, 0, 0, 0, 1}},
        {"a port failure counts", true, {bad, std::nullopt, std::nullopt}, {0, 0, 1}},
        {"no number counts", true, {nan, nan, nan}, {0, 0, 1}},
        {"box off: nothing", false, {bad, bad, bad, std::nullopt, bad}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDensitySupply();
        meterOpen = true;
        losses = 0;
        abortOnLoss = c.abortOnLoss;
        EXPECT_EQ(Run(c.script), c.losses);
    }
    // After a loss the port is closed: the next ticks read nothing.
    abortOnLoss = true;
    losses = 0;
    DensityLossCountdown = 1;
    Run({-1.0f});
    ASSERT_EQ(losses, 1);
    const int readsBefore = reads;
    RunDensityTick(steps);
    EXPECT_EQ(reads, readsBefore);
}

TEST_F(DensityTick, APortFailureIsShownOncePerLossEpisode)
{
    abortOnLoss = false;
    Run({std::nullopt, std::nullopt, -1.0f, std::nullopt});
    ASSERT_EQ(portErrors.size(), 1u);
    EXPECT_TRUE(portErrors[0].startsWith(QStringLiteral("Проблемы при выполнении функции ReadFile")));
    Run({812.0f, std::nullopt, std::nullopt});  // a good reading ends the episode
    EXPECT_EQ(portErrors.size(), 2u);
    // Without the loss box the failure is the technician's one box.
    EXPECT_EQ(portErrorsInBox, (std::vector<bool>{true, true}));
    // A count-down left at 0 (box switched on later) aborts at the next failure.
    abortOnLoss = true;
    DensityLossCountdown = 0;
    Run({std::nullopt});
    EXPECT_EQ(losses, 1);
}

// With the loss box on, the lost-link message is the one box: the port's failure goes to the
// status bar, once, at the first failed read, and the box names it.
TEST_F(DensityTick, WithTheLossBoxOnAPortFailureLeavesTheBoxToTheLostLinkMessage)
{
    errorCount = 3;
    DensityLossCountdown = 3;
    EXPECT_EQ(Run({812.0f, std::nullopt, std::nullopt, std::nullopt}), (std::vector<int>{0, 0, 0, 1}));
    ASSERT_EQ(portErrors.size(), 1u);
    EXPECT_EQ(portErrorsInBox, std::vector<bool>{false});
    EXPECT_TRUE(portErrors[0].startsWith(QStringLiteral("Проблемы при выполнении функции ReadFile")));
    EXPECT_EQ(lossCauses, std::vector<QString>{portErrors[0]});
    EXPECT_EQ(MeterLostBoxText(portErrors[0]), kMeterLostText + QStringLiteral("\n\nПлотномер: ") + portErrors[0]);

    // A meter that only stopped answering is lost without a cause; a failure of an earlier
    // episode, already named, is not named again.
    meterOpen = true;
    DensityLossCountdown = 2;
    Run({-1.0f, -1.0f});
    EXPECT_EQ(lossCauses.size(), 2u);
    EXPECT_EQ(lossCauses.back(), QString());
    EXPECT_EQ(MeterLostBoxText(QString()), kMeterLostText);
}

// Readings the frame cannot carry (a Plot3M meter reports any float): each goes to the sender
// once, to be refused with its message; the same one again is not; the device keeps what it
// was last sent, and the next reading the frame carries goes out.
TEST_F(DensityTick, AReadingTheFrameCannotCarryIsHandedOnceAndStaysUnsent)
{
    struct Step {
        float reading;
        std::vector<float> handed;  // to the sender at this tick
    };
    const std::vector<Step> script = {
        {800.0f, {800.0f}},
        {12345.678f, {12345.68f}},
        {12345.678f, {}},           // the same reading: said once is enough
        {12345.678f, {}},
        {800.0f, {}},               // what the device holds: nothing to send
        {12345.678f, {12345.68f}},  // after an in-range reading it is news again
        {10000000.0f, {10000000.0f}},
        {-5.0f, {-5.0f}},
        {-5.0f, {}},
        {9999.99f, {9999.99f}},     // the frame's last value
        {850.0f, {850.0f}},
    };
    for (const Step& step : script) {
        SCOPED_TRACE(step.reading);
        sends.clear();
        Run({step.reading});
        std::vector<float> handed;
        for (const Send& send : sends)
            handed.push_back(send.density);
        EXPECT_EQ(handed, step.handed);
        EXPECT_EQ(GetDensity(), RoundToHundredth(step.reading));  // shown and kept as read
    }
    EXPECT_EQ(GetLastSentDensity(), 850.0f);

    // While one waits unsent, the polling thread does not put the device's density in its place.
    Run({-5.0f});
    EXPECT_EQ(GetLastSentDensity(), 850.0f);
    EXPECT_FALSE(TakeDeviceDensity(790.0f, true));
    EXPECT_EQ(GetDensity(), -5.0f);
    EXPECT_FALSE(DensityValuesSnapshot().SendInFlight);
}

TEST_F(DensityTick, AReadingIsRoundedShownAndSentOncePerChange)
{
    errorCount = 9;
    DensityLossCountdown = 1;
    Run({850.126f});
    EXPECT_EQ(DensityLossCountdown, 9);  // a good read reloads the count
    EXPECT_EQ(shown, std::vector<float>{850.13f});
    EXPECT_EQ(GetDensity(), 850.13f);
    Run({850.128f, 850.13f, 851.0f});  // 850.13 twice more, then a change
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].addr, 7);
    EXPECT_EQ(sends[0].density, 850.13f);
    EXPECT_EQ(sends[0].seconds, -1);  // not timing: no seconds
    EXPECT_EQ(sends[1].density, 851.0f);

    // Timing from the pump-on edge: whole seconds go with the send.
    StartRunTiming(now - 2500);
    Run({852.0f});
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends[2].seconds, 2);
    EXPECT_EQ(GetElapsedSeconds(), 2.5f);

    // Nothing goes while the typed entry is open; the change goes once it closes.
    meterOpen = false;
    SetManualDensityEdit(true);
    SetDensity(900.0f);
    RunDensityTick(steps);
    EXPECT_EQ(sends.size(), 3u);
    EndManualDensityEdit(nullptr);
    RunDensityTick(steps);
    RunDensityTick(steps);
    ASSERT_EQ(sends.size(), 4u);
    EXPECT_EQ(sends[3].density, 900.0f);
}

TEST_F(DensityTick, UnderAHolderOfTheLineTheChangeWaitsForTheNextTick)
{
    meterOpen = false;
    SetDensity(700.0f);
    {
        PortBusyGuard held(PortBusyGuard::Mode::TryOnce);
        ASSERT_TRUE(held);
        RunDensityTick(steps);
    }
    EXPECT_TRUE(sends.empty());
    EXPECT_EQ(GetLastSentDensity(), 0.0f);
    RunDensityTick(steps);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].density, 700.0f);
}

TEST_F(DensityTick, ATickArrivingWhileOneRunsIsSkippedAndTheGuardIsClearedOnEveryWayOut)
{
    int nested = -1;
    steps.readMeter = [&] {
        nested = RunDensityTick(steps) ? 1 : 0;
        return 820.0f;
    };
    EXPECT_TRUE(RunDensityTick(steps));
    EXPECT_EQ(nested, 0);
    EXPECT_FALSE(DensityTickBusy);
    ASSERT_EQ(sends.size(), 1u);  // the skipped tick sent nothing

    steps.readMeter = []() -> float { throw std::runtime_error("not a port failure"); };
    EXPECT_THROW(RunDensityTick(steps), std::runtime_error);
    EXPECT_FALSE(DensityTickBusy);
    EXPECT_TRUE(RunDensityTick([&] {
        DensityTickSteps s = steps;
        s.meterOpen = nullptr;
        return s;
    }()));
}

TEST_F(DensityTick, SamplesEverySecondOfARunElseOnlyWhenVolumeOrMassMoved)
{
    meterOpen = false;
    ResetChartSamples();
    AddChartSample();
    VolumeValue = 0;
    MassValue = 0;
    PumpOnSeen = true;
    RunDensityTick(steps);
    RunDensityTick(steps);
    EXPECT_EQ(ChartSamplesSnapshot()->size(), 3u);
    PumpOnSeen = false;
    RunDensityTick(steps);
    EXPECT_EQ(ChartSamplesSnapshot()->size(), 3u);
    VolumeValue = 120;
    RunDensityTick(steps);
    RunDensityTick(steps);
    EXPECT_EQ(ChartSamplesSnapshot()->size(), 4u);
    VolumeValue = 0;
}

TEST_F(DensityTick, SamplesTakeTheMillisecondsSinceThePumpOnEdgeTheDeviceWholeSeconds)
{
    meterOpen = false;
    PumpOnSeen = true;
    struct Case { int64_t sinceEdgeMs; float sampleSeconds; int sentSeconds; };
    const Case cases[] = {{0, 0.0f, 0}, {999, 0.999f, 0}, {1000, 1.0f, 1}, {2500, 2.5f, 2}, {61001, 61.001f, 61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sinceEdgeMs);
        ResetChartSamples();
        sends.clear();
        StartRunTiming(now - c.sinceEdgeMs);
        SetDensity(GetDensity() + 1.0f);
        RunDensityTick(steps);
        const std::vector<DispensingSample> samples = *ChartSamplesSnapshot();
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_FLOAT_EQ(samples[0].ElapsedSeconds, c.sampleSeconds);
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].seconds, c.sentSeconds);
    }

    // A run as the charts get it: the thread samples every 250 ms (this cycle's time with the
    // volume shown the cycle before, which grows by 100 a cycle), the tick comes late, at 1.6 s
    // and 2.9 s after the edge, and its meter reading drops the density from 800 to 780 at
    // 1.6 s. In the order of their times the samples never step back.
    const int64_t edge = now;
    ResetChartSamples();
    StartRunTiming(edge);
    SetDensity(800.0f);
    VolumeValue = 0;
    meterOpen = true;
    readings = {780.0f, 780.0f};
    const int64_t tickAt[] = {1600, 2900};
    size_t nextTick = 0;
    for (int64_t ms = 250; ms <= 3000; ms += 250) {
        while (nextTick < std::size(tickAt) && tickAt[nextTick] < ms) {
            now = edge + tickAt[nextTick++];
            RunDensityTick(steps);
        }
        UpdateElapsedSeconds(edge + ms);  // the thread's density read
        AddChartSample();                 // its full-data step
        VolumeValue = VolumeValue + 100;  // the reply shown
    }
    std::vector<DispensingSample> samples = *ChartSamplesSnapshot();
    ASSERT_EQ(samples.size(), 14u);
    std::stable_sort(samples.begin(), samples.end(),
                     [](const DispensingSample& a, const DispensingSample& b) { return a.ElapsedSeconds < b.ElapsedSeconds; });
    for (size_t i = 1; i < samples.size(); ++i) {
        SCOPED_TRACE(samples[i].ElapsedSeconds);
        EXPECT_GE(samples[i].VolumeValue, samples[i - 1].VolumeValue);
        EXPECT_LE(samples[i].Density, samples[i - 1].Density);  // one drop, never back up
    }
    VolumeValue = 0;
}

// ---- The source and the tick's switch --------------------------------------------------------

TEST(DensitySource, TheDialogsResultChoosesTheSource)
{
    struct Case {
        bool ok;
        bool noMeterBefore;
        bool emulation;
        bool noMeterAfter;
        int image;
        bool trackBar;
    };
    const Case cases[] = {
        {false, true, true, false, 6, true},   // cancelled, or "Эмулятор": emulation
        {false, false, true, false, 6, true},
        {true, false, false, false, 6, false},  // a meter's port open
        {true, true, false, true, 5, false},    // "Отсутствует"
    };
    for (const Case& c : cases) {
        NoDensityMeter = c.noMeterBefore;
        EmulationOn = !c.emulation;
        const DensitySourceLook look = DensitySourceAfterDialog(c.ok);
        EXPECT_EQ(EmulationOn.load(), c.emulation);
        EXPECT_EQ(NoDensityMeter.load(), c.noMeterAfter);
        EXPECT_EQ(look.actionImage, c.image);
        EXPECT_EQ(look.trackBarEnabled, c.trackBar);
        EXPECT_EQ(look.arrowsShown, c.trackBar);
        EXPECT_EQ(look.typeButtonShown, std::optional<bool>(c.trackBar));
        EXPECT_EQ(look.groupShown, std::optional<bool>(!c.noMeterAfter));
    }
    EmulationOn = false;
    const DensitySourceLook lost = DensitySourceAfterLoss();
    EXPECT_TRUE(EmulationOn.load());
    EXPECT_EQ(lost.actionImage, 5);
    EXPECT_TRUE(lost.trackBarEnabled);
    EXPECT_TRUE(lost.arrowsShown);
    EXPECT_FALSE(lost.typeButtonShown.has_value());
    EXPECT_FALSE(lost.groupShown.has_value());
    NoDensityMeter = true;
    ResetDensitySupply();
}

TEST(DensityTickSwitch, TheTickRunsOnlyOnTheShownTabWithADensitySupplied)
{
    ResetDensitySupply();
    std::vector<bool> timer;
    SetDensityTickTimer([&](bool on) { timer.push_back(on); });
    NoDensityMeter = true;
    StartDensityTick();  // no density supplied yet
    SwitchDensityTick(true);
    EXPECT_FALSE(DensityTickRunning());
    NoDensityMeter = false;
    SwitchDensityTick(true);  // the dialog closed with a meter
    EXPECT_TRUE(DensityTickRunning());
    // The pump-on edge: off and on again, so the seconds count from the edge.
    SwitchDensityTick(false);
    SwitchDensityTick(true);
    EXPECT_EQ(timer, (std::vector<bool>{true, false, true}));
    {
        const DensityTickHold dialogShown;
        EXPECT_FALSE(DensityTickRunning());
        SwitchDensityTick(true);  // an edge meanwhile does not start it
        EXPECT_FALSE(DensityTickRunning());
    }
    EXPECT_TRUE(DensityTickRunning());
    StopDensityTick();  // the tab left
    EXPECT_FALSE(DensityTickRunning());
    SwitchDensityTick(true);  // the dialog closed on another page
    EXPECT_FALSE(DensityTickRunning());
    StartDensityTick();
    EXPECT_TRUE(DensityTickRunning());
    NoDensityMeter = true;
    SwitchDensityTick(false);  // "Отсутствует"
    StartDensityTick();
    EXPECT_FALSE(DensityTickRunning());
    SetDensityTickTimer(nullptr);
    ResetDensitySupply();
}

}  // namespace
