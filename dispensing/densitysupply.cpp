#include "dispensing/densitysupply.h"

#include <cmath>
#include <utility>

#include <QLocale>

#include "dispensing/chartsamples.h"
#include "dispensing/densitymeter.h"
#include "dispensing/densityport.h"
#include "dispensing/statusrequest.h"
#include "link/deviceport.h"
#include "link/idcommands.h"
#include "platform/ownedhook.h"

std::atomic<bool> EmulationOn{true};
int DensityLossCountdown = 3;
bool DensityTickBusy = false;

const QString kIncorrectDensityText = QStringLiteral("Введено некорректное значение");
const QString kDensityOutOfRangeText = QStringLiteral("Введенное значение выходит за границы допустимого интервала");
const QString kMeterLostText =
    QStringLiteral("Потеряна связь с плотномером. Налив прерван. Программа переведена в режим эмуляции плотномера");

QString MeterPortFailureText(const QString& failure) { return QStringLiteral("Плотномер: ") + failure; }

QString MeterLostBoxText(const QString& portFailure)
{
    if (portFailure.isEmpty())
        return kMeterLostText;
    return kMeterLostText + QStringLiteral("\n\n") + MeterPortFailureText(portFailure);
}

namespace {

constexpr int kInitialLossCountdown = 3;
constexpr double kLongestSentSeconds = 99999.0;

// The failure of the meter's port shown in this loss episode, empty while none (ended by a good
// reading or by giving the meter up).
QString episodePortError;

// The switch of Timer3.
struct TickSwitch {
    std::function<void(bool)> timer;
    bool tabShown = false;
    bool wanted = true;
    int holds = 0;
    bool running = false;
};
TickSwitch tickSwitch;

void ApplyTickSwitch()
{
    const bool run = tickSwitch.tabShown && tickSwitch.wanted && tickSwitch.holds == 0 && !NoDensityMeter.load();
    if (run == tickSwitch.running)
        return;
    tickSwitch.running = run;
    if (tickSwitch.timer)
        tickSwitch.timer(run);
}

}  // namespace

DensityTickGuard::DensityTickGuard()
{
    if (DensityTickBusy)
        return;
    DensityTickBusy = true;
    owns_ = true;
}

DensityTickGuard::~DensityTickGuard()
{
    if (owns_)
        DensityTickBusy = false;
}

// ---- The track bar and the density field --------------------------------------------------

int TrackBarPosition(float density)
{
    if (std::isnan(density))
        return kTrackBarMax;
    const double position = kTrackBarMax + kTrackBarMin - std::trunc(static_cast<double>(density));
    if (position < kTrackBarMin)
        return kTrackBarMin;
    if (position > kTrackBarMax)
        return kTrackBarMax;
    return static_cast<int>(position);
}

float DensityAtPosition(int position) { return static_cast<float>(kTrackBarMax - position + kTrackBarMin); }

QString DensityText(float density)
{
    return QString::number(static_cast<double>(density), 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

float RoundToHundredth(float density)
{
    if (!std::isfinite(density))
        return density;
    const double scaled = static_cast<double>(density) * 100.0;
    double whole = std::floor(scaled);
    const double rest = scaled - whole;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    return static_cast<float>(whole / 100.0);
}

// ---- Typed entry ---------------------------------------------------------------------------

QString OpenTypedText(const QString& text)
{
    if (text.contains(QLatin1Char(',')))
        return text;
    return text + QStringLiteral(",00");
}

TypedDensity CheckTypedDensity(const QString& text)
{
    // The workstation's format has the decimal comma; a point is taken for one.
    QString number = text.trimmed();
    number.replace(QLatin1Char('.'), QLatin1Char(','));
    bool ok = false;
    double value = -1.0;
    // One comma at most: "1,200,5" is no number here, as it is none in the workstation's format.
    if (number.count(QLatin1Char(',')) <= 1) {
        number.replace(QLatin1Char(','), QLatin1Char('.'));
        value = QLocale::c().toDouble(number, &ok);
    }
    if (!ok || !std::isfinite(value))
        value = -1.0;
    TypedDensity r;
    if (value == -1.0) {
        r.refusal = kIncorrectDensityText;
        return r;
    }
    if (value < kTrackBarMin || value > kTrackBarMax) {
        r.refusal = kDensityOutOfRangeText;
        return r;
    }
    r.ok = true;
    r.value = static_cast<float>(value);
    return r;
}

// ---- The source ----------------------------------------------------------------------------

DensitySourceLook DensitySourceAfterDialog(bool ok)
{
    DensitySourceLook look;
    if (!ok) {
        NoDensityMeter = false;
        EmulationOn = true;
        look.actionImage = 6;
        look.trackBarEnabled = true;
        look.arrowsShown = true;
        look.typeButtonShown = true;
    } else {
        EmulationOn = false;
        look.actionImage = NoDensityMeter.load() ? 5 : 6;
        look.trackBarEnabled = false;
        look.arrowsShown = false;
        look.typeButtonShown = false;
    }
    look.groupShown = !NoDensityMeter.load();
    return look;
}

DensitySourceLook DensitySourceAfterLoss()
{
    CloseDensityPort();
    EmulationOn = true;
    DensitySourceLook look;
    look.actionImage = 5;
    look.trackBarEnabled = true;
    look.arrowsShown = true;
    return look;
}

// ---- The tick ------------------------------------------------------------------------------

int SecondsToSend(float elapsedSeconds)
{
    if (!(elapsedSeconds >= 0.0f) || elapsedSeconds > kLongestSentSeconds)
        return -1;
    return static_cast<int>(elapsedSeconds);
}

bool RunDensityTick(const DensityTickSteps& steps)
{
    const DensityTickGuard guard;
    if (!guard)
        return false;

    if (steps.meterOpen && steps.meterOpen()) {
        float d = -1.0f;
        QString portError;
        try {
            if (steps.readMeter)
                d = steps.readMeter();
        } catch (const EComPort& e) {
            // A pulled adapter fails every read: it counts towards the loss like silence.
            d = -1.0f;
            portError = e.message();
        }
        if (steps.closing && steps.closing())
            return true;
        const bool abortOnLoss = steps.abortOnLoss && steps.abortOnLoss();
        if (d == -1.0f || !std::isfinite(d)) {
            if (!portError.isEmpty() && episodePortError.isEmpty()) {
                episodePortError = portError;
                // With the loss box on, its message is the one box the technician meets.
                if (steps.showPortError)
                    steps.showPortError(portError, !abortOnLoss);
            }
            // At or below 0, not only at 0: a count-down left at 0 by an earlier loss (the box
            // switched on since) must not run on below it unheard.
            if (abortOnLoss && --DensityLossCountdown <= 0) {
                // The abort's own result may take the status bar: the box names the failure too.
                const QString cause = std::exchange(episodePortError, QString());
                if (steps.meterLost)
                    steps.meterLost(cause);
            }
        } else {
            episodePortError.clear();
            if (abortOnLoss && steps.abortErrorCount)
                DensityLossCountdown = steps.abortErrorCount();
            const float density = RoundToHundredth(d);
            SetDensity(density);
            if (steps.showDensity)
                steps.showDensity(density);
        }
    }

    // In milliseconds, as the polling thread keeps it: the samples below lie among the thread's
    // in the order of their moments. The device is sent whole seconds.
    UpdateElapsedSeconds(steps.nowMs ? steps.nowMs() : SteadyMs());

    // Under a window-thread holder of the line (a nested loop) the send would be refused; the
    // change stays unsent and goes with the next tick.
    float density = 0.0f;
    float seconds = -1.0f;
    // A density the frame cannot carry goes to the sender once, which says so; it is not sent
    // and not taken for sent, so the next reading the frame carries goes out.
    bool uncarried = false;
    const auto carried = [](float d) { return DensityFrameValue(d); };
    if (!PortBusyHeldByThisThread() && TakeDensityToSend(&density, &seconds, carried, &uncarried)) {
        // Until the send has had its exchange the device still holds the old density; the
        // polling thread must not take that back as the current one.
        struct SendEnd {
            bool taken;
            ~SendEnd()
            {
                if (taken)
                    EndDensitySend();
            }
        } sendEnd{!uncarried};
        const int addr = steps.dispenserAddress ? steps.dispenserAddress() : 0;
        const int sent = SecondsToSend(seconds);
        if (steps.sendDensity)
            steps.sendDensity(addr, density, sent);
        else
            SendDensity(addr, density, sent);
    }

    if (PumpOnSeen.load())
        AddChartSample();
    else
        AddChartSampleIfChanged();
    return true;
}

// ---- Switching the tick --------------------------------------------------------------------

void SetDensityTickTimer(std::function<void(bool running)> timer)
{
    tickSwitch.timer = std::move(timer);
    tickSwitch.running = false;
    ApplyTickSwitch();
}

void SetDensityTickTimer(QObject* owner, std::function<void(bool running)> timer)
{
    SetOwnedHook(tickSwitch.timer, owner, std::move(timer));
    tickSwitch.running = false;
    ApplyTickSwitch();
}

void ReleaseDensityTickTimer(const QObject* owner)
{
    if (HookOwnedBy(tickSwitch.timer, owner))
        SetDensityTickTimer(nullptr);
}

void StartDensityTick()
{
    tickSwitch.tabShown = true;
    tickSwitch.wanted = true;
    ApplyTickSwitch();
}

void StopDensityTick()
{
    tickSwitch.tabShown = false;
    ApplyTickSwitch();
}

void SwitchDensityTick(bool on)
{
    tickSwitch.wanted = on;
    ApplyTickSwitch();
}

bool DensityTickRunning() { return tickSwitch.running; }

DensityTickHold::DensityTickHold()
{
    ++tickSwitch.holds;
    ApplyTickSwitch();
}

DensityTickHold::~DensityTickHold()
{
    --tickSwitch.holds;
    ApplyTickSwitch();
}

void ResetDensitySupply()
{
    ResetDensityValues();
    EmulationOn = true;
    DensityLossCountdown = kInitialLossCountdown;
    DensityTickBusy = false;
    episodePortError.clear();
    tickSwitch.tabShown = false;
    tickSwitch.wanted = true;
    tickSwitch.holds = 0;
    ApplyTickSwitch();
}
