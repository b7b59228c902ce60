// Watches the program's memory over a long run of continuous polling: the main window on the
// dispensing page with the terminal open and the exchange log on, against the device
// emulator (in a process of its own, so its records do not count) that answers at once and
// dispenses all along, so the digits, the status, the density bar, the chart samples and the
// terminal move.
//
//   bench_memory [seconds]      (default 300 per run)
//
// With an X display (DISPLAY set) it runs twice on it: with the accessibility layer as the
// session has it (off on a bare X server), then with the layer on, on an accessibility bus of
// its own (needs dbus-run-session, gdbus and the AT-SPI bus launcher). Without a display it
// runs once offscreen, where there is no accessibility layer.
//
// Figures per run: the polling cycles per second, the terminal's lines, the chart samples,
// and the growth per hour of the resident memory and of the heap in use once the terminal
// is full and a minute more has passed, each less the chart samples (which grow by design),
// as a least-squares slope and as the growth of a typical minute.

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include "bench_support.h"
#include "dispensing/chartsamples.h"
#include "dispensing/dispensingpage.h"
#include "dispensing/dosegroup.h"
#include "dispensing/statusrequest.h"
#include "dispensing/tablifecycle.h"
#include "link/deviceport.h"
#include "link/exchangelog.h"
#include "link/portdialog.h"
#include "link/terminal.h"
#include "platform/guardedtabwidget.h"
#include "platform/heap.h"
#include "platform/prompt.h"
#include "platform/runonui.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/dispensing_device_model.h"
#include "support/workbench_device.h"
#include "workbench/mainwindow.h"
#include "workbench/windowlinkui.h"

namespace {

constexpr double kSettleSeconds = 60;  // after the terminal is full, before the figures count

// The device in a child process: writes its port to `out`, serves until the parent is gone.
[[noreturn]] void RunEmulator(int out, int parentAlive)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    DeviceModel model;  // before the emulator, so both outlive the emulator's thread
    DispensingDeviceModel device;
    DeviceEmulator emu;
    model.install(emu);
    device.install(emu, &model);
    device.setFlowPerPoll(1);  // a dose of 9999999 lasts for hours
    model.setClassic(0x4F, "085025");
    model.setClassic(0x40, "084010");
    model.setClassic(0x48, "0045");
    model.setExtended(560, "A5");
    const std::string path = emu.portPath() + "\n";
    if (write(out, path.data(), path.size()) != static_cast<ssize_t>(path.size()))
        _exit(1);
    close(out);
    for (;;) {
        pollfd p{parentAlive, POLLIN, 0};
        if (poll(&p, 1, 1000) != 0)
            break;  // the parent closed its end
        emu.clearLog();
    }
    _exit(0);
}

// Answers every box with No and counts them; a box in a polling run is itself a finding.
class QuietPrompt : public Prompt {
public:
    void message(const QString& text, Kind, const QString&) override { note(text); }
    bool yesNo(const QString& text, const QString&) override
    {
        note(text);
        return false;
    }
    bool input(const QString& caption, const QString&, QString&, bool) override
    {
        note(caption);
        return false;
    }
    int count = 0;

private:
    void note(const QString& text)
    {
        if (count++ < 5)
            std::fprintf(stderr, "box: %s\n", text.toLocal8Bit().constData());
    }
};

constexpr double kMiB = 1024.0 * 1024.0;

double ResidentMiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / kMiB;
}

// Bytes handed out by malloc and not freed, in every arena and in mapped blocks.
double HeapInUseMiB()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / kMiB;
}

// What the samples themselves take.
double SamplesMiB(size_t n) { return static_cast<double>(n * sizeof(DispensingSample)) / kMiB; }

struct Point {
    double seconds;
    double rss;   // less the samples
    double heap;  // less the samples
};

// Least-squares slope of `value` over time, per hour.
double SlopePerHour(const std::vector<Point>& points, double Point::*value)
{
    if (points.size() < 2)
        return 0.0;
    double st = 0, sv = 0;
    for (const Point& p : points) {
        st += p.seconds;
        sv += p.*value;
    }
    const double n = static_cast<double>(points.size());
    const double mt = st / n, mv = sv / n;
    double num = 0, den = 0;
    for (const Point& p : points) {
        num += (p.seconds - mt) * (p.*value - mv);
        den += (p.seconds - mt) * (p.seconds - mt);
    }
    return den > 0 ? num / den * 3600.0 : 0.0;
}

// The growth of `value` in a typical minute (the median over the whole minutes), per hour:
// a steady growth shows in every minute, a single step in one.
double TypicalMinutePerHour(const std::vector<Point>& points, double Point::*value)
{
    std::vector<double> minutes;
    size_t from = 0;
    for (size_t i = 1; i < points.size(); ++i) {
        const double length = points[i].seconds - points[from].seconds;
        if (length >= 60) {
            minutes.push_back((points[i].*value - points[from].*value) / length * 3600.0);
            from = i;
        }
    }
    return Summarize(std::move(minutes)).median;
}

// One run in this process, in the environment it was given.
int MeasureHere(double seconds)
{
    UseOneHeapForAllThreads();  // as the program's main does
    // The device first, before any thread exists here.
    int portPipe[2], alivePipe[2];
    if (pipe(portPipe) != 0 || pipe(alivePipe) != 0) {
        std::perror("pipe");
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        close(portPipe[0]);
        close(alivePipe[1]);
        RunEmulator(portPipe[1], alivePipe[0]);
    }
    close(portPipe[1]);
    close(alivePipe[0]);
    std::string port;
    char c;
    while (read(portPipe[0], &c, 1) == 1 && c != '\n')
        port += c;
    close(portPipe[0]);
    if (port.empty()) {
        std::fprintf(stderr, "the emulator did not start\n");
        return 1;
    }

    PrepareWorkbenchTests();
    QuietPrompt prompt;
    SetPrompts(&prompt);
    QTemporaryDir logDir;
    int result = 0;
    {
        auto form = std::make_unique<TForm1>();
        form->CreateSecondaryWindows();
        // The port is opened through the port dialog's own handlers, as the operator does in
        // the dialog that the window opens once at start; that modal dialog is left out.
        form->hooks.runPortDialog = [] { return QString(); };
        form->show();
        PortName = QString::fromStdString(port);
        form->windows.form2->FormShow();
        form->windows.form2->bbOpenPortClick();
        if (!DevicePortHandle.isOpen()) {
            std::fprintf(stderr, "cannot open %s\n", port.c_str());
            return 1;
        }
        SetLogDir(logDir.path());
        form->windows.form2->chkUseLogClick(true);
        form->aTerminalExecute();
        form->pageControl()->setCurrentIndex(DispensingTabLifecycle::kDispensingPageIndex);
        QApplication::processEvents();

        // A dose that lasts for hours, started as the operator does; the dose switches
        // continuous polling on.
        DispensingPage* page = form->dispensingPage();
        page->doseGroup()->findChild<QLineEdit*>(QStringLiteral("Edit8"))->setText(QStringLiteral("9999999"));
        page->BitBtn4Click();
        page->BitBtn13Click();
        auto* polling = page->findChild<QCheckBox*>(QStringLiteral("CheckBox2"));
        if (polling && !polling->isChecked())
            polling->setChecked(true);
        if (!ContinuousPolling.load() || !form->tabLifecycle()->StatusPoll()) {
            std::fprintf(stderr, "continuous polling did not start\n");
            return 1;
        }
        // The accessibility layer comes up once its bridge has reached the bus.
        if (qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) {
            const auto until = Clock::now() + std::chrono::seconds(5);
            WaitWhileProcessingEvents([&] { return QAccessible::isActive() || Clock::now() >= until; });
        }
        std::printf("%.0f s on platform %s, accessibility layer %s\n", seconds,
                    QGuiApplication::platformName().toLocal8Bit().constData(),
                    QAccessible::isActive() ? "ON" : "off");
        std::fflush(stdout);

        const auto start = Clock::now();
        auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
        const QPlainTextEdit* memo = form->windows.form4->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
        auto memoLines = [memo] { return memo ? memo->blockCount() : 0; };
        std::vector<Point> points;
        double fullAt = -1;
        size_t samplesFrom = 0;
        int lastReport = -1;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // The log goes on in new files; the finished ones go, so that a long run does not
            // fill the disk (a full disk would stop the log). A file is finished once another
            // is current and it has not been written for a while.
            const QString current = QFileInfo(LogFile()).fileName();
            const QDateTime idle = QDateTime::currentDateTime().addSecs(-10);
            for (const QFileInfo& file : QDir(logDir.path()).entryInfoList(QDir::Files))
                if (file.fileName() != current && file.lastModified() < idle)
                    QFile::remove(file.filePath());
            if (!LogEnabled.load() && result == 0) {
                std::printf("  the exchange log stopped\n");
                std::fflush(stdout);
                result = 1;
            }
            const double t = elapsed();
            const double rss = ResidentMiB();
            const double heap = HeapInUseMiB();
            const size_t samples = ChartSampleCount();
            if (fullAt < 0 && memo && memoLines() >= memo->maximumBlockCount())
                fullAt = t;
            const int minute = static_cast<int>(t / 60);
            if (minute != lastReport) {
                lastReport = minute;
                std::printf("  %6.0f s  RSS %7.2f MiB  heap in use %7.2f MiB  terminal %6d lines  %7zu samples\n", t,
                            rss, heap, memoLines(), samples);
                std::fflush(stdout);
            }
            if (fullAt < 0 || t < fullAt + kSettleSeconds)
                return;
            if (points.empty())
                samplesFrom = samples;
            points.push_back({t, rss - SamplesMiB(samples), heap - SamplesMiB(samples)});
        });
        tick.start(1000);
        WaitWhileProcessingEvents([&] { return elapsed() >= seconds; });
        tick.stop();

        const double span = points.size() < 2 ? 0.0 : points.back().seconds - points.front().seconds;
        if (span < 60) {
            std::printf("too short: the terminal was %s; give more seconds\n",
                        fullAt < 0 ? "never full" : "full too late");
            result = 1;
        } else {
            const size_t samples = ChartSampleCount();
            const double perSecond = static_cast<double>(samples - samplesFrom) / span;
            std::printf("  %.0f chart samples a second (one a polling cycle), %.2f MiB/h of them\n", perSecond,
                        perSecond * sizeof(DispensingSample) * 3600.0 / kMiB);
            std::printf("  growth beyond the chart samples over %.0f s from %.0f s on, per hour:\n", span,
                        points.front().seconds);
            std::printf("    resident     %6.2f MiB/h (least squares)  %6.2f MiB/h (typical minute)\n",
                        SlopePerHour(points, &Point::rss), TypicalMinutePerHour(points, &Point::rss));
            std::printf("    heap in use  %6.2f MiB/h (least squares)  %6.2f MiB/h (typical minute)\n",
                        SlopePerHour(points, &Point::heap), TypicalMinutePerHour(points, &Point::heap));
            if (prompt.count)
                std::printf("  boxes shown: %d\n", prompt.count);
        }

        form->tabLifecycle()->EndPollingForClose();
        CloseDevicePortNow();
        CloseLogFile();
        form.reset();
        LinkWindowHooks() = WindowLinkHooks{};
    }
    SetPrompts(nullptr);
    close(alivePipe[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return result;
}

// Runs this program for one measurement in a child with `env` set (a null value unsets),
// under `wrapper` when given; its exit status, 127 when it could not be started.
int RunChild(const std::vector<std::string>& wrapper, const std::vector<std::pair<const char*, const char*>>& env,
             double seconds)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        return 127;
    if (pid == 0) {
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            _exit(127);
        self[n] = '\0';
        const std::string secondsText = std::to_string(seconds);
        std::vector<std::string> args = wrapper;
        args.insert(args.end(), {self, secondsText, "--here"});
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(60.0, std::atof(argv[1])) : 300.0;
    if (argc > 2 && std::strcmp(argv[2], "--here") == 0)
        return MeasureHere(seconds);

    std::printf("continuous polling through a dispensing: main window on the dispensing page, terminal open,\n"
                "exchange log on, the emulated device answering at once\n");
    int failed = 0;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        failed |= RunChild({}, {{"QT_QPA_PLATFORM", "offscreen"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", nullptr}},
                           seconds);
        std::printf("(no X display: the accessibility layer was not measured; see README)\n");
    } else {
        failed |= RunChild({}, {{"QT_QPA_PLATFORM", "xcb"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", nullptr}}, seconds);
        // A session bus of its own with the accessibility bus started on it, which the
        // layer needs before the program starts.
        const int r = RunChild({"dbus-run-session", "--", "sh", "-c",
                                "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus "
                                "--method org.a11y.Bus.GetAddress >/dev/null && exec \"$@\"",
                                "sh"},
                               {{"QT_QPA_PLATFORM", "xcb"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}}, seconds);
        if (r == 127)
            std::printf("(the accessibility bus could not be started: dbus-run-session, gdbus and at-spi2-core "
                        "are needed)\n");
        else
            failed |= r;
    }
    std::printf("target: growth beyond the chart samples under 1 MiB/h\n");
    return failed ? 1 : 0;
}
