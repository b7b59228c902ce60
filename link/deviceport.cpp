#include "link/deviceport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QThread>
#include <QTime>

#include "link/exchangelog.h"
#include "link/linkui.h"
#include "link/messages.h"
#include "platform/runonui.h"

SerialPort DevicePortHandle;
uint8_t TxBuffer[kPortBufferSize];
uint8_t RxBuffer[kPortBufferSize];
std::atomic<uint32_t> BytesDone{0};
QString PortName = QStringLiteral("/dev/ttyS0");
std::atomic<bool> ConverterMode{false};
std::atomic<uint32_t> LastTransmitTick{0};
LineSettings DevicePortDcb;
SerialTimeouts DevicePortTimeouts;

std::atomic<bool> PortShownOpen{false};
std::atomic<bool> OpenThroughConverter{false};
std::atomic<bool> EchoSuppression{false};

std::atomic<uint8_t> PortBusy{0};

namespace {

// The converter's switch to conversion mode; two silent attempts mean it took the frame.
const uint8_t kConverterFrame[9] = {0xF2, 0x36, 0x78, 0xE1, 0x5D, 0x79, 0x1F, 0xFC, 0xA5};
constexpr uint32_t kKeepAliveIdleMs = 3000;

class PortIo : public DeviceIo {
public:
    size_t write(const uint8_t* data, size_t count) override { return DevicePortHandle.write(data, count); }
    size_t read(uint8_t* buffer, size_t count) override { return DevicePortHandle.read(buffer, count); }
    void purge() override { DevicePortHandle.purge(); }
    bool lineGone() const override
    {
        return !DevicePortHandle.isOpen() || DevicePortHandle.lastHangUp() || DevicePortHandle.lastError() != 0;
    }
};

PortIo g_portIo;
std::atomic<DeviceIo*> g_io{&g_portIo};

std::mutex g_tickMutex;
std::function<uint32_t()> g_tickSource;

std::atomic<std::thread::id> g_busyOwner{std::thread::id()};
// Window-thread users waiting for the line, and how many of them got it so far.
std::atomic<int> g_windowWaiters{0};
std::atomic<uint32_t> g_windowTakes{0};
// Turns of the window waiters' loops: a count that stands still means the waiter is not
// looking at the line (its wait is suspended under a nested event loop or a long handler).
std::atomic<uint64_t> g_windowWaitTurns{0};
// The turn at which a worker last gave up leaving the line to the waiter; none at first.
std::atomic<uint64_t> g_passedOverAtTurn{~uint64_t{0}};

// Why the converter step's opening failed, for OpenDevicePort's caller (a refused permission
// has its own remedy to show).
SerialError g_converterOpenError = SerialError::None;

std::atomic<bool> g_lineCheck{false};

// What ends the port's users of their own (SetDevicePortUsersEnd).
std::mutex g_usersEndMutex;
std::function<void()> g_usersEnd;

// Transfers of this thread that fell short on a line that had gone.
thread_local uint64_t t_lineLosses = 0;

// Boxes of the link asked for while this thread held the line, shown once it lets go.
thread_local std::vector<std::pair<QString, bool>> t_heldBackBoxes;

DeviceIo& Io(const char* user)
{
    RequireLineHeld(user);
    return *g_io.load();
}

void ShowHeldBackBoxes()
{
    if (t_heldBackBoxes.empty())
        return;
    std::vector<std::pair<QString, bool>> boxes;
    boxes.swap(t_heldBackBoxes);
    for (const auto& [text, warning] : boxes) {
        // Runs from the guard's release (a destructor, too): nothing may leave it.
        try {
            LinkUiSide().ShowMessageBox(text, warning);
        } catch (...) {
        }
    }
}

bool OnWindowThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Appends "HH " per byte; the log line is built once per transfer.
void AppendHex(QString& line, const uint8_t* bytes, uint32_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    line.reserve(line.size() + static_cast<qsizetype>(count) * 3);
    for (uint32_t i = 0; i < count; ++i) {
        line.append(QLatin1Char(kDigits[bytes[i] >> 4]));
        line.append(QLatin1Char(kDigits[bytes[i] & 0x0F]));
        line.append(QLatin1Char(' '));
    }
}

// The window's transfers put their lines into the terminal from the calling thread (the window
// side hands them over when that is not the window thread) and stamp the keep-alive's clock.
void AddToTerminal(const QString& line, bool transmission)
{
    if (transmission)
        LinkUiSide().AddMemoLine(QString());
    LinkUiSide().AddMemoLine(line);
}

const TransferRoute& WindowRoute()
{
    static const TransferRoute route{"TransmitBytes", "ReceiveBytes", true, AddToTerminal};
    return route;
}

// Ends the converter state: the keep-alive stops and the converter box is usable again.
void LeaveConverterMode()
{
    ConverterMode = false;
    LinkUiSide().SetKeepAliveTimer(false);
    LinkUiSide().SetConverterCheckBoxEnabled(true);
}

// The one close of the device port, also before every new opening: the port's users of their
// own end first (a polling cycle must not run into a closed port, nor go on on a port set up
// anew), then the close holds the line, and `reopen` runs under the same hold. False, with
// nothing done, when the line cannot be had.
bool ClosePort(const std::function<void()>& reopen = {})
{
    EndDevicePortUsers();
    std::optional<PortBusyGuard> line;
    if (!PortBusyHeldByThisThread()) {
        line.emplace(PortBusyGuard::Mode::Wait);
        if (!line->owns()) {
            ShowStatusText(LineRefusedText());
            return false;
        }
    }
    DevicePortHandle.close();
    if (reopen)
        reopen();
    return true;
}

bool OpenWith(const QString& name, const LineSettings& settings, const SerialTimeouts& timeouts, SerialError* err)
{
    bool ok = false;
    SerialError e = SerialError::Io;  // the line could not be had for the change
    ClosePort([&] {
        DevicePortDcb = settings;
        DevicePortTimeouts = timeouts;
        e = SerialError::None;
        ok = DevicePortHandle.open(name.toStdString(), settings, timeouts, &e);
        if (ok)
            DevicePortHandle.purge();
    });
    if (err)
        *err = e;
    return ok;
}

// A worker about to take the line leaves it to a window-thread user that waits for it: until
// one such user got it, none waits any more, the limit passed or the worker is told to stop.
// A user that cannot run meanwhile (a box, a long handler) costs the workers the limit once:
// passed over, it is left alone until its wait has turned again, or every take of the
// workers would wait the limit for as long as the box stands.
void LeaveLineToWindowWaiter(const std::function<bool()>& cancelled)
{
    auto passedOver = [] { return g_windowWaitTurns.load() == g_passedOverAtTurn.load(); };
    if (g_windowWaiters.load() == 0 || passedOver())
        return;
    const uint32_t takes = g_windowTakes.load();
    const uint32_t start = TickCount();
    while (g_windowWaiters.load() > 0 && g_windowTakes.load() == takes && !cancelled() && !passedOver()) {
        if (TickCount() - start >= static_cast<uint32_t>(kLineHandoverLimitMs)) {
            g_passedOverAtTurn.store(g_windowWaitTurns.load());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

namespace {
LineSettings MakeLineSettings(const char* text, DtrControl dtr, RtsControl rts)
{
    LineSettings s;
    ParseLineSettings(text, &s);
    s.dtr = dtr;
    s.rts = rts;
    return s;
}
}  // namespace

LineSettings DeviceLineSettings()
{
    return MakeLineSettings("baud=4800 parity=E data=7 stop=2", DtrControl::Enable, RtsControl::Toggle);
}

SerialTimeouts DeviceTimeouts() { return {200, 50, 400, 50, 200}; }

LineSettings PairingLineSettings()
{
    return MakeLineSettings("baud=9600 parity=N data=8 stop=1", DtrControl::Enable, RtsControl::Toggle);
}

SerialTimeouts PairingTimeouts() { return {50, 50, 400, 50, 200}; }

LineSettings ConverterLineSettings()
{
    return MakeLineSettings("baud=19200 parity=N data=8 stop=1", DtrControl::Disable, RtsControl::Disable);
}

SerialTimeouts ConverterTimeouts() { return {50, 1, 500, 1, 1000}; }

void SetDeviceIo(DeviceIo* io) { g_io.store(io ? io : &g_portIo); }

uint32_t TickCount()
{
    {
        std::lock_guard<std::mutex> lock(g_tickMutex);
        if (g_tickSource)
            return g_tickSource();
    }
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetTickSource(std::function<uint32_t()> source)
{
    std::lock_guard<std::mutex> lock(g_tickMutex);
    g_tickSource = std::move(source);
}

QString TimeStampText() { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz")); }

void PurgePort() { Io("PurgePort").purge(); }

DeviceIo& ActiveDeviceIo(const char* user) { return Io(user); }

bool OpenDevicePort(const QString& name, SerialError* err)
{
    if (err)
        *err = SerialError::None;
    if (OpenThroughConverter) {
        ConverterMode = EnterConverterMode(name);
        if (!ConverterMode) {
            LinkUiSide().SetKeepAliveTimer(false);
            if (err)
                *err = g_converterOpenError;
            return false;
        }
        LinkUiSide().SetConverterCheckBoxEnabled(false);
        LinkUiSide().SetKeepAliveTimer(true);
    }
    if (!OpenWith(name, DeviceLineSettings(), DeviceTimeouts(), err)) {
        if (ConverterMode)
            LeaveConverterMode();
        return false;
    }
    return true;
}

bool OpenDevicePort9600(const QString& name)
{
    return OpenWith(name, PairingLineSettings(), PairingTimeouts(), nullptr);
}

bool EnterConverterMode(const QString& name)
{
    LinkUiSide().ShowWarningWindow(
        QStringLiteral("Устройства \"Зорен-531\" и \"Зорен-614ВК\" будут переведены в режим преобразования.\r\n"
                       "Переход в рабочий режим через 10 секунд после закрытия порта"),
        10);
    LinkUiSide().ProcessEvents();

    // The switch is an exchange like any other: the line is ours for it (pairing mode reopens
    // the port under its own hold). The port's users end before: under the line they could not.
    EndDevicePortUsers();
    std::optional<PortBusyGuard> line;
    if (!PortBusyHeldByThisThread()) {
        line.emplace(PortBusyGuard::Mode::Wait);
        if (!line->owns()) {
            g_converterOpenError = SerialError::Io;
            ShowStatusText(LineRefusedText());
            return false;
        }
    }

    g_converterOpenError = SerialError::Io;  // a failure after the opening
    SerialError openError = SerialError::None;
    if (!OpenWith(name, ConverterLineSettings(), ConverterTimeouts(), &openError)) {
        g_converterOpenError = openError;
        ShowStatusText(QStringLiteral("порт невозможно открыть"));
        return false;
    }
    std::copy(std::begin(kConverterFrame), std::end(kConverterFrame), TxBuffer);
    for (int attempt = 0; attempt < 2; ++attempt) {
        PurgePort();
        TransmitBytes(sizeof kConverterFrame);
        if (BytesDone != sizeof kConverterFrame) {
            ShowStatusText(QStringLiteral("Ошибка записи"));
            ClosePort();
            return false;
        }
        ReceiveBytes(1, 0);
        if (BytesDone > 0) {
            ShowStatusText(QStringLiteral("Не удалось перевести Зорен-531 в режим преобразования"));
            ClosePort();
            return false;
        }
    }
    ClosePort();
    return true;
}

bool CloseDevicePort() { return !PortShownOpen || CloseDevicePortNow(); }

bool CloseDevicePortNow()
{
    if (!ClosePort())
        return false;
    LeaveConverterMode();
    return true;
}

void SetDevicePortUsersEnd(std::function<void()> end)
{
    std::lock_guard<std::mutex> lock(g_usersEndMutex);
    g_usersEnd = std::move(end);
}

void EndDevicePortUsers()
{
    // The users' end shows on the page: a window's work.
    if (!OnWindowThread())
        return;
    std::function<void()> end;
    {
        std::lock_guard<std::mutex> lock(g_usersEndMutex);
        end = g_usersEnd;
    }
    if (end)
        end();
}

uint8_t TransmitBytes(uint32_t count) { return TransmitBytes(WindowRoute(), count); }

uint8_t ReceiveBytes(uint32_t count, uint32_t offset) { return ReceiveBytes(WindowRoute(), count, offset); }

uint8_t TransmitBytes(const TransferRoute& route, uint32_t count)
{
    if (count > kPortBufferSize)
        count = kPortBufferSize;
    // The stamp is the transfer's start.
    QString line = TimeStampText() + QStringLiteral(">> Передача: ");
    DeviceIo& io = Io(route.transmitName);
    const uint32_t written = static_cast<uint32_t>(io.write(TxBuffer, count));
    if (written < count && io.lineGone())
        ++t_lineLosses;
    BytesDone = written;
    if (route.stampsTransmitTick)
        LastTransmitTick = TickCount();
    AppendHex(line, TxBuffer, written);
    route.toTerminal(line, true);
    WriteLogLine(line, true);
    if (EchoSuppression) {
        // The echo of a two-wire line; a short echo counts as a failed write for the caller.
        BytesDone = static_cast<uint32_t>(io.read(RxBuffer, written));
    }
    return static_cast<uint8_t>(BytesDone.load());
}

LineLossWatch::LineLossWatch() : start_(t_lineLosses) {}

bool LineLossWatch::lost() const { return t_lineLosses != start_; }

int LineFailureOr(const LineLossWatch& watch, int id) { return watch.lost() ? kResultWriteError : id; }

void ShowExchangeFailure(const LineLossWatch& watch, int id) { ShowStatusMessage(LineFailureOr(watch, id)); }

uint8_t ReceiveBytes(const TransferRoute& route, uint32_t count, uint32_t offset)
{
    if (offset > kPortBufferSize)
        offset = kPortBufferSize;
    if (count > kPortBufferSize - offset)
        count = kPortBufferSize - offset;
    QString line = TimeStampText() + QStringLiteral(">> Прием: ");
    uint32_t got = 0;
    if (count) {
        DeviceIo& io = Io(route.receiveName);
        got = static_cast<uint32_t>(io.read(RxBuffer + offset, count));
        if (got < count && io.lineGone())
            ++t_lineLosses;
    }
    BytesDone = got;
    AppendHex(line, RxBuffer + offset, got);
    route.toTerminal(line, false);
    WriteLogLine(line, false);
    return static_cast<uint8_t>(got);
}

bool KeepAliveTick()
{
    if (!ConverterMode)
        return false;
    if (TickCount() - LastTransmitTick.load() < kKeepAliveIdleMs)
        return false;
    PortBusyGuard busy(PortBusyGuard::Mode::TryOnce);
    if (!busy)
        return false;
    TxBuffer[0] = 0x00;
    TransmitBytes(1);
    return true;
}

PortBusyGuard::PortBusyGuard(Mode mode) : PortBusyGuard(mode, nullptr) {}

PortBusyGuard::PortBusyGuard(Mode mode, const std::atomic<bool>* cancel)
{
    const std::thread::id self = std::this_thread::get_id();
    const bool window = OnWindowThread();
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    if (!window && mode == Mode::Wait)
        LeaveLineToWindowWaiter(cancelled);
    bool waiting = false;  // counted among the window thread's waiters
    for (;;) {
        if (PortBusy.exchange(1) == 0) {
            g_busyOwner.store(self);
            owns_ = true;
            if (waiting) {
                g_windowTakes.fetch_add(1);
                g_windowWaiters.fetch_sub(1);
            }
            return;
        }
        // Held by this very thread (a nested event loop under a holder): waiting would never end.
        if (mode == Mode::TryOnce || g_busyOwner.load() == self || cancelled())
            break;
        if (window) {
            // The holder waits for the very call this thread is running: it cannot let go first.
            if (WorkerWaitsOnUi(g_busyOwner.load()))
                break;
            // Counted before the waiter itself, so that a worker that sees the waiter sees
            // this turn too.
            g_windowWaitTurns.fetch_add(1);
            if (!waiting) {
                waiting = true;
                g_windowWaiters.fetch_add(1);
            }
            LinkUiSide().ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (waiting)
        g_windowWaiters.fetch_sub(1);
}

PortBusyGuard::~PortBusyGuard() { release(); }

void PortBusyGuard::release()
{
    if (!owns_)
        return;
    owns_ = false;
    g_busyOwner.store(std::thread::id());
    PortBusy.store(0);
    ShowHeldBackBoxes();
}

bool PortBusyHeldByThisThread()
{
    return PortBusy.load() != 0 && g_busyOwner.load() == std::this_thread::get_id();
}

void SetLineOwnershipCheck(bool on) { g_lineCheck.store(on); }

bool LineOwnershipCheckOn() { return g_lineCheck.load(); }

void RequireLineHeld(const char* function)
{
    if (!g_lineCheck.load() || PortBusyHeldByThisThread())
        return;
    std::fprintf(stderr, "line-ownership check: %s called by a thread that does not hold the device line (PortBusy)\n",
                 function);
    std::fflush(stderr);
    std::abort();
}

void RequireLineFree(const char* what)
{
    if (!g_lineCheck.load() || !PortBusyHeldByThisThread())
        return;
    std::fprintf(stderr, "line-ownership check: %s while the calling thread holds the device line (PortBusy)\n",
                 what);
    std::fflush(stderr);
    std::abort();
}

void ShowLinkBox(const QString& text, bool warning)
{
    if (PortBusyHeldByThisThread()) {
        t_heldBackBoxes.emplace_back(text, warning);
        return;
    }
    LinkUiSide().ShowMessageBox(text, warning);
}

bool RunHoldingLine(const std::function<void()>& exchange)
{
    const PortBusyGuard line(PortBusyGuard::Mode::Wait);
    if (!line)
        return false;
    exchange();
    return true;
}

QString LineRefusedText() { return QStringLiteral("Линия связи занята другим обменом: команда не выполнена"); }

CommandLineHold::CommandLineHold() : guard_(PortBusyGuard::Mode::Wait)
{
    if (!guard_)
        ShowStatusText(LineRefusedText());
}
