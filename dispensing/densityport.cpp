/*
 * Keeps the density meter's port, its stored choices and the settings last applied to it, and
 * derives each meter type's line settings, time-outs and default form. OpenDensityPort records the
 * settings only once the port opens, and later form edits are checked and applied over those
 * records. OpenMeter opens the port, runs a Micro Motion meter's set-up after a confirmation, and
 * takes one reading; the port is closed again on every outcome but Opened, and before an exception
 * is passed on.
 */
#include "dispensing/densityport.h"

#include <exception>
#include <mutex>
#include <thread>

#include "dispensing/densitymeter.h"
#include "link/linkui.h"
#include "link/messages.h"
#include "platform/runonui.h"

QString DensityPortName = kDefaultDensityPortName;
bool AutoCloseDensityDialog = false;
uint8_t DensityMeterAddress = 1;
SerialPort DensityPortHandle;
std::atomic<bool> NoDensityMeter{true};
std::atomic<bool> EmulatorChosen{false};
bool MicroMotionSetupAsk = true;
LineSettings DensityPortDcb;
SerialTimeouts DensityPortTimeouts;

const QString kMicroMotionSetupQuestion =
    QStringLiteral("Для работы с плотномером программа установит новые значения следующих регистров:\n"
                   "Регистр 0520 (Порядок следования байт): 1 (2-3-0-1)\n"
                   "Регистр 0039 (Единицы измерения плотности): 92 (кг/м^3)\n"
                   "Продолжить?");
const QString kSetupCancelled = QStringLiteral("Отменено пользователем");

LineSettings DensityLineSettings(int type)
{
    LineSettings s;
    s.baud = 9600;
    s.dataBits = 8;
    // Plot3M gets no parity; every other type, kMeterNone and kMeterEmulator included, gets even
    // parity.
    s.parity = type == kMeterPlot3M ? Parity::None : Parity::Even;
    s.stopBits = StopBits::One;
    s.dtr = DtrControl::Disable;
    s.rts = RtsControl::Disable;
    return s;
}

SerialTimeouts DensityTimeouts(int type)
{
    if (type == kMeterPlot3M)
        return SerialTimeouts{0, 2, 130, 2, 1000};
    // Any type other than Plot3M gets the Micro Motion time-outs.
    return SerialTimeouts{240, 2, 1000, 2, 200};
}

PortSettingsForm DensityDefaultForm(int type)
{
    // Micro Motion's defaults are those it opens with, even parity included: odd parity would
    // leave the meter answering frames the port takes for broken.
    if (type != kMeterPlot3M)
        return FormFromPort(DensityLineSettings(type), DensityTimeouts(type));
    // The last value is 130 here but 1000 in DensityTimeouts, so "По умолчанию" for Plot3M does
    // not restore the time-outs the port opened with.
    return FormFromPort(DensityLineSettings(type), SerialTimeouts{0, 2, 130, 2, 130});
}

bool OpenDensityPort(const QString& name, int type, SerialError* err)
{
    const LineSettings line = DensityLineSettings(type);
    const SerialTimeouts timeouts = DensityTimeouts(type);
    // On failure DensityPortDcb and DensityPortTimeouts keep the values of the port opened before.
    if (!DensityPortHandle.open(name.toStdString(), line, timeouts, err))
        return false;
    DensityPortDcb = line;
    DensityPortTimeouts = timeouts;
    DensityPortHandle.purge();
    DensityPortHandle.setRts(false);
    return true;
}

void CloseDensityPort() { DensityPortHandle.close(); }

void PurgeDensityPort() { DensityPortHandle.purge(); }

PortSettingsCheck CheckDensityPortSettings(const PortSettingsForm& form, const LineSettings& settings,
                                           const SerialTimeouts& timeouts)
{
    // The meter's opening values go up to 1000 ms, so its edits take four digits.
    return CheckPortSettings(form, settings, timeouts, 9999, 9600);
}

int ApplyDensityPortSettings(const PortSettingsForm& form, int successId)
{
    return ApplyCheckedSettings(CheckDensityPortSettings(form, DensityPortDcb, DensityPortTimeouts),
                                DensityPortHandle, DensityPortDcb, DensityPortTimeouts, successId);
}

// The call's exception is kept and rethrown on the caller's thread, so both paths throw alike.
void RunMeterCall(const std::function<void()>& call)
{
    if (!OnUiThread()) {
        call();
        return;
    }
    std::mutex m;
    bool done = false;
    std::exception_ptr error;
    // The worker captures locals by reference; join before returning keeps them alive until it
    // ends.
    std::thread worker([&] {
        try {
            call();
        } catch (...) {
            // Stored before `done` is set under the lock, so the waiting side sees it once `done`
            // reads true.
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(m);
        done = true;
    });
    // Returns once the predicate holds, serving the window's events meanwhile.
    WaitWhileProcessingEvents([&] {
        std::lock_guard<std::mutex> lock(m);
        return done;
    });
    worker.join();
    if (error)
        std::rethrow_exception(error);
}

MeterOpening OpenMeter(const QString& name, int type, uint8_t address, const std::function<bool()>& confirm,
                       const std::function<void(const std::function<void()>&)>& run)
{
    MeterOpening r;
    if (!OpenDensityPort(name, type, &r.openError)) {
        r.outcome = MeterOpening::Outcome::OpenFailed;
        return r;
    }
    // With no `run`, meter calls block the current thread.
    auto runCall = [&run](const std::function<void()>& call) {
        if (run)
            run(call);
        else
            call();
    };
    try {
        if (type == kMeterMicroMotion) {
            QString result;
            // A missing `confirm` counts as No.
            if (MicroMotionSetupAsk && !(confirm && confirm())) {
                result = kSetupCancelled;
            } else {
                // Cleared before the set-up runs, so a set-up that then fails is not asked about
                // again in this run.
                MicroMotionSetupAsk = false;
                runCall([&] { result = Plot3m::SetupMicroMotion(DensityPortHandle, address); });
            }
            if (!result.isEmpty()) {
                CloseDensityPort();
                r.outcome = MeterOpening::Outcome::SetupFailed;
                r.text = result;
                return r;
            }
        }
        // Types other than 0 and 1 read -1.0 here and end as NoReading.
        runCall([&] { r.density = Plot3m::ReadDensity(DensityPortHandle, address, type); });
    } catch (...) {
        // A port that failed under the set-up or the first reading is no connected meter.
        CloseDensityPort();
        // Rethrows the original exception, EComPort included, unchanged.
        throw;
    }
    // Exact comparison: ReadDensity returns exactly -1.0 when no valid answer came.
    if (r.density == -1.0f) {
        CloseDensityPort();
        r.outcome = MeterOpening::Outcome::NoReading;
        return r;
    }
    r.outcome = MeterOpening::Outcome::Opened;
    return r;
}
