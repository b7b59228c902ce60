#pragma once
// What the benchmark programs share, so that each of them says only what it times and prints.
// Every program in bench/ links it (bench/CMakeLists.txt).
//
//   Clock, Ms(), TimeUs()        the steady clock; a duration in ms; one timed run in us
//   Figures, Summarize()         median, 95th percentile and longest of a set of samples
//   Measure()                    `count` runs of one step, each timed (us)
//   PrintFigures(),              the "median ... us   p95 ... us" line, and the three lines
//   PrintAgainstBare()           of the program beside the bare exchange and its overhead
//   EmulatedDevice               the device emulator on a pseudo-terminal with its models, and
//                                the device port opened onto it as the program opens it
//   BarePort                     the same pseudo-terminal opened with bare system calls: what
//                                an exchange costs without the program
//   GapWatch,                    the longest gap between events of the window thread while
//   TimeOnWindowThread()         something runs on it
//   PageBench                    the parameter page on the emulated device for its whole-table
//                                runs ("Считать все", "Записать все"), and their report

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTimer>

#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/dispensing_device_model.h"

class TParamPage;

// ---- Time and figures ------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One run of `run`, in microseconds; a run that fails stops the program with a message.
double TimeUs(const std::function<bool()>& run);

struct Figures {
    double median = 0;
    double p95 = 0;
    double longest = 0;
};

// Of `samples`, in their own unit; all zero when there are none.
Figures Summarize(std::vector<double> samples);
// `count` runs of `run`, each timed (microseconds).
Figures Measure(int count, const std::function<bool()>& run);
// Median and p95 of `a` less those of `b`: the program's overhead over the bare exchange.
Figures Difference(const Figures& a, const Figures& b);

// "  <label>  median ... us   p95 ... us", the label left-aligned in `width` characters.
void PrintFigures(int width, const char* label, const Figures& f);
// The program's figures, the bare exchange's and "program overhead:" (the difference).
void PrintAgainstBare(int width, const char* programLabel, const Figures& program, const char* bareLabel,
                      const Figures& bare);

// ---- The emulated device ---------------------------------------------------------------------

// The device emulator on a pseudo-terminal pair, answering as `answers` says. The models come
// before the emulator, so that they outlive its thread; tune them and the emulator directly.
class EmulatedDevice {
public:
    enum class Answers {
        Ack,         // the emulator's own ACK to every request
        Parameters,  // the device model: parameters, status, totalizers, plain commands
        Dispensing,  // the device model with the dispensing cycle on top
    };
    explicit EmulatedDevice(Answers answers = Answers::Parameters);
    ~EmulatedDevice();  // closes the device port if it is open
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    const std::string& path() const { return emu.portPath(); }
    // Opens the device port onto the emulator as the program does; false after a message.
    bool openPort();
    void closePort();

    DeviceModel model;
    DispensingDeviceModel dispensing;
    DeviceEmulator emu;

private:
    bool open_ = false;
};

// A pseudo-terminal opened with bare system calls in raw mode: a request written and its reply
// read cost only the pseudo-terminal and the emulator.
class BarePort {
public:
    explicit BarePort(const std::string& path);  // isOpen() false after a message
    ~BarePort();
    BarePort(const BarePort&) = delete;
    BarePort& operator=(const BarePort&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Writes `frame` and reads until `replyLength` bytes are in (copied to `reply` if given).
    bool request(const uint8_t* frame, size_t length, size_t replyLength, uint8_t* reply = nullptr);

private:
    int fd_ = -1;
};

// ---- The window thread -----------------------------------------------------------------------

// The longest gap between events of the window thread: a timer of `periodMs` on it, each tick
// ending a gap; stop() ends the last one, so a stretch after the last tick counts too.
class GapWatch {
public:
    explicit GapWatch(int periodMs);
    void start();
    void stop();
    double longestMs() const { return longestMs_; }
    int ticks() const { return ticks_; }

private:
    QTimer timer_;
    int periodMs_;
    Clock::time_point last_;
    double longestMs_ = 0;
    int ticks_ = 0;
};

struct WindowRun {
    double totalMs = 0;
    double longestGapMs = 0;  // between ticks of a 10 ms timer
    int ticks = 0;
};

// `run` on the window thread, timed, with a 10 ms GapWatch (events pending before it are served
// first and do not count).
WindowRun TimeOnWindowThread(const std::function<void()>& run);

// ---- The parameter page's whole-table runs ---------------------------------------------------

// The figures of the two runs of a whole-table bench: every row answering, then the device
// without the text protocol, so that every extended row is refused at once.
struct PageRunsReport {
    const char* button = "";           // "\"Считать все\""
    std::string everyRowAnswers;       // the first heading's words in brackets
    WindowRun full;
    int fullReplies = 0;               // exchanges of the run, the protocol probe included
    int textReplies = 0;               // of them, those ended by the read interval
    const char* textReplyName = "";    // what these are called: "text replies"
    const char* classicOnly = "";      // the second heading's words in brackets
    WindowRun classic;
    int classicReplies = 0;
};

// The parameter page on an emulated device (Answers::Parameters). Takes the command line
// `[reply delay in ms] [read interval in ms]` (defaults 2 and the device's own interval); opens
// the device port onto the emulator with that read interval and the replies delayed by that
// much; installs the window side of the link as the program has it; builds and shows the page,
// and puts `classic` in every classic row of the device, `extended` in every other one and
// `volumes` in the four volume parameters.
class PageBench {
public:
    struct DeviceValues {
        const char* classic;
        const char* extended;
        const char* volumes;
    };
    PageBench(int argc, char** argv, const DeviceValues& values);
    ~PageBench();  // the window side removed, the page gone before the port closes
    PageBench(const PageBench&) = delete;
    PageBench& operator=(const PageBench&) = delete;

    bool ready() const { return ready_; }  // false after a message
    TParamPage& page() { return *page_; }

    // One click on the page (`click`), the device's protocol unknown first as after opening
    // the port, so that each run holds its probe, timed by TimeOnWindowThread.
    WindowRun run(const std::function<void(TParamPage&)>& click);
    // Both runs as the whole-table benches print them, against the emulator's own time.
    void print(const PageRunsReport& report) const;

    EmulatedDevice device;

private:
    double delayMs_;
    int intervalMs_;
    bool ready_ = false;
    std::unique_ptr<TParamPage> page_;
};
