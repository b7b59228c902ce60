#include "dispensing/statusrequest.h"

#include <chrono>

#include "dispensing/chartsamples.h"
#include "dispensing/dispensingvalues.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/frame.h"
#include "link/messages.h"
#include "link/textprotocol.h"

std::atomic<bool> ContinuousPolling{false};
std::atomic<bool> PumpOnSeen{false};
std::atomic<bool> ContinueDispensing{false};
QString DispensingResultText;
QString DoseResultPart;

namespace {

constexpr int kStopReasonParam = 560;

// The byte after an accepted command must open a body; anything else is no reply to read.
bool BodyFollows()
{
    if (RxBuffer[0] == ctl::STX)
        return true;
    ShowStatusMessage(kResultRefused);
    return false;
}

bool EtxPairAt(uint32_t i) { return RxBuffer[i] == ctl::ETX && RxBuffer[i + 1] == ctl::ETX; }

// A read of the reply that broke off: said only when the line was found gone, since a reply
// that merely breaks off is no message's matter.
bool BrokeOff(const LineLossWatch& watch)
{
    if (watch.lost())
        ShowStatusMessage(kResultWriteError);
    return false;
}

}  // namespace

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool RequestStatus(int addr, int flag, uint32_t* received)
{
    PurgePort();
    if (SendCmd(addr, '1', flag == 1 ? 1 : 0, 0, 0) != kResultAccepted)
        return false;
    if (!BodyFollows())
        return false;
    const LineLossWatch watch;
    // Nine bytes hold the shortest reply (three characters); then two at a time until the
    // second ETX, which stands right before the checksum.
    ReceiveBytes(9, 0);
    if (BytesDone.load() < 9)
        return BrokeOff(watch);
    uint32_t got = 9;
    while (RxBuffer[got - 2] != ctl::ETX) {
        if (got + 2 > kPortBufferSize)
            return false;  // a babbling line: no reply is that long
        ReceiveBytes(2, got);
        if (BytesDone.load() < 2)
            return BrokeOff(watch);
        got += 2;
    }
    if (received)
        *received = got;
    return true;
}

bool RequestDispensingData(int addr, uint32_t* received)
{
    PurgePort();
    if (SendCmd(addr, '5', 0, 0, 0) != kResultAccepted)
        return false;
    if (!BodyFollows())
        return false;
    auto done = [received](uint32_t got) {
        if (received)
            *received = got;
        return true;
    };
    const LineLossWatch watch;
    ReceiveBytes(35, 0);
    if (BytesDone.load() < 35)
        return BrokeOff(watch);
    if (EtxPairAt(32))
        return done(35);  // 16 characters
    ReceiveBytes(10, 35);
    if (BytesDone.load() < 10)
        return BrokeOff(watch);
    if (EtxPairAt(42))
        return done(45);  // 21 characters
    // The high digits may break off: what came is kept, the rest counts as absent.
    ReceiveBytes(4, 45);
    uint32_t got = 45 + BytesDone.load();
    if (watch.lost())
        return BrokeOff(watch);
    if (got < 49)
        return done(got);
    if (EtxPairAt(46))
        return done(49);  // 23 characters
    ReceiveBytes(4, 49);
    got = 49 + BytesDone.load();
    if (watch.lost())
        return BrokeOff(watch);
    return done(got);  // 25 characters
}

RunStartHooks& DispensingRunHooks()
{
    static RunStartHooks hooks;
    return hooks;
}

bool NotePumpFlag(bool pumpOn)
{
    if (!pumpOn) {
        PumpOnSeen = false;
        return false;
    }
    if (PumpOnSeen.exchange(true))
        return false;
    if (ContinueDispensing.load())
        return false;
    RunStartHooks& hooks = DispensingRunHooks();
    if (hooks.stopDensityTick)
        hooks.stopDensityTick();
    StartRunTiming(SteadyMs());
    VolumeValue = 0;
    MassValue = 0;
    ResetChartSamples();
    AddChartSample();
    if (hooks.startDensityTick)
        hooks.startDensityTick();
    return true;
}

bool ShowsNoAnswer(const QString& panelText)
{
    const qsizetype blank = panelText.indexOf(QLatin1Char(' '));
    return blank > 0 && QStringView(panelText).mid(blank + 1) == GetMessage(kResultNoAnswer);
}

bool ComposeStopReason(const QString& doseResult, int n, QString* result)
{
    if (n <= 0)
        return false;
    switch (n) {
    case 1: case 13: case 14: case 22:
        // These already say how the dose ended.
        *result = StopReasonText(n);
        break;
    default:
        *result = doseResult + QStringLiteral(". ") + StopReasonText(n);
        break;
    }
    return true;
}

StopReasonRead ReadStopReasonParam(int addr)
{
    StopReasonRead r;
    QString text;
    r.read = ReadParamText(addr, kStopReasonParam, text, r.err, &r.deviceCode);
    if (!r.read)
        return r;
    // One whole number; several values or a fraction say nothing we could show.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (ok)
        r.reason = value;
    return r;
}

bool ReadStopReason(int addr, int* n)
{
    const StopReasonRead r = ReadStopReasonParam(addr);
    if (!r.read) {
        ShowTextResult(r.err, r.deviceCode);
        return false;
    }
    if (!r.reason)
        return false;
    *n = *r.reason;
    return true;
}
