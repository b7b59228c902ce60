#pragma once
// The one serial line to the device: the port, its buffers, the two transfers every
// exchange is made of, and the PortBusy rule that serialises users of the line.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include <QString>

#include "link/resultids.h"
#include "platform/serialport.h"

constexpr uint32_t kPortBufferSize = 1040;

extern SerialPort DevicePortHandle;
extern uint8_t TxBuffer[kPortBufferSize];
extern uint8_t RxBuffer[kPortBufferSize];
extern std::atomic<uint32_t> BytesDone;
extern QString PortName;  // window thread only; default "/dev/ttyS0"
extern std::atomic<bool> ConverterMode;
extern std::atomic<uint32_t> LastTransmitTick;
extern LineSettings DevicePortDcb;           // settings of the last opening; the port dialog changes them
extern SerialTimeouts DevicePortTimeouts;

// Flags the port dialog owns; the link reads them and never a widget.
extern std::atomic<bool> PortShownOpen;       // the dialog shows the port open
extern std::atomic<bool> OpenThroughConverter;  // "through the converter" is checked
extern std::atomic<bool> EchoSuppression;     // read back the echo of every transmission

// Line settings and time-outs by use.
LineSettings DeviceLineSettings();      // 4800 7E2, DTR on, RTS toggle
SerialTimeouts DeviceTimeouts();        // 200 / 50 / 400 / 50 / 200
LineSettings PairingLineSettings();     // 9600 8N1, DTR on, RTS toggle
SerialTimeouts PairingTimeouts();       // 50 / 50 / 400 / 50 / 200
LineSettings ConverterLineSettings();   // 19200 8N1, DTR and RTS off
SerialTimeouts ConverterTimeouts();     // 50 / 1 / 500 / 1 / 1000

// Opens the device port (through the converter first when OpenThroughConverter is set).
// False on failure with the reason in `err`; the port is then closed.
bool OpenDevicePort(const QString& name, SerialError* err = nullptr);
bool OpenDevicePort9600(const QString& name);
bool EnterConverterMode(const QString& name);
// The port is closed in one place, which also closes it before every new opening: first the
// port's users of their own end (EndDevicePortUsers), then the close holds the line, so no
// transfer runs into a closed or half-set port. False when the line cannot be had (the status
// bar says so): the port then stays as it was.
bool CloseDevicePort();     // only while the dialog shows the port open (true when it does not)
bool CloseDevicePortNow();  // unconditionally

// What ends every user of the device port that runs on its own (the polling thread) and shows
// it ended; set once by the main window. EndDevicePortUsers runs it on the window thread before
// the port is closed or opened anew (elsewhere it does nothing). Outside the line it waits for
// their end, serving events; a caller that will hold the line across a close ends them before
// it takes the line, since under it they are only told to end.
void SetDevicePortUsersEnd(std::function<void()> end);
void EndDevicePortUsers();

uint8_t TransmitBytes(uint32_t count);
uint8_t ReceiveBytes(uint32_t count, uint32_t offset);

// Where a transfer's terminal line goes, and what the transfer names and stamps. TransmitBytes
// and ReceiveBytes add their lines to the terminal on the calling thread and stamp the
// keep-alive's clock; the polling thread's own transfers hand their lines to the window thread
// and leave the clock alone. Bytes, lines and log are the same either way.
struct TransferRoute {
    const char* transmitName;  // named by the line-ownership check
    const char* receiveName;
    bool stampsTransmitTick;   // LastTransmitTick
    // One transfer's line for the terminal memo; a transmission's comes after an empty line.
    std::function<void(const QString& line, bool transmission)> toTerminal;
};
uint8_t TransmitBytes(const TransferRoute& route, uint32_t count);
uint8_t ReceiveBytes(const TransferRoute& route, uint32_t count, uint32_t offset);

void PurgePort();
QString TimeStampText();  // "hh:mm:ss:zzz"

// The byte mover under TransmitBytes, ReceiveBytes and PurgePort: the device port itself, or an
// in-memory one that tests and fuzz targets install.
class DeviceIo {
public:
    virtual ~DeviceIo() = default;
    virtual size_t write(const uint8_t* data, size_t count) = 0;
    virtual size_t read(uint8_t* buffer, size_t count) = 0;
    virtual void purge() = 0;
    // Whether the line has gone away at the last transfer: the port is closed, the far end hung
    // up or the driver failed the call (an adapter pulled out). A time-out is not that.
    virtual bool lineGone() const { return false; }
};
void SetDeviceIo(DeviceIo* io);  // nullptr: DevicePortHandle

// Whether a transfer (TransmitBytes, ReceiveBytes) of the calling thread fell short because the
// line has gone (see DeviceIo::lineGone) while the watch lived. A short echo, a silent device or
// a write the line was too slow to take is no such loss. A long run ends on it: every later
// exchange would fail alike.
class LineLossWatch {
public:
    LineLossWatch();
    bool lost() const;

private:
    uint64_t start_;
};

// What a failed exchange ends with: the line's own failure, kResultWriteError ("Ошибка записи"),
// when a transfer found the line gone while `watch` lived; `id` otherwise. Every command function
// of the link judges its failures so, with a watch over its whole exchange: a lost line is never
// told as a silent device, a refusal or a bad reply. An action made of several exchanges asks
// IsLineFailure (link/resultids.h) of a result, or its own watch, and ends there: nothing it
// would do after (a read-back, a verdict, a box, a success) follows a lost line.
int LineFailureOr(const LineLossWatch& watch, int id);
// Shows LineFailureOr(watch, id) in the main status bar.
void ShowExchangeFailure(const LineLossWatch& watch, int id);

// Milliseconds of a steady clock; tests install their own source.
uint32_t TickCount();
void SetTickSource(std::function<uint32_t()> source);  // empty: the steady clock

// The keep-alive timer's tick: sends one 0x00 byte through the converter when nothing was
// transmitted for 3 s and the line is free. True when the byte was sent.
bool KeepAliveTick();

// The byte mover the transfers use now. `user` names the caller for the line-ownership check
// below.
DeviceIo& ActiveDeviceIo(const char* user = "ActiveDeviceIo");

// PortBusy: 0 idle, 1 an exchange runs. Taken with one atomic exchange and held by a guard
// that clears it on every way out.
extern std::atomic<uint8_t> PortBusy;

class PortBusyGuard {
public:
    enum class Mode {
        TryOnce,  // one attempt (timer ticks)
        Wait,     // wait while held: the window thread keeps processing events, other threads
                  // sleep 10 ms per test; refused at once when the window thread already holds it
    };
    explicit PortBusyGuard(Mode mode = Mode::Wait);
    // A worker's wait. While a window-thread user waits for the line, the worker lets it go
    // first: before taking the line it waits until that user has taken it, at most
    // kLineHandoverLimitMs (the waiter may stand in a box). A waiter passed over so is left
    // alone by every worker until its wait loop turns again. `cancel` set ends the hand-over
    // and the wait at once (the guard then owns nothing); a free line is still taken.
    //
    // On the window thread a wait is refused while the holder is a worker blocked in a call
    // the window thread is running (RunOnUi): that holder cannot let go before the wait ends.
    PortBusyGuard(Mode mode, const std::atomic<bool>* cancel);
    ~PortBusyGuard();
    PortBusyGuard(const PortBusyGuard&) = delete;
    PortBusyGuard& operator=(const PortBusyGuard&) = delete;

    bool owns() const { return owns_; }
    explicit operator bool() const { return owns_; }
    // Clears PortBusy (early, or at the guard's end); then the link's boxes asked for meanwhile
    // on this thread come (ShowLinkBox).
    void release();

private:
    bool owns_ = false;
};

// True when the calling thread holds PortBusy.
bool PortBusyHeldByThisThread();

// The line-ownership check. With it on, every write, read and purge through the link (and every
// command heading in the terminal) aborts the program, naming the function, when the calling
// thread does not hold PortBusy. Test programs switch it on; the program leaves it off.
void SetLineOwnershipCheck(bool on);
bool LineOwnershipCheckOn();
// Aborts as above unless the calling thread holds the line (nothing when the check is off).
void RequireLineHeld(const char* function);
// Aborts when the calling thread holds the line: `what` (a box, a question) must never run
// under it (nothing when the check is off).
void RequireLineFree(const char* what);

// A modal box of the link (the warning type or the plain one). Shown at once, or, when the
// calling thread holds the line, as soon as that thread lets it go: no box waits for the
// operator while the line is held.
void ShowLinkBox(const QString& text, bool warning);

// Runs `exchange` on the calling thread holding the line for it, waiting for the line as
// PortBusyGuard::Mode::Wait does. False, with nothing run, when the line cannot be had (an
// exchange of this very thread is running below).
bool RunHoldingLine(const std::function<void()>& exchange);

// What a command says when it cannot have the line (see RunHoldingLine): it was not run.
QString LineRefusedText();

// The line for one window command: waits for it as PortBusyGuard::Mode::Wait does, and when it
// cannot be had says so in the main status bar (LineRefusedText) instead of running silently
// nothing.
class CommandLineHold {
public:
    CommandLineHold();
    explicit operator bool() const { return guard_.owns(); }
    void release() { guard_.release(); }

private:
    PortBusyGuard guard_;
};

// How long a worker leaves the line to a waiting window-thread user at most (on TickCount):
// about one step of the polling cycle.
constexpr int kLineHandoverLimitMs = 200;
