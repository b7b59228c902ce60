#pragma once
// The status polling thread. While continuous polling is on and the dispensing page is shown,
// it repeats a cycle of requests without pause: dispenser status, console status, stop reason,
// current density, full data, average density and flow rate. It never touches a widget: what
// it learns is shown by window steps it runs on the window thread while it waits, with the
// data in the variables below. It shares the line with the window thread under PortBusy,
// taken four times per cycle, so the window's commands run between those holds.
//
// No two threads can wait for each other:
// - a window step never opens a box and never waits for the line;
// - the worker lets go of the line before anything that could show a box, and such a box is
//   handed to the window thread without waiting for it;
// - a window-thread wait for the line is refused while the worker holding it waits for the
//   window thread (PortBusyGuard);
// - the owner waits for the thread's end while serving events, never while holding the line.
//
// The device's answers never end the loop (none, a refusal, a broken reply: the next cycle asks
// again). A transfer that finds the line itself gone does (the port failed, its adapter was
// pulled or the port was closed under the thread; see LineLossWatch): every later one would fail
// alike, as fast as the loop runs. The cycle ends at that transfer, message 23 is shown once and
// the owner is told (PollWindow::lineLost).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include <QString>
#include <QThread>

#include "dispensing/statusdecode.h"
#include "link/deviceport.h"

struct PollRequest;  // how one request of the cycle reads its reply (statuspoll.cpp)

// What a cycle reads off the dispensing page, once per cycle on the window thread.
struct PollTabValues {
    int dispenser = 1;       // CSpinEdit2
    int console = 51;        // CSpinEdit3
    bool consoleOn = false;  // CheckBox3
    bool massUnit = false;   // rbMass
};

// Where the window steps land; all run on the window thread. Empty ones do nothing.
struct PollWindow {
    std::function<PollTabValues()> tabValues;
    // The page's status display (state, dose buttons, lamps, error text, pump-on edge).
    std::function<void(const StatusReply&)> showStatus;
    // The four sensor lamps.
    std::function<void(const StatusReply&)> showSensors;
    // StaticText4.
    std::function<void(const QString&)> showResult;
    // The digit panels, VolumeValue and MassValue.
    std::function<void(const DispensingData&)> showData;
    // Label37 and Label41.
    std::function<void(const QString&)> showAvgDensity;
    std::function<void(const QString&)> showFlowRate;
    // With no density meter in use, the density the device reports moves the density bar
    // and field (the density supply fills both).
    std::function<bool()> noDensityMeter;
    std::function<void(float density)> showDensity;
    // The thread ended on a lost line: polling shows off.
    std::function<void()> lineLost;
};

// Handed from the worker to the window step that reads them, right before that step runs.
extern QString PollLine;  // one exchange-log line for the terminal; under PollLineMutex()
std::mutex& PollLineMutex();
extern std::atomic<int> LastPollResult;    // 141 accepted, else a message id
extern std::atomic<float> AvgDensity;      // kg/m3, parameter 0x40; 0: none
extern std::atomic<int> FlowRate;          // m3/h, parameter 0x48; 0: none
extern std::atomic<float> CurDensityRead;  // kg/m3, parameter 0x4F of this cycle

// "Ср. плотность: 850,25 кг/м3", "" for 0.
QString AvgDensityCaption(float density);
// "Ср. производительность: 45 м3/ч", "" for 0.
QString FlowRateCaption(int rate);

class TStatusPoll : public QThread {
    Q_OBJECT
public:
    enum class Start { Now, Later };
    // Runs at once unless told otherwise (tests drive single steps without the loop).
    explicit TStatusPoll(PollWindow window, Start start = Start::Now);
    // The owner waits for the end first (the object must not be running).
    ~TStatusPoll() override;

    // Asks the loop to end: at the top of the next cycle. A wait for the line or for the
    // hand-over to a window user ends at once; a free line is still used, so the cycle ends
    // whole where it can.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // The loop ended on a lost line.
    bool LineLost() const { return lineLost_.load(); }

    // The state digit of the last status shown minus '0'; 0 at creation.
    int LastState() const { return lastState_.load(); }
    // The dose result of a finished dispensing and its stop reason ("" at creation).
    QString StatusNote() const;

    // --- Worker side; the caller holds PortBusy. Window effects go through window steps.
    // A transfer that finds the line gone (LineLossWatch), here or in the stop-reason read,
    // ends the cycle with an exception of its own that the loop catches.
    uint8_t PollTransmitBytes(uint32_t count);
    uint8_t PollReceiveBytes(uint32_t count, uint32_t offset);
    // '1' and '5' bare, 'N' with a code byte; 141 accepted, 16 no reply, 17 CAN, 43 NAK,
    // 23 a short write. Shows nothing.
    int PollSendCmd(int addr, uint8_t cmd, uint8_t code);
    // True when a complete reply was read (and decoded); a refused command is shown, a
    // short or broken reply is not.
    bool PollStatus(int addr);
    bool PollConsoleStatus(int addr);
    bool PollCurrentDensity(int addr);
    bool PollFullData(int addr);
    bool PollAvgDensity(int addr);
    bool PollFlowRate(int addr);
    // Parameter 560 appended to StatusNote. A failed read leaves the note; its message waits
    // in pendingReadError until the line is let go (ReportPendingReadError).
    bool AppendStopReason(int addr);
    void ReportPendingReadError();

    // One whole cycle, as the loop runs it.
    void RunCycle();

    // --- Window steps (window thread, while the worker waits).
    void AddTransmitLine();
    void AddReceiveLine();
    void ShowLastError();
    void ShowStatus();
    void ShowConsoleLamps();
    void ShowStatusNote();
    void ShowFullData();
    void ShowAvgDensity();
    void ShowFlowRate();
    void ShowLineLost();  // message 23, and the owner told

protected:
    void run() override;

private:
    void Execute();
    void RunStep(void (TStatusPoll::*step)());
    bool Refused(int result);  // stores LastPollResult; shows it unless accepted
    // The transfers' terminal lines, through PollLine and a window step.
    void HandLineOver(const QString& line, bool transmission);
    // Purge, the command, and the reply read as `request` says: the reply's length in RxBuffer,
    // or none when the command was refused (shown) or the reply came short (not shown).
    std::optional<uint32_t> Request(int addr, const PollRequest& request);
    // A parameter's value: its digit characters 1 to `digits`; none as above or when one of
    // them is no digit.
    std::optional<int64_t> RequestNumber(int addr, const PollRequest& request, int digits);
    void setNote(const QString& note);

    PollWindow window_;
    const TransferRoute route_;
    std::atomic<bool> ran_{false};  // set as run() returns
    std::atomic<bool> terminated_{false};
    std::atomic<bool> lineLost_{false};
    std::atomic<int> lastState_{0};
    mutable std::mutex noteMutex_;
    QString statusNote_;
    // The decoded replies for the step that shows them; written by the worker only while no
    // step runs, read by the step while the worker waits.
    StatusReply statusReply_;
    StatusReply sensorReply_;
    DispensingData data_;
    struct ReadError {
        int id = 0;
        int deviceCode = 0;
    };
    std::optional<ReadError> pendingReadError_;
};
