#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "dispensing/chartsamples.h"
#include "dispensing/densityport.h"
#include "dispensing/densitysupply.h"
#include "dispensing/dispensingvalues.h"
#include "dispensing/statuspoll.h"
#include "dispensing/statusrequest.h"
#include "link/deviceport.h"
#include "link/exchangelog.h"
#include "link/frame.h"
#include "link/messages.h"
#include "platform/codepage.h"
#include "platform/runonui.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/dispensing_device_model.h"
#include "support/event_serving_ui.h"
#include "support/held_line.h"
#include "support/line_holder.h"
#include "support/line_loss.h"
#include "support/memory_io.h"
#include "support/recording_ui.h"
#include "support/test_app.h"
#include "support/whole_frames.h"

namespace {

using Kind = EmulatorFault::Kind;

Bytes Chars(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Body(const std::string& s) { return DeviceEmulator::BodyReply(Chars(s)); }

// The worker's window steps must be served while the window thread waits for the line. A box is
// a nested event loop here, as a modal box is.
class EventUi : public EventServingUi {
public:
    void ShowMessageBox(const QString& text, bool warning) override
    {
        RecordingUi::ShowMessageBox(text, warning);
        if (ServingWorkerCall())
            ++boxesInsideWorkerCalls;
        if (++openBoxes > maxOpenBoxes)
            maxOpenBoxes = openBoxes.load();
        QEventLoop loop;
        QTimer::singleShot(boxMs, &loop, &QEventLoop::quit);
        loop.exec();
        --openBoxes;
    }
    int boxMs = 300;
    std::atomic<int> openBoxes{0};
    std::atomic<int> maxOpenBoxes{0};
    std::atomic<int> boxesInsideWorkerCalls{0};
};

// What the window steps were given, in order (window thread only).
struct Shown {
    std::vector<StatusReply> statuses;
    std::vector<StatusReply> sensors;
    QStringList results;
    std::vector<DispensingData> data;
    QStringList avgDensity;
    QStringList flowRate;
    std::vector<float> densities;
};

class PollTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureTestApplication();
        ASSERT_TRUE(link_.open());
        SetLinkUi(&ui_);
        device_.install(link_.emu, &link_.model);
        SetPolledValues(link_.model);
        ResetDispensingState();
        ResetDensityValues();
        VolumeValue = 0;
        MassValue = 0;
        FreeChartSamples();
    }
    void TearDown() override
    {
        stepsLine_.reset();
        poll_.reset();
        SetLinkUi(link_.ui);
        FreeChartSamples();
    }

    PollWindow Window()
    {
        PollWindow w;
        w.tabValues = [this] { return tab_; };
        w.showStatus = [this](const StatusReply& r) {
            shown_.statuses.push_back(r);
            if (onShowStatus)
                onShowStatus();
        };
        w.showSensors = [this](const StatusReply& r) { shown_.sensors.push_back(r); };
        w.showResult = [this](const QString& t) { shown_.results.append(t); };
        w.showData = [this](const DispensingData& d) {
            shown_.data.push_back(d);
            VolumeValue = d.volume;
            MassValue = d.mass;
        };
        w.showAvgDensity = [this](const QString& t) { shown_.avgDensity.append(t); };
        w.showFlowRate = [this](const QString& t) { shown_.flowRate.append(t); };
        w.noDensityMeter = [this] { return noMeter_; };
        w.showDensity = [this](float d) { shown_.densities.push_back(d); };
        w.lineLost = [this] { ++linesLost_; };
        return w;
    }
    // A thread object whose steps the test runs itself, on the window thread, holding the line
    // for them as the thread does.
    TStatusPoll& Steps()
    {
        poll_ = std::make_unique<TStatusPoll>(Window(), TStatusPoll::Start::Later);
        stepsLine_ = std::make_unique<HeldLine>();
        return *poll_;
    }
    TStatusPoll& Running()
    {
        poll_ = std::make_unique<TStatusPoll>(Window());
        return *poll_;
    }
    // Ends the running thread the way its owner does: asked, then awaited while serving events.
    void Stop()
    {
        poll_->Terminate();
        ASSERT_TRUE(WaitUntil([&] { return poll_->isFinished(); }));
    }
    size_t Cycles() const { return shown_.flowRate.size(); }
    // Waits (serving events) until `n` more cycles have shown their flow rate.
    bool MoreCycles(size_t n)
    {
        const size_t target = Cycles() + n;
        return WaitUntil([&] { return Cycles() >= target; });
    }
    std::string Commands() { return CommandLetters(link_.emu.requests()); }
    // Every frame the device saw came whole and nothing stray came between them.
    void ExpectWholeFrames() { ExpectOnlyWholeFrames(link_.emu); }
    QString Panel() const
    {
        const QString text = ui_.panel(4);
        return text.mid(text.indexOf(QLatin1Char(' ')) + 1);
    }

    EventUi ui_;
    DispensingDeviceModel device_;  // before the link, so it outlives the emulator's thread
    EmulatedLink link_;
    std::unique_ptr<TStatusPoll> poll_;
    std::unique_ptr<HeldLine> stepsLine_;
    PollTabValues tab_;
    Shown shown_;
    bool noMeter_ = false;
    int linesLost_ = 0;
    std::function<void()> onShowStatus;
};

// Lines of a transfer that moved nothing: ">> Передача: " or ">> Прием: " and no byte after.
int EmptyTransferLines(const QStringList& lines)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.endsWith(QStringLiteral(">> Передача: ")) || line.endsWith(QStringLiteral(">> Прием: "));
    return n;
}

// Waits a while with events served: long enough for dozens of cycles of a loop that never ends.
void ServeEventsFor(std::chrono::milliseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    WaitWhileProcessingEvents([until] { return std::chrono::steady_clock::now() >= until; });
}

// ---- The thread's own command and transfers ---------------------------------------------------

TEST_F(PollTest, CommandResultsByFirstReplyByte)
{
    struct Case {
        const char* name;
        std::vector<EmulatorFault> faults;
        int result;
    };
    const Case cases[] = {
        {"a reply body", {}, 141},
        {"CAN", {{Kind::Replace, 0, 0, {ctl::CAN}}}, 17},
        {"NAK gives 43 here", {{Kind::Replace, 0, 0, {ctl::NAK}}}, 43},
        {"silence", {{Kind::Silence, 0, 0, {}}}, 16},
        {"one DEL skipped", {{Kind::LeadingDel, 1, 0, {}}}, 141},
        {"a DEL and then nothing", {{Kind::Replace, 0, 0, {ctl::DEL}}}, 16},
    };
    TStatusPoll& poll = Steps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const EmulatorFault& f : c.faults)
            link_.emu.pushFault(f);
        PurgePort();
        EXPECT_EQ(poll.PollSendCmd(1, '1', 0), c.result);
    }
    // The frames: '1' and '5' bare (9 bytes), 'N' with its code (11).
    link_.emu.clearLog();
    PurgePort();
    EXPECT_EQ(poll.PollSendCmd(7, '5', 0), 141);
    PurgePort();
    EXPECT_EQ(poll.PollSendCmd(7, 'N', 0x4F), 141);
    const std::vector<EmulatedRequest> r = link_.requests(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].bytes.size(), 9u);
    EXPECT_EQ(r[0].post, 7);
    EXPECT_EQ(r[1].bytes.size(), 11u);
    EXPECT_EQ(r[1].payload, Bytes{0x4F});
    ExpectWholeFrames();
}

TEST_F(PollTest, TransfersWriteTheirTerminalLines)
{
    TStatusPoll& poll = Steps();
    ui_.clear();
    PurgePort();
    ASSERT_EQ(poll.PollSendCmd(1, '1', 0), 141);
    ASSERT_EQ(ui_.memo.size(), 3);
    EXPECT_EQ(ui_.memo[0], QString());
    QString frame;
    for (int i = 0; i < 9; ++i)
        frame += QStringLiteral("%1 ").arg(TxBuffer[i], 2, 16, QLatin1Char('0')).toUpper();
    EXPECT_TRUE(ui_.memo[1].endsWith(QStringLiteral(">> Передача: ") + frame)) << ui_.memo[1].toStdString();
    EXPECT_TRUE(ui_.memo[1].startsWith(TimeStampText().left(6)));
    EXPECT_TRUE(ui_.memo[2].endsWith(QStringLiteral(">> Прием: 02 "))) << ui_.memo[2].toStdString();
    // A read that got nothing still writes its line.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PurgePort();
    ui_.clear();
    EXPECT_EQ(poll.PollReceiveBytes(5, 0), 0);
    ASSERT_EQ(ui_.memo.size(), 1);
    EXPECT_TRUE(ui_.memo[0].endsWith(QStringLiteral(">> Прием: "))) << ui_.memo[0].toStdString();
}

TEST_F(PollTest, EchoSuppressionReadsTheFrameBack)
{
    TStatusPoll& poll = Steps();
    EchoSuppression = true;
    link_.emu.setEcho(true);
    PurgePort();
    EXPECT_EQ(poll.PollSendCmd(1, '1', 0), 141);
    // No echo (and no reply) comes back: a failed write.
    link_.emu.setEcho(false);
    link_.emu.setHandler('1', [](const EmulatedRequest&) { return EmulatedReply::None(); });
    PurgePort();
    EXPECT_EQ(poll.PollSendCmd(1, '1', 0), 23);
    EchoSuppression = false;
}

// ---- Requests ---------------------------------------------------------------------------------

TEST_F(PollTest, StatusRepliesOfEveryLength)
{
    struct Case {
        const char* name;
        Bytes reply;
        bool ok;
        char state;
        int flagsA, flagsB, errorCode;
    };
    const Case cases[] = {
        {"three characters", Body("0<4"), true, '0', 12, 4, 0},
        {"five, with an error code", Body("3<816"), true, '3', 12, 8, 16},
        {"state 4, seven", Body("41088" "16"), true, '4', 8, 8, 16},
        {"an unknown state", Body("7<0"), true, '7', 12, 0, 0},
        {"one character is too short", Body("0"), false, 0, 0, 0, 0},
        {"broken off", Bytes{ctl::STX, '0', 0x4F, '8'}, false, 0, 0, 0, 0},
        // No ETX ever: the reading stops at the end of the buffer.
        {"babbling", [] { Bytes b{ctl::STX}; b.insert(b.end(), 1200, 'A'); return b; }(), false, 0, 0, 0, 0},
    };
    TStatusPoll& poll = Steps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link_.emu.pushFault({Kind::Replace, 0, 0, c.reply});
        shown_.statuses.clear();
        ASSERT_EQ(poll.PollStatus(1), c.ok);
        if (!c.ok)
            continue;
        poll.ShowStatus();
        ASSERT_EQ(shown_.statuses.size(), 1u);
        const StatusReply& r = shown_.statuses[0];
        EXPECT_EQ(r.stateChar, c.state);
        EXPECT_EQ(r.flagsA, c.flagsA);
        EXPECT_EQ(r.flagsB, c.flagsB);
        EXPECT_EQ(r.errorCode, c.errorCode);
        EXPECT_EQ(poll.LastState(), c.state - '0');
    }
}

TEST_F(PollTest, ConsoleRepliesInTheirPieces)
{
    struct Case {
        const char* name;
        std::string chars;
        bool ok;
        int flagsA, flagsB;
    };
    const Case cases[] = {
        {"three", "032", true, 3, 2},
        {"five", "01816", true, 1, 8},
        {"state 4, seven", "4102416", true, 2, 4},
        {"eight", "01600000", true, 1, 6},
    };
    TStatusPoll& poll = Steps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link_.emu.pushFault({Kind::Replace, 0, 0, Body(c.chars)});
        shown_.sensors.clear();
        ASSERT_EQ(poll.PollConsoleStatus(51), c.ok);
        poll.ShowConsoleLamps();
        ASSERT_EQ(shown_.sensors.size(), 1u);
        EXPECT_EQ(shown_.sensors[0].flagsA, c.flagsA);
        EXPECT_EQ(shown_.sensors[0].flagsB, c.flagsB);
    }
    // A piece that does not come whole: no lamps.
    const Bytes five = Body("01816");
    link_.emu.pushFault({Kind::Replace, 0, 0, Bytes(five.begin(), five.begin() + 11)});
    EXPECT_FALSE(poll.PollConsoleStatus(51));
}

TEST_F(PollTest, FullDataOfEveryLayout)
{
    const std::string base = "12345" + std::string(11, '0');
    const Bytes all = Body(base + "06789" "12" "03");
    struct Case {
        const char* name;
        Bytes reply;
        bool ok;
        bool hasMass;
        int32_t volume, mass;
    };
    const Case cases[] = {
        {"16 characters", Body(base), true, false, 12345, 0},
        {"21", Body(base + "06789"), true, true, 12345, 6789},
        {"23", Body(base + "06789" "12"), true, true, 1212345, 6789},
        {"25", all, true, true, 1212345, 306789},
        // The mass's high digits break off: what came counts.
        {"25 broken off in the last piece", Bytes(all.begin(), all.begin() + 48), true, true, 1212345, 6789},
        {"broken off in the second piece", Bytes(all.begin(), all.begin() + 40), false, false, 0, 0},
        {"no digits", Body("12A45" + std::string(11, '0')), false, false, 0, 0},
    };
    TStatusPoll& poll = Steps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link_.emu.pushFault({Kind::Replace, 0, 0, c.reply});
        shown_.data.clear();
        ASSERT_EQ(poll.PollFullData(1), c.ok);
        if (!c.ok)
            continue;
        poll.ShowFullData();
        ASSERT_EQ(shown_.data.size(), 1u);
        EXPECT_EQ(shown_.data[0].hasMass, c.hasMass);
        EXPECT_EQ(shown_.data[0].volume, c.volume);
        EXPECT_EQ(shown_.data[0].mass, c.mass);
    }
}

TEST_F(PollTest, ParameterValuesAndTheirCaptions)
{
    TStatusPoll& poll = Steps();
    ASSERT_TRUE(poll.PollCurrentDensity(1));
    EXPECT_FLOAT_EQ(CurDensityRead.load(), 850.25f);
    ASSERT_TRUE(poll.PollAvgDensity(1));
    EXPECT_FLOAT_EQ(AvgDensity.load(), 840.10f);
    ASSERT_TRUE(poll.PollFlowRate(1));
    EXPECT_EQ(FlowRate.load(), 45);
    poll.ShowAvgDensity();
    poll.ShowFlowRate();
    EXPECT_EQ(shown_.avgDensity.last(), QStringLiteral("Ср. плотность: 840,10 кг/м3"));
    EXPECT_EQ(shown_.flowRate.last(), QStringLiteral("Ср. производительность: 45 м3/ч"));

    // Zero empties the labels.
    EXPECT_EQ(AvgDensityCaption(0.0f), QString());
    EXPECT_EQ(FlowRateCaption(0), QString());

    // A value that is no number is no reading, and not sent on as a density.
    link_.model.setClassic(0x4F, "08A025");
    CurDensityRead = 1.0f;
    EXPECT_FALSE(poll.PollCurrentDensity(1));
    EXPECT_FLOAT_EQ(CurDensityRead.load(), 1.0f);

    // A parameter the device does not have: NAK, shown as 43; the value counts as none.
    link_.emu.pushFault({Kind::Replace, 0, 0, {ctl::NAK}});
    EXPECT_FALSE(poll.PollFlowRate(1));
    EXPECT_EQ(FlowRate.load(), 0);
    EXPECT_EQ(Panel(), GetMessage(43));
}

// A byte mover that keeps the exchange as the line saw it: "purge", "write <hex>" and
// "read <asked>: <hex got>", in order.
class TracingIo : public ScopedMemoryIo {
public:
    size_t write(const uint8_t* data, size_t count) override
    {
        const size_t n = ScopedMemoryIo::write(data, count);
        trace.push_back("write " + Hex(data, n));
        return n;
    }
    size_t read(uint8_t* buffer, size_t count) override
    {
        const size_t n = ScopedMemoryIo::read(buffer, count);
        trace.push_back("read " + std::to_string(count) + ": " + Hex(buffer, n));
        return n;
    }
    void purge() override
    {
        ScopedMemoryIo::purge();
        trace.push_back("purge");
    }
    static std::string Hex(const uint8_t* bytes, size_t n)
    {
        std::string s;
        char pair[4];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(pair, sizeof pair, "%02X ", bytes[i]);
            s += pair;
        }
        return s;
    }
    std::vector<std::string> trace;
};

QString LogClock() { return QStringLiteral("05.03.2024 10:00:00"); }

// The exchange log on in a folder of its own, with a fixed clock, for as long as it lives.
class LogOn {
public:
    LogOn()
    {
        SetLogClock(&LogClock);
        SetLogDir(dir_.path());
        LogEnabled = true;
        started_ = dir_.isValid() && OpenNewLogFile();
    }
    ~LogOn()
    {
        LogEnabled = false;
        CloseLogFile();
        SetLogDir(QString());
        SetLogFile(QString());
        SetLogClock(nullptr);
    }
    LogOn(const LogOn&) = delete;
    LogOn& operator=(const LogOn&) = delete;
    bool started() const { return started_; }

private:
    QTemporaryDir dir_;
    bool started_ = false;
};

// Every request of the cycle against every kind of reply: what goes out and what is asked for,
// byte for byte, the terminal's lines and the log's, the result, the message and what the
// request leaves for its window step.
TEST_F(PollTest, EachRequestsExchangeByteForByte)
{
    const LogOn logOn;
    ASSERT_TRUE(logOn.started());
    const QString logFile = LogFile();

    auto reply = [](const StatusReply& r) {
        return QStringLiteral("c%1 s%2 A%3 B%4 e%5")
            .arg(r.characters)
            .arg(int(r.stateChar))
            .arg(r.flagsA)
            .arg(r.flagsB)
            .arg(r.errorCode);
    };
    struct Step {
        const char* name;
        std::string frame;  // the request to post 1
        std::function<bool(TStatusPoll&)> run;
        std::function<QString(TStatusPoll&)> left;  // what the request left for its window step
    };
    const Step steps[] = {
        {"status", "7F 02 21 5E 31 4E 03 03 53 ", [](TStatusPoll& p) { return p.PollStatus(1); },
         [&](TStatusPoll& p) {
             p.ShowStatus();
             return reply(shown_.statuses.back());
         }},
        {"console", "7F 02 21 5E 31 4E 03 03 53 ", [](TStatusPoll& p) { return p.PollConsoleStatus(1); },
         [&](TStatusPoll& p) {
             p.ShowConsoleLamps();
             return reply(shown_.sensors.back());
         }},
        {"full data", "7F 02 21 5E 35 4A 03 03 57 ", [](TStatusPoll& p) { return p.PollFullData(1); },
         [&](TStatusPoll& p) {
             p.ShowFullData();
             const DispensingData& d = shown_.data.back();
             return QStringLiteral("c%1 v%2 m%3 M%4").arg(d.characters).arg(d.volume).arg(d.mass).arg(d.hasMass);
         }},
        {"density", "7F 02 21 5E 4E 31 4F 30 03 03 63 ", [](TStatusPoll& p) { return p.PollCurrentDensity(1); },
         [](TStatusPoll&) { return QString::number(CurDensityRead.load()); }},
        {"average density", "7F 02 21 5E 4E 31 40 3F 03 03 6C ", [](TStatusPoll& p) { return p.PollAvgDensity(1); },
         [](TStatusPoll&) { return QString::number(AvgDensity.load()); }},
        {"flow rate", "7F 02 21 5E 4E 31 48 37 03 03 64 ", [](TStatusPoll& p) { return p.PollFlowRate(1); },
         [](TStatusPoll&) { return QString::number(FlowRate.load()); }},
    };
    enum { Status, Console, FullData, Density, Average, Flow };

    auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); };
    auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto babble = [](size_t n) {
        Bytes b{ctl::STX};
        b.insert(b.end(), n, 'A');
        return b;
    };
    const std::string dataBase = "12345" + std::string(11, '0');
    const Bytes data25 = Body(dataBase + "06789" "12" "03");
    std::vector<int> statusBabble{1, 9};
    statusBabble.insert(statusBabble.end(), 515, 2);  // up to the end of the buffer

    struct Case {
        int step;
        const char* name;
        Bytes reply;
        std::vector<int> reads;  // the counts asked for, in order
        bool ok;
        int result;
        QString left;
        size_t writeLimit = 0;  // 0: the whole frame goes out
    };
    const QString noStatus = QStringLiteral("c0 s0 A0 B0 e0");
    const QString noData = QStringLiteral("c0 v0 m0 M0");
    std::vector<Case> cases = {
        {Status, "three characters", Body("0<4"), {1, 9}, true, 141, QStringLiteral("c3 s48 A12 B4 e0")},
        {Status, "five", Body("3<816"), {1, 9, 2, 2}, true, 141, QStringLiteral("c5 s51 A12 B8 e16")},
        {Status, "state 4, seven", Body("4108816"), {1, 9, 2, 2, 2, 2}, true, 141, QStringLiteral("c7 s52 A8 B8 e16")},
        {Status, "one character", Body("0"), {1, 9}, false, 141, noStatus},
        {Status, "broken off in a piece", cut(Body("3<816"), 12), {1, 9, 2, 2}, false, 141, noStatus},
        {Status, "babbling", babble(1200), statusBabble, false, 141, noStatus},
        {Console, "three characters", Body("032"), {1, 9}, true, 141, QStringLiteral("c3 s48 A3 B2 e0")},
        {Console, "five", Body("01816"), {1, 9, 4}, true, 141, QStringLiteral("c5 s48 A1 B8 e16")},
        {Console, "state 4, seven", Body("4102416"), {1, 9, 4, 4}, true, 141, QStringLiteral("c7 s52 A2 B4 e0")},
        {Console, "eight", Body("01600000"), {1, 9, 4, 4, 2}, true, 141, QStringLiteral("c8 s48 A1 B6 e0")},
        {Console, "broken off in the second piece", cut(Body("01816"), 11), {1, 9, 4}, false, 141, noStatus},
        {Console, "broken off in the last piece", cut(Body("01600000"), 19), {1, 9, 4, 4, 2}, false, 141, noStatus},
        {Console, "no end", babble(30), {1, 9, 4, 4, 2}, false, 141, noStatus},
        {FullData, "16 characters", Body(dataBase), {1, 35}, true, 141, QStringLiteral("c16 v12345 m0 M0")},
        {FullData, "21", Body(dataBase + "06789"), {1, 35, 10}, true, 141, QStringLiteral("c21 v12345 m6789 M1")},
        {FullData, "23", Body(dataBase + "06789" "12"), {1, 35, 10, 4}, true, 141,
         QStringLiteral("c23 v1212345 m6789 M1")},
        {FullData, "25", data25, {1, 35, 10, 4, 4}, true, 141, QStringLiteral("c25 v1212345 m306789 M1")},
        {FullData, "broken off in the third piece", cut(data25, 48), {1, 35, 10, 4}, true, 141,
         QStringLiteral("c23 v1212345 m6789 M1")},
        {FullData, "broken off in the last piece", cut(data25, 52), {1, 35, 10, 4, 4}, true, 141,
         QStringLiteral("c25 v1212345 m306789 M1")},
        {FullData, "broken off in the second piece", cut(data25, 40), {1, 35, 10}, false, 141, noData},
        {FullData, "first piece short", cut(data25, 30), {1, 35}, false, 141, noData},
        {FullData, "no digits", Body("12A45" + std::string(11, '0')), {1, 35}, false, 141, noData},
        {Density, "a reading", Body("O085025"), {1, 17}, true, 141, QStringLiteral("850.25")},
        {Density, "short", cut(Body("O085025"), 12), {1, 17}, false, 141, QStringLiteral("-7")},
        {Density, "no number", Body("O08A025"), {1, 17}, false, 141, QStringLiteral("-7")},
        {Average, "a reading", Body("@084010"), {1, 17}, true, 141, QStringLiteral("840.1")},
        {Average, "short", cut(Body("@084010"), 12), {1, 17}, false, 141, QStringLiteral("0")},
        {Average, "no number", Body("@0840A0"), {1, 17}, false, 141, QStringLiteral("0")},
        {Flow, "a reading", Body("H0045"), {1, 13}, true, 141, QStringLiteral("45")},
        {Flow, "short", cut(Body("H0045"), 10), {1, 13}, false, 141, QStringLiteral("0")},
        {Flow, "no number", Body("H00X5"), {1, 13}, false, 141, QStringLiteral("0")},
    };
    // What every request meets alike: the command's own answers, and a DEL before a whole reply.
    const QString failedLeft[] = {noStatus, noStatus, noData, QStringLiteral("-7"), QStringLiteral("0"),
                                  QStringLiteral("0")};
    for (int step = Status; step <= Flow; ++step) {
        const Case whole = *std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.step == step && c.ok; });
        const QString failed = failedLeft[step];
        cases.push_back({step, "silence", {}, {1}, false, 16, failed});
        cases.push_back({step, "CAN", {ctl::CAN}, {1}, false, 17, failed});
        cases.push_back({step, "NAK", {ctl::NAK}, {1}, false, 43, failed});
        cases.push_back({step, "a DEL and then nothing", {ctl::DEL}, {1, 1}, false, 16, failed});
        cases.push_back({step, "a short write", {}, {}, false, 23, failed, 4});
        Case led = whole;
        led.name = "a DEL before the reply";
        led.reply = join({ctl::DEL}, led.reply);
        led.reads.insert(led.reads.begin(), 1);
        cases.push_back(led);
    }

    const HeldLine line;
    QString memoSoFar;
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d>> "));
    for (const Case& c : cases) {
        const Step& step = steps[c.step];
        SCOPED_TRACE(std::string(step.name) + ": " + c.name);
        TracingIo io;
        io.feed(c.reply);
        if (c.writeLimit)
            io.limitWrites(c.writeLimit);
        poll_ = std::make_unique<TStatusPoll>(Window(), TStatusPoll::Start::Later);
        shown_ = Shown();
        CurDensityRead = -7.0f;
        AvgDensity = -7.0f;
        FlowRate = -7;
        LastPollResult = 0;
        ui_.clear();

        EXPECT_EQ(step.run(*poll_), c.ok);
        EXPECT_EQ(LastPollResult.load(), c.result);

        // The exchange: the reply's bytes come in the order asked for.
        std::vector<std::string> trace{"purge"};
        const std::string frame = c.writeLimit ? step.frame.substr(0, 3 * c.writeLimit) : step.frame;
        trace.push_back("write " + frame);
        QStringList memo{QString(), QStringLiteral(">> Передача: ") + QString::fromStdString(frame)};
        size_t at = 0;
        for (int count : c.reads) {
            const size_t n = std::min(static_cast<size_t>(count), c.reply.size() - at);
            const std::string got = TracingIo::Hex(c.reply.data() + at, n);
            at += n;
            trace.push_back("read " + std::to_string(count) + ": " + got);
            memo.append(QStringLiteral(">> Прием: ") + QString::fromStdString(got));
        }
        EXPECT_EQ(io.trace, trace);
        ASSERT_EQ(ui_.memo.size(), memo.size());
        for (qsizetype i = 0; i < memo.size(); ++i) {
            if (memo[i].isEmpty()) {
                EXPECT_EQ(ui_.memo[i], QString()) << i;
            } else {
                EXPECT_TRUE(stamp.match(ui_.memo[i]).hasMatch()) << ui_.memo[i].toStdString();
                EXPECT_EQ(ui_.memo[i].mid(12).toStdString(), memo[i].toStdString()) << i;
            }
            memoSoFar += ui_.memo[i] + QStringLiteral("\r\n");
        }
        // A refused command is shown; a short or broken reply is not.
        if (c.result == 141)
            EXPECT_TRUE(ui_.panel(4).isNull()) << ui_.panel(4).toStdString();
        else
            EXPECT_EQ(Panel(), GetMessage(c.result));
        EXPECT_EQ(step.left(*poll_).toStdString(), c.left.toStdString());
    }
    // The log holds the terminal's lines.
    QFile log(logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), ToCp1251(memoSoFar));
}

TEST_F(PollTest, DensityReadAdvancesTheElapsedTime)
{
    TStatusPoll& poll = Steps();
    // Not timing: stays so.
    ASSERT_TRUE(poll.PollCurrentDensity(1));
    EXPECT_FLOAT_EQ(GetElapsedSeconds(), -1.0f);
    // Timing: milliseconds since the pump-on edge.
    StartRunTiming(SteadyMs() - 2500);
    ASSERT_TRUE(poll.PollCurrentDensity(1));
    EXPECT_GE(GetElapsedSeconds(), 2.5f);
    EXPECT_LT(GetElapsedSeconds(), 60.0f);
    // Past 99999 s: not timing any more.
    StartRunTiming(SteadyMs() - 100000000);
    ASSERT_TRUE(poll.PollCurrentDensity(1));
    EXPECT_FLOAT_EQ(GetElapsedSeconds(), -1.0f);
}

TEST_F(PollTest, DeviceDensityWaitsForAChangeToBeSent)
{
    // With no meter and nothing typed, the device's density is taken.
    EXPECT_TRUE(TakeDeviceDensity(850.25f, false));
    EXPECT_FLOAT_EQ(GetDensity(), 850.25f);
    // A typed entry is open: the device's density waits.
    SetManualDensityEdit(true);
    EXPECT_FALSE(TakeDeviceDensity(800.0f, false));
    EXPECT_FLOAT_EQ(GetDensity(), 850.25f);
    SetManualDensityEdit(false);
    // A supplied density not yet sent waits as well.
    SetDensity(900.0f);
    EXPECT_FALSE(TakeDeviceDensity(850.25f, true));
    EXPECT_FLOAT_EQ(GetDensity(), 900.0f);
}

// ---- Whole cycles on the thread ---------------------------------------------------------------

TEST_F(PollTest, CycleShowsEverythingAndKeepsTheLineWhole)
{
    device_.setState('0');
    tab_.massUnit = true;
    Running();
    ASSERT_TRUE(MoreCycles(3));
    Stop();
    EXPECT_EQ(PortBusy.load(), 0);
    ASSERT_FALSE(shown_.statuses.empty());
    EXPECT_EQ(shown_.statuses.back().stateChar, '0');
    EXPECT_FALSE(shown_.sensors.empty());
    EXPECT_FALSE(shown_.data.empty());
    EXPECT_EQ(shown_.results.last(), QString());
    EXPECT_EQ(shown_.avgDensity.last(), QStringLiteral("Ср. плотность: 840,10 кг/м3"));
    EXPECT_EQ(shown_.flowRate.last(), QStringLiteral("Ср. производительность: 45 м3/ч"));
    EXPECT_FLOAT_EQ(GetDensity(), 850.25f);
    // One cycle: status, density, full data, average density, flow rate.
    const std::string commands = Commands();
    EXPECT_EQ(commands.substr(0, 5), "1N5NN");
    ExpectWholeFrames();
}

TEST_F(PollTest, MassUnitOffEmptiesTheAverageWithoutAsking)
{
    tab_.massUnit = false;
    Running();
    ASSERT_TRUE(MoreCycles(2));
    Stop();
    for (const QString& t : shown_.avgDensity)
        EXPECT_EQ(t, QString());
    for (const EmulatedRequest& r : link_.emu.requests())
        EXPECT_NE(r.payload, Bytes{0x40});
}

TEST_F(PollTest, AFailedAverageKeepsItsLabel)
{
    tab_.massUnit = true;
    // The device does not have the average density: NAK.
    link_.emu.setHandler('N', [this](const EmulatedRequest& r) {
        if (r.payload == Bytes{0x40})
            return EmulatedReply::Byte(ctl::NAK);
        return link_.model.handle(r);
    });
    Running();
    ASSERT_TRUE(MoreCycles(2));
    Stop();
    EXPECT_TRUE(shown_.avgDensity.isEmpty());
    EXPECT_EQ(Panel(), GetMessage(43));
}

TEST_F(PollTest, SensorLampsFromTheDispenserOrTheConsole)
{
    device_.setSensors(2, 4);
    device_.setConsole(51, 1, 2);
    Running();
    ASSERT_TRUE(MoreCycles(1));
    EXPECT_EQ(shown_.sensors.back().flagsA & 3, 2);
    EXPECT_EQ(shown_.sensors.back().flagsB & 6, 4);
    tab_.consoleOn = true;
    tab_.console = 51;
    ASSERT_TRUE(MoreCycles(2));
    Stop();
    EXPECT_EQ(shown_.sensors.back().flagsA, 1);
    EXPECT_EQ(shown_.sensors.back().flagsB, 2);
}

TEST_F(PollTest, FinishedDispensingNoteIsRebuiltNeverGrown)
{
    device_.setState('4');
    Running();
    const QString note = DoseResultText('0') + QStringLiteral(". ") + StopReasonText(5);
    ASSERT_TRUE(MoreCycles(3));
    EXPECT_EQ(shown_.results.last(), note);
    EXPECT_EQ(poll_->LastState(), 4);
    // The status request fails from now on: the note stays as it was shown.
    link_.emu.setHandler('1', [](const EmulatedRequest&) { return EmulatedReply::None(); });
    ASSERT_TRUE(MoreCycles(3));
    Stop();
    EXPECT_EQ(shown_.results.last(), note);
    EXPECT_EQ(poll_->StatusNote(), note);
    EXPECT_EQ(Panel(), GetMessage(16));
}

TEST_F(PollTest, SamplesFollowThePumpAndTheChanges)
{
    ResetChartSamples();
    AddChartSample();  // the run's first sample
    PumpOnSeen = true;
    Running();
    ASSERT_TRUE(MoreCycles(3));
    PumpOnSeen = false;
    Stop();
    // One per cycle while the pump runs.
    EXPECT_GE(ChartSamplesSnapshot()->size(), 4u);
}

TEST_F(PollTest, NoMeterMovesTheDensityBarToTheDevicesDensity)
{
    noMeter_ = true;
    Running();
    ASSERT_TRUE(MoreCycles(2));
    Stop();
    ASSERT_FALSE(shown_.densities.empty());
    EXPECT_FLOAT_EQ(shown_.densities.back(), 850.25f);
}

// ---- The operator's density against the device's -------------------------------------------------

// The operator moves the density while the thread is reading the device's (old) one; the tick
// sends the move at once and once more right after, as its next second would. Whatever the
// thread read meanwhile, the device ends on the operator's value and Density stays it.
TEST_F(PollTest, AnOperatorsDensityIsNeverSentBackToTheDevicesOldOne)
{
    struct Restore {
        ~Restore() { NoDensityMeter = true; }
    } restore;
    NoDensityMeter = false;  // the emulator supplies the density
    // The device keeps what a density frame carries as its parameter 0x4F; the test learns
    // when the thread asks for that parameter.
    auto densityReads = std::make_shared<std::atomic<int>>(0);
    link_.emu.setHandler('Z', [this](const EmulatedRequest& r) {
        if (r.payload.size() >= 6)
            link_.model.setClassic(0x4F, std::string(r.payload.begin(), r.payload.begin() + 6));
        return EmulatedReply::Byte(ctl::ACK);
    });
    link_.emu.setHandler('N', [this, densityReads](const EmulatedRequest& r) {
        EmulatedReply reply = link_.model.handle(r);
        if (r.payload == Bytes{0x4F}) {
            ++*densityReads;
            PostToUi([] {});  // wakes the window thread's wait at once
        }
        return reply;
    });
    DensityTickSteps tick;
    tick.dispenserAddress = [this] { return tab_.dispenser; };
    auto deviceDensity = [this] { return link_.model.classic(0x4F).value_or(std::string()); };
    auto digits = [](int hundredths) {
        std::string s = std::to_string(hundredths);
        return std::string(6 - s.size(), '0') + s;
    };

    const int delaysMs[] = {0, 20, 40};
    for (size_t run = 0; run < std::size(delaysMs); ++run) {
        SCOPED_TRACE("reply delay " + std::to_string(delaysMs[run]) + " ms");
        link_.emu.setReplyDelay(std::chrono::milliseconds(delaysMs[run]));
        Running();
        int undone = 0;
        for (int i = 0; i < 40; ++i) {
            const float value = static_cast<float>(700 + 100 * static_cast<int>(run) + i);
            const int seen = densityReads->load();
            ASSERT_TRUE(WaitUntil([&] { return densityReads->load() > seen; }));
            SetDensity(value);  // the operator's move
            ASSERT_TRUE(RunDensityTick(tick));
            ASSERT_TRUE(RunDensityTick(tick));
            if (deviceDensity() != digits(static_cast<int>(value) * 100) || GetDensity() != value)
                ++undone;
        }
        Stop();
        EXPECT_EQ(undone, 0) << "of 40 changes";
        EXPECT_EQ(PortBusy.load(), 0);
    }
    ExpectWholeFrames();
}

// ---- A line that goes away -----------------------------------------------------------------------

// The device's end hung up (a pulled adapter) or the port closed under the thread: the transfer
// that finds it is the last, its line the last of the log and the terminal, message 23 comes once,
// and the owner is told; the loop ends by itself.
class PollLineLoss : public PollTest, public ::testing::WithParamInterface<LineLoss> {};

TEST_P(PollLineLoss, EndsTheLoopWithOneMessageAndOneLogLine)
{
    const LogOn logOn;
    ASSERT_TRUE(logOn.started());
    const QString logFile = LogFile();
    auto logLines = [&] {
        QFile log(logFile);
        EXPECT_TRUE(log.open(QIODevice::ReadOnly));
        return FromCp1251(log.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    };

    ui_.clear();
    tab_.massUnit = true;
    Running();
    ASSERT_TRUE(MoreCycles(2));
    LoseLine(GetParam(), link_.emu);
    ASSERT_TRUE(WaitUntil([&] { return poll_->isFinished(); })) << "the loop goes on";
    const QStringList log = logLines();
    const QStringList memo = ui_.memo;
    ServeEventsFor(std::chrono::milliseconds(300));

    EXPECT_TRUE(poll_->LineLost());
    EXPECT_EQ(linesLost_, 1);
    int shown23 = 0;
    for (const RecordingUi::Panel& p : ui_.panels)
        shown23 += p.index == 4 && Unstamped(p.text) == GetMessage(23);
    EXPECT_EQ(shown23, 1);
    EXPECT_EQ(Panel(), GetMessage(23));
    EXPECT_TRUE(ui_.boxes.isEmpty());
    // One line for the transfer that found the line gone, and it is the last.
    EXPECT_EQ(EmptyTransferLines(log), 1);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(EmptyTransferLines({log.last()}), 1) << log.last().toStdString();
    EXPECT_EQ(EmptyTransferLines(memo), 1);
    // Nothing follows.
    EXPECT_EQ(logLines(), log);
    EXPECT_EQ(ui_.memo, memo);
    EXPECT_EQ(PortBusy.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(HowTheLineGoes, PollLineLoss, ::testing::Values(LineLoss::HangUp, LineLoss::PortClosed),
                         [](const ::testing::TestParamInfo<LineLoss>& info) {
                             return std::string(info.param == LineLoss::HangUp ? "HangUp" : "PortClosed");
                         });

// A device that merely stops answering is no lost line: the loop asks on, cycle after cycle.
TEST_F(PollTest, ASilentDeviceKeepsThePolling)
{
    for (const uint8_t command : {'1', '5', 'N'})
        link_.emu.setHandler(command, [](const EmulatedRequest&) { return EmulatedReply::None(); });
    DevicePortHandle.setTimeouts({20, 0, 40, 0, 1000});
    Running();
    ASSERT_TRUE(WaitUntil([&] { return link_.emu.requests().size() >= 12; }));
    ServeEventsFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(poll_->isFinished());
    EXPECT_FALSE(poll_->LineLost());
    EXPECT_EQ(linesLost_, 0);
    EXPECT_EQ(Panel(), GetMessage(16));
    Stop();
    EXPECT_GE(link_.emu.requests().size(), 12u);
}

// ---- Sharing the line ---------------------------------------------------------------------------

TEST_F(PollTest, AWindowWaitInsideAStepIsRefusedNotDeadlocked)
{
    int refused = 0;
    onShowStatus = [&] {
        // The worker holds the line and waits for this very step.
        PortBusyGuard line;
        if (!line)
            ++refused;
    };
    Running();
    ASSERT_TRUE(MoreCycles(2));
    Stop();
    EXPECT_GE(refused, 2);
}

TEST_F(PollTest, AWaitingWindowUserGetsTheLineBeforeAWorkerTakesItAgain)
{
    // A worker that takes the line again the moment it lets go of it.
    std::atomic<bool> stop{false};
    std::atomic<int> holds{0};
    std::thread worker([&] {
        while (!stop) {
            PortBusyGuard line(PortBusyGuard::Mode::Wait, &stop);
            if (line) {
                ++holds;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
    WaitUntil([&] { return holds.load() > 2; });
    for (int i = 0; i < 10; ++i) {
        const int before = holds.load();
        PortBusyGuard line;
        ASSERT_TRUE(line);
        // The hold running when the wait began, and at most one taken before the wait counted.
        EXPECT_LE(holds.load() - before, 2);
    }
    stop = true;
    worker.join();
}

TEST_F(PollTest, AWindowUserStuckUnderABoxHoldsTheThreadBackOnceNotAtEveryTake)
{
    // The clock moves one millisecond each time it is read: what the thread spends leaving the
    // line to the stuck user is counted in reads, not timed.
    std::atomic<uint32_t> clock{0};
    SetTickSource([&clock] { return clock.fetch_add(1) + 1; });
    struct RealClockAgain {
        ~RealClockAgain() { SetTickSource({}); }
    } realClockAgain;
    tab_.massUnit = true;  // four takes of the line per cycle
    Running();
    ASSERT_TRUE(MoreCycles(1));

    // Another user holds the line, so that the window user below has to wait for it.
    LineHolder holder;
    const bool held = WaitUntil([&] { return holder.holding(); });

    // The first event the wait serves opens a box, which stays open for three whole cycles.
    bool boxOpened = false;
    bool cyclesRan = false;
    uint32_t spentUnderTheBox = 0;
    QTimer::singleShot(0, [&] {
        boxOpened = true;
        holder.release();
        const uint32_t opened = clock.load();
        cyclesRan = MoreCycles(3);  // the box's own event loop
        spentUnderTheBox = clock.load() - opened;
    });
    bool gotTheLine = false;
    {
        PortBusyGuard line;
        gotTheLine = line.owns();
    }
    holder.release();
    holder.join();
    Stop();

    ASSERT_TRUE(held);
    ASSERT_TRUE(boxOpened);
    ASSERT_TRUE(cyclesRan);
    // The limit once, when the thread first found the user stuck, and not at each of its takes.
    EXPECT_LT(spentUnderTheBox, 2u * kLineHandoverLimitMs);
    EXPECT_TRUE(gotTheLine);
    ExpectWholeFrames();
}

TEST_F(PollTest, AWaiterPassedOverUnderABoxGetsTheLineFirstAgainOnceBackInItsWait)
{
    // The clock moves one millisecond each time it is read (no hand-over ends early by it).
    std::atomic<uint32_t> clock{0};
    SetTickSource([&clock] { return clock.fetch_add(1) + 1; });
    struct RealClockAgain {
        ~RealClockAgain() { SetTickSource({}); }
    } realClockAgain;
    // A worker that takes the line again the moment it lets go of it; its first hold lasts
    // until the window user below waits.
    std::atomic<bool> stop{false}, release{false};
    std::atomic<int> holds{0};
    std::thread worker([&] {
        while (!stop) {
            PortBusyGuard line(PortBusyGuard::Mode::Wait, &stop);
            if (line) {
                ++holds;
                do
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                while (!release && !stop);
            }
        }
    });
    const bool held = WaitUntil([&] { return holds.load() > 0; });

    // The waiting user's first event opens a box; the worker is held back by it once and then
    // takes the line ten times; a second user then waits from inside the box.
    bool boxOpened = false;
    bool tookTenTimes = false;
    uint32_t spentUnderTheBox = 0;
    bool innerGotTheLine = false;
    int holdsBeforeTheInnerUser = 0;
    int holdsAtTheBoxsEnd = 0;
    QTimer::singleShot(0, [&] {
        boxOpened = true;
        release = true;
        const uint32_t opened = clock.load();
        const int target = holds.load() + 10;
        tookTenTimes = WaitUntil([&] { return holds.load() >= target; });  // the box's own loop
        spentUnderTheBox = clock.load() - opened;
        const int before = holds.load();
        {
            PortBusyGuard line;
            innerGotTheLine = line.owns();
            holdsBeforeTheInnerUser = holds.load() - before;
        }
        holdsAtTheBoxsEnd = holds.load();
    });
    bool gotTheLine = false;
    int holdsBeforeTheLine = 0;
    {
        PortBusyGuard line;
        gotTheLine = line.owns();
        holdsBeforeTheLine = holds.load() - holdsAtTheBoxsEnd;
    }
    stop = true;
    worker.join();

    ASSERT_TRUE(held);
    ASSERT_TRUE(boxOpened);
    ASSERT_TRUE(tookTenTimes);
    EXPECT_LT(spentUnderTheBox, 2u * kLineHandoverLimitMs);
    // Each user gets the line after the hold running when it began to wait, and at most one
    // taken before its wait counted: a user inside the box, and the stuck one once back.
    EXPECT_TRUE(innerGotTheLine);
    EXPECT_LE(holdsBeforeTheInnerUser, 2);
    EXPECT_TRUE(gotTheLine);
    EXPECT_LE(holdsBeforeTheLine, 2);
}

TEST_F(PollTest, WindowCommandsGetTheLineBetweenCycles)
{
    Running();
    ASSERT_TRUE(MoreCycles(1));
    // Window users one after another, as fast as they can: none starves, none tears a frame.
    int done = 0;
    for (int i = 0; i < 20; ++i) {
        PortBusyGuard line;
        ASSERT_TRUE(line);
        uint32_t received = 0;
        if (RequestStatus(1, 0, &received))
            ++done;
    }
    const size_t before = Cycles();
    ASSERT_TRUE(MoreCycles(2));
    Stop();
    EXPECT_EQ(done, 20);
    EXPECT_GT(Cycles(), before);
    ExpectWholeFrames();
}

TEST_F(PollTest, BoxesOfTheStopReasonReadOpenOutsideTheStepsOneAtATime)
{
    // The device refuses the stop reason for a password (a message with a box).
    device_.setState('4');
    link_.model.setExtendedReply(560, "S560A6");
    ui_.boxMs = 600;
    Running();
    ASSERT_TRUE(WaitUntil([&] { return !ui_.boxes.isEmpty(); }));
    // While the box stands, the thread goes on (the box's loop serves its steps).
    ASSERT_TRUE(MoreCycles(3));
    ASSERT_TRUE(WaitUntil([&] { return ui_.openBoxes.load() == 0; }));
    Stop();
    EXPECT_EQ(ui_.boxesInsideWorkerCalls.load(), 0);
    EXPECT_EQ(ui_.maxOpenBoxes.load(), 1);
    EXPECT_EQ(ui_.boxes.first(), GetMessage(108));
    EXPECT_EQ(PortBusy.load(), 0);
}

TEST_F(PollTest, TerminateEndsAWaitForTheLineAtOnce)
{
    // Another user holds the line for good: the thread, told to end, does not wait for it.
    LineHolder holder;
    holder.waitUntilHolding();
    Running();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Stop();
    EXPECT_TRUE(shown_.statuses.empty());
}

}  // namespace
