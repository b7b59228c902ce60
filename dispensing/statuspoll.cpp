#include "dispensing/densityport.h"
#include "dispensing/statuspoll.h"

#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>

#include "dispensing/chartsamples.h"
#include "dispensing/dispensingvalues.h"
#include "dispensing/statusrequest.h"
#include "link/deviceport.h"
#include "link/exchangelog.h"
#include "link/frame.h"
#include "link/linkui.h"
#include "link/messages.h"
#include "link/textprotocol.h"
#include "platform/runonui.h"
#include "platform/safeapplication.h"

QString PollLine;
std::atomic<int> LastPollResult{kResultAccepted};
std::atomic<float> AvgDensity{0.0f};
std::atomic<int> FlowRate{0};
std::atomic<float> CurDensityRead{0.0f};

// How a request of the cycle reads its reply into RxBuffer from offset 0 (character i at byte
// 2i, its complement at 2i + 1; a reply ends with ETX, ETX and the checksum): a first piece,
// then further pieces while the reply's end test fails.
struct PollRequest {
    enum class End {
        Etx,      // an ETX right before the checksum
        EtxPair,  // the ETX pair right before the checksum
    };
    struct Piece {
        enum Take {
            Whole,      // fewer bytes fail the request
            AsItComes,  // fewer bytes end the reply where it broke off
            Repeated,   // whole, and again while the end test fails
        };
        uint32_t count = 0;  // 0: no piece
        Take take = Whole;
    };

    uint8_t command;  // '1' and '5' bare, 'N' with its parameter code
    uint8_t code;
    uint32_t first;  // fewer bytes fail the request
    End end = End::EtxPair;
    std::array<Piece, 3> more{};  // none: the first piece is the reply
};

namespace {

constexpr auto kCyclePause = std::chrono::milliseconds(10);

// The number text of `value` with `decimals` decimals and the decimal comma.
QString FixedText(double value, int decimals)
{
    return QString::number(value, 'f', decimals).replace(QLatin1Char('.'), QLatin1Char(','));
}

using End = PollRequest::End;
constexpr PollRequest::Piece Whole(uint32_t count) { return {count, PollRequest::Piece::Whole}; }
constexpr PollRequest::Piece AsItComes(uint32_t count) { return {count, PollRequest::Piece::AsItComes}; }
constexpr PollRequest::Piece Repeated(uint32_t count) { return {count, PollRequest::Piece::Repeated}; }

// The cycle's requests. A console status holds 3, 5, 7 or 8 characters. The full data's high
// digits may break off: what came counts, the rest is absent (the decoder looks only at bytes
// of this reply).
//                                    command code  first  end           further pieces
constexpr PollRequest kStatus         {'1',    0,    9,    End::Etx,     {Repeated(2)}};
constexpr PollRequest kConsoleStatus  {'1',    0,    9,    End::EtxPair, {Whole(4), Whole(4), Whole(2)}};
constexpr PollRequest kFullData       {'5',    0,    35,   End::EtxPair, {Whole(10), AsItComes(4), AsItComes(4)}};
constexpr PollRequest kCurrentDensity {'N',    0x4F, 17};
constexpr PollRequest kAvgDensity     {'N',    0x40, 17};
constexpr PollRequest kFlowRate       {'N',    0x48, 13};

// True when the `got` bytes read so far end as `end` says.
bool ReplyEnded(End end, uint32_t got)
{
    if (RxBuffer[got - 2] != ctl::ETX)
        return false;
    return end == End::Etx || RxBuffer[got - 3] == ctl::ETX;
}

// The thread reports some failures in boxes, posted to the window thread so that it never
// waits for them. While one of them is open, a failure that repeats every cycle adds no
// second box under it.
void PostReport(const std::shared_ptr<std::atomic<bool>>& open, std::function<void()> report)
{
    if (open->exchange(true))
        return;
    PostToUi([open, report = std::move(report)] {
        struct Reset {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Reset() { flag->store(false); }
        } reset{open};
        report();
    });
}

std::shared_ptr<std::atomic<bool>>& ReadErrorOpen()
{
    static auto flag = std::make_shared<std::atomic<bool>>(false);
    return flag;
}

std::shared_ptr<std::atomic<bool>>& FailureOpen()
{
    static auto flag = std::make_shared<std::atomic<bool>>(false);
    return flag;
}

// Thrown by a transfer of the thread that found the line gone: the cycle ends there.
struct LineGone {};

void EndCycleIfLost(const LineLossWatch& watch)
{
    if (watch.lost())
        throw LineGone{};
}

}  // namespace

std::mutex& PollLineMutex()
{
    static std::mutex m;
    return m;
}

QString AvgDensityCaption(float density)
{
    if (density == 0.0f)
        return QString();
    return QStringLiteral("Ср. плотность: ") + FixedText(density, 2) + QStringLiteral(" кг/м3");
}

QString FlowRateCaption(int rate)
{
    if (rate == 0)
        return QString();
    return QStringLiteral("Ср. производительность: ") + QString::number(rate) + QStringLiteral(" м3/ч");
}

// ---- The thread ------------------------------------------------------------------------------

TStatusPoll::TStatusPoll(PollWindow window, Start start)
    : window_(std::move(window)),
      route_{"PollTransmitBytes", "PollReceiveBytes", false,
             [this](const QString& line, bool transmission) { HandLineOver(line, transmission); }}
{
    if (start == Start::Now)
        this->start();
}

TStatusPoll::~TStatusPoll()
{
    // The owner has waited already; this only keeps a forgotten wait from tearing a running
    // thread down.
    Terminate();
    if (isRunning()) {
        WaitWhileProcessingEvents([this] { return isFinished(); });
        wait();
    }
    // QThread's end orders the thread before this, but inside Qt, out of the race checker's
    // sight; this takes the thread's last step in terms it sees (see run()).
    (void)ran_.load(std::memory_order_acquire);
}

void TStatusPoll::Terminate() { terminated_ = true; }

QString TStatusPoll::StatusNote() const
{
    std::lock_guard<std::mutex> lock(noteMutex_);
    return statusNote_;
}

void TStatusPoll::setNote(const QString& note)
{
    std::lock_guard<std::mutex> lock(noteMutex_);
    statusNote_ = note;
}

void TStatusPoll::run()
{
    Execute();
    ran_.store(true, std::memory_order_release);
}

void TStatusPoll::Execute()
{
    while (!Terminated()) {
        QString failure;
        bool failed = false;
        bool lost = false;
        try {
            RunCycle();
        } catch (const LineGone&) {
            lost = true;
        } catch (const std::exception& e) {
            failed = true;
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failed = true;
        }
        // The guards have let go of the line by now.
        if (lost) {
            lineLost_ = true;
            terminated_ = true;
            RunStep(&TStatusPoll::ShowLineLost);
            break;
        }
        // The box may open.
        if (failed) {
            PostReport(FailureOpen(), [failure] {
                try {
                    throw std::runtime_error(failure.toStdString());
                } catch (...) {
                    ShowCurrentException();
                }
            });
        }
        std::this_thread::sleep_for(kCyclePause);
    }
}

void TStatusPoll::RunStep(void (TStatusPoll::*step)())
{
    RunOnUi([this, step] { (this->*step)(); });
}

void TStatusPoll::RunCycle()
{
    PollTabValues tab;
    if (window_.tabValues)
        RunOnUi([&] { tab = window_.tabValues(); });

    // The status group: dispenser, console lamps, stop reason, result text.
    {
        PortBusyGuard line(PortBusyGuard::Mode::Wait, &terminated_);
        if (line) {
            bool ok = PollStatus(tab.dispenser);
            const bool shown = ok;
            if (ok) {
                sensorReply_ = statusReply_;
                RunStep(&TStatusPoll::ShowStatus);
            }
            if (tab.consoleOn)
                ok = PollConsoleStatus(tab.console);
            if (ok)
                RunStep(&TStatusPoll::ShowConsoleLamps);
            // Only on a note rebuilt from this cycle's status, or it would grow by itself.
            if (shown && LastState() == 4)
                AppendStopReason(tab.dispenser);
            RunStep(&TStatusPoll::ShowStatusNote);
        }
    }
    ReportPendingReadError();

    // Density and full data.
    {
        PortBusyGuard line(PortBusyGuard::Mode::Wait, &terminated_);
        if (line) {
            if (PollCurrentDensity(tab.dispenser))
                TakeDeviceDensity(CurDensityRead.load(), !NoDensityMeter.load());
            if (PollFullData(tab.dispenser)) {
                // The sample carries this cycle's time and density with the volume and mass
                // shown last cycle.
                if (PumpOnSeen.load())
                    AddChartSample();
                else
                    AddChartSampleIfChanged();
                RunStep(&TStatusPoll::ShowFullData);
            }
        }
    }

    if (tab.massUnit) {
        PortBusyGuard line(PortBusyGuard::Mode::Wait, &terminated_);
        if (line && PollAvgDensity(tab.dispenser))
            RunStep(&TStatusPoll::ShowAvgDensity);
    } else {
        AvgDensity = 0.0f;
        RunStep(&TStatusPoll::ShowAvgDensity);
    }

    {
        PortBusyGuard line(PortBusyGuard::Mode::Wait, &terminated_);
        if (line && PollFlowRate(tab.dispenser))
            RunStep(&TStatusPoll::ShowFlowRate);
    }
}

// ---- Line functions --------------------------------------------------------------------------

uint8_t TStatusPoll::PollTransmitBytes(uint32_t count)
{
    const LineLossWatch watch;
    const uint8_t n = TransmitBytes(route_, count);
    EndCycleIfLost(watch);
    return n;
}

uint8_t TStatusPoll::PollReceiveBytes(uint32_t count, uint32_t offset)
{
    const LineLossWatch watch;
    const uint8_t n = ReceiveBytes(route_, count, offset);
    EndCycleIfLost(watch);
    return n;
}

void TStatusPoll::HandLineOver(const QString& line, bool transmission)
{
    {
        std::lock_guard<std::mutex> lock(PollLineMutex());
        PollLine = line;
    }
    RunStep(transmission ? &TStatusPoll::AddTransmitLine : &TStatusPoll::AddReceiveLine);
}

int TStatusPoll::PollSendCmd(int addr, uint8_t cmd, uint8_t code)
{
    FrameBuilder frame(TxBuffer, kPortBufferSize);
    frame.start(addr, cmd);
    if (cmd == 'N')
        frame.payload(code);
    const uint32_t length = static_cast<uint32_t>(frame.finish());
    PollTransmitBytes(length);
    if (BytesDone.load() != length)
        return kResultWriteError;
    PollReceiveBytes(1, 0);
    if (BytesDone.load() == 0)
        return kResultNoAnswer;
    if (RxBuffer[0] == ctl::DEL) {
        PollReceiveBytes(1, 0);
        if (BytesDone.load() == 0)
            return kResultNoAnswer;
    }
    switch (RxBuffer[0]) {
    case ctl::CAN: return kResultRefused;
    case ctl::NAK: return kResultNotSupported;
    default: return kResultAccepted;
    }
}

bool TStatusPoll::Refused(int result)
{
    LastPollResult = result;
    if (result == kResultAccepted)
        return false;
    RunStep(&TStatusPoll::ShowLastError);
    return true;
}

// ---- Requests --------------------------------------------------------------------------------

std::optional<uint32_t> TStatusPoll::Request(int addr, const PollRequest& request)
{
    PurgePort();
    if (Refused(PollSendCmd(addr, request.command, request.code)))
        return std::nullopt;
    PollReceiveBytes(request.first, 0);
    if (BytesDone.load() < request.first)
        return std::nullopt;
    uint32_t got = request.first;
    for (const PollRequest::Piece& piece : request.more) {
        if (piece.count == 0)
            break;
        do {
            if (ReplyEnded(request.end, got))
                return got;
            if (got + piece.count > kPortBufferSize)
                return std::nullopt;
            PollReceiveBytes(piece.count, got);
            const uint32_t came = BytesDone.load();
            if (came < piece.count) {
                if (piece.take != PollRequest::Piece::AsItComes)
                    return std::nullopt;
                return got + came;
            }
            got += piece.count;
        } while (piece.take == PollRequest::Piece::Repeated);
    }
    return got;
}

std::optional<int64_t> TStatusPoll::RequestNumber(int addr, const PollRequest& request, int digits)
{
    if (!Request(addr, request))
        return std::nullopt;
    // Character 0 echoes the code; the number's digits follow it.
    const std::optional<uint64_t> value = ReplyDigits(RxBuffer + 2, digits);
    if (!value)
        return std::nullopt;
    return static_cast<int64_t>(*value);
}

bool TStatusPoll::PollStatus(int addr)
{
    StatusReply reply;
    const std::optional<uint32_t> got = Request(addr, kStatus);
    if (!got || !DecodeStatusReply(RxBuffer, *got, &reply))
        return false;
    statusReply_ = reply;
    return true;
}

bool TStatusPoll::PollConsoleStatus(int addr)
{
    StatusReply reply;
    const std::optional<uint32_t> got = Request(addr, kConsoleStatus);
    if (!got || !DecodeStatusReply(RxBuffer, *got, &reply))
        return false;
    sensorReply_ = reply;
    return true;
}

bool TStatusPoll::PollCurrentDensity(int addr)
{
    const std::optional<int64_t> hundredths = RequestNumber(addr, kCurrentDensity, 6);
    if (!hundredths)
        return false;
    CurDensityRead = static_cast<float>(static_cast<double>(*hundredths) / 100.0);
    UpdateElapsedSeconds(SteadyMs());
    return true;
}

bool TStatusPoll::PollFullData(int addr)
{
    DispensingData data;
    const std::optional<uint32_t> got = Request(addr, kFullData);
    if (!got || !DecodeDispensingData(RxBuffer, *got, &data))
        return false;
    data_ = data;
    return true;
}

bool TStatusPoll::PollAvgDensity(int addr)
{
    AvgDensity = 0.0f;
    const std::optional<int64_t> hundredths = RequestNumber(addr, kAvgDensity, 6);
    if (!hundredths)
        return false;
    AvgDensity = static_cast<float>(static_cast<double>(*hundredths) / 100.0);
    return true;
}

bool TStatusPoll::PollFlowRate(int addr)
{
    FlowRate = 0;
    const std::optional<int64_t> rate = RequestNumber(addr, kFlowRate, 4);
    if (!rate)
        return false;
    FlowRate = static_cast<int>(*rate);
    return true;
}

bool TStatusPoll::AppendStopReason(int addr)
{
    const LineLossWatch watch;
    PurgePort();
    const StopReasonRead r = ReadStopReasonParam(addr);
    EndCycleIfLost(watch);
    if (!r.read) {
        if (r.err != kResultOk)
            pendingReadError_ = ReadError{r.err, r.deviceCode};
        return false;
    }
    if (!r.reason)
        return false;
    setNote(StatusNote() + QStringLiteral(". ") + StopReasonText(*r.reason));
    return true;
}

void TStatusPoll::ReportPendingReadError()
{
    if (!pendingReadError_)
        return;
    const ReadError e = *pendingReadError_;
    pendingReadError_.reset();
    // Some of these messages come with a box: posted, not waited for.
    PostReport(ReadErrorOpen(), [e] { ShowTextResult(e.id, e.deviceCode); });
}

// ---- Window steps ----------------------------------------------------------------------------

void TStatusPoll::AddTransmitLine()
{
    QString line;
    {
        std::lock_guard<std::mutex> lock(PollLineMutex());
        line = PollLine;
    }
    LinkUiSide().AddMemoLine(QString());
    LinkUiSide().AddMemoLine(line);
}

void TStatusPoll::AddReceiveLine()
{
    QString line;
    {
        std::lock_guard<std::mutex> lock(PollLineMutex());
        line = PollLine;
    }
    LinkUiSide().AddMemoLine(line);
}

void TStatusPoll::ShowLastError() { ShowStatusMessage(LastPollResult.load()); }

void TStatusPoll::ShowStatus()
{
    lastState_ = statusReply_.stateChar - '0';
    // The dose result goes to the note, which the thread shows itself.
    setNote(statusReply_.state == DispensingState::Finished ? DoseResultText(statusReply_.doseResult) : QString());
    if (window_.showStatus)
        window_.showStatus(statusReply_);
}

void TStatusPoll::ShowConsoleLamps()
{
    if (window_.showSensors)
        window_.showSensors(sensorReply_);
}

void TStatusPoll::ShowStatusNote()
{
    if (window_.showResult)
        window_.showResult(StatusNote());
}

void TStatusPoll::ShowFullData()
{
    if (window_.showData)
        window_.showData(data_);
    if (window_.noDensityMeter && window_.noDensityMeter() && window_.showDensity)
        window_.showDensity(GetDensity());
}

void TStatusPoll::ShowAvgDensity()
{
    if (window_.showAvgDensity)
        window_.showAvgDensity(AvgDensityCaption(AvgDensity.load()));
}

void TStatusPoll::ShowFlowRate()
{
    if (window_.showFlowRate)
        window_.showFlowRate(FlowRateCaption(FlowRate.load()));
}

void TStatusPoll::ShowLineLost()
{
    ShowStatusMessage(kResultWriteError);
    if (window_.lineLost)
        window_.lineLost();
}
