// Times exchanges with the device emulator over a pseudo-terminal and prints what the program
// adds to them. The baseline is the same exchange done with bare write() and poll()/read() on
// the port, which costs only the pseudo-terminal and the emulator; the program's overhead is
// the difference. The status exchange is also timed with the exchange log on (a file in a
// temporary folder), taking turns with the log off, so that both see the same machine.
//
//   bench_exchange [exchanges]      (default 3000)

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "link/deviceport.h"
#include "link/exchangelog.h"
#include "support/device_emulator.h"
#include "link/commands.h"
#include "link/textprotocol.h"
#include "support/device_model.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint8_t kStatusFrame[9] = {0x7F, 0x02, 0x21, 0x5E, 0x31, 0x4E, 0x03, 0x03, 0x53};

struct Figures {
    double median;
    double p95;
};

Figures Measure(int count, const std::function<bool()>& exchange)
{
    std::vector<double> us;
    us.reserve(count);
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (!exchange()) {
            std::fprintf(stderr, "exchange %d failed\n", i);
            std::exit(1);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 95 / 100]};
}

// The port opened with bare system calls, in raw mode; -1 after a message.
int OpenRaw(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::perror("open");
        return -1;
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// The emulator's own cost: a bare write and a blocking read of the one-byte answer.
bool RawExchange(int fd)
{
    if (write(fd, kStatusFrame, sizeof kStatusFrame) != static_cast<ssize_t>(sizeof kStatusFrame))
        return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1)
        return false;
    uint8_t b = 0;
    return read(fd, &b, 1) == 1 && b == 0x06;
}

bool ProgramExchange()
{
    std::copy(std::begin(kStatusFrame), std::end(kStatusFrame), TxBuffer);
    if (TransmitBytes(9) != 9)
        return false;
    return ReceiveBytes(1, 0) == 1 && RxBuffer[0] == 0x06;
}

}  // namespace

// A classic and a text read through the command functions; defined at the end.
int BenchCommands(int count);

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 3000;
    DeviceEmulator emu;

    const int fd = OpenRaw(emu.portPath());
    if (fd < 0)
        return 1;
    Measure(100, [&] { return RawExchange(fd); });  // warm-up
    const Figures raw = Measure(count, [&] { return RawExchange(fd); });
    close(fd);

    if (!OpenDevicePort(QString::fromStdString(emu.portPath()))) {
        std::fprintf(stderr, "cannot open %s\n", emu.portPath().c_str());
        return 1;
    }
    Measure(100, ProgramExchange);
    const Figures prog = Measure(count, ProgramExchange);

    // With the log on and off in turns: every exchange of the one alternates with one of the other.
    QTemporaryDir logDir;
    SetLogDir(logDir.path());
    LogEnabled = true;
    if (!logDir.isValid() || !OpenNewLogFile()) {
        std::fprintf(stderr, "cannot open a log file in %s\n", qPrintable(logDir.path()));
        return 1;
    }
    const QString logFile = LogFile();
    std::vector<double> on;
    std::vector<double> off;
    auto timed = [](std::vector<double>& into) {
        const auto t0 = Clock::now();
        if (!ProgramExchange()) {
            std::fprintf(stderr, "exchange failed\n");
            std::exit(1);
        }
        into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    };
    for (int i = 0; i < 100 + count; ++i) {
        LogEnabled = true;
        timed(on);
        LogEnabled = false;
        timed(off);
    }
    on.erase(on.begin(), on.begin() + 100);
    off.erase(off.begin(), off.begin() + 100);
    LogEnabled = true;
    const bool logged = LogStreamOpen();
    LogEnabled = false;
    CloseLogFile();
    CloseDevicePortNow();
    auto figures = [](std::vector<double>& us) {
        std::sort(us.begin(), us.end());
        return Figures{us[us.size() / 2], us[us.size() * 95 / 100]};
    };
    const Figures logOn = figures(on);
    const Figures logOff = figures(off);

    std::printf("status exchange ('1' to post 1, 9 bytes out, ACK back), %d exchanges\n", count);
    std::printf("  %-28s median %8.1f us   p95 %8.1f us\n", "program (TransmitBytes+ReceiveBytes):", prog.median, prog.p95);
    std::printf("  %-28s median %8.1f us   p95 %8.1f us\n", "emulator's own reply delay:", raw.median, raw.p95);
    std::printf("  %-28s median %8.1f us   p95 %8.1f us\n", "program overhead:", prog.median - raw.median, prog.p95 - raw.p95);
    std::printf("  target: overhead median under 500 us: %s\n", prog.median - raw.median < 500.0 ? "met" : "NOT MET");
    std::printf("\nstatus exchange with the exchange log on and off in turns, %d exchanges each\n", count);
    std::printf("  (log file %s)\n", qPrintable(logFile));
    std::printf("  %-28s median %8.1f us   p95 %8.1f us\n", "logging on:", logOn.median, logOn.p95);
    std::printf("  %-28s median %8.1f us   p95 %8.1f us\n", "logging off:", logOff.median, logOff.p95);
    std::printf("  %-28s median %8.1f us   p95 %8.1f us\n", "cost of logging:", logOn.median - logOff.median,
                logOn.p95 - logOff.p95);
    std::printf("  target: cost of logging median under 50 us: %s\n",
                logged && logOn.median - logOff.median < 50.0 ? "met" : "NOT MET");
    return BenchCommands(count);
}

// ---- The command functions: a classic read and a text read, each beside the bare exchange of
// the same bytes. The text read ends by the read interval time-out after its checksum (the
// reply has no length of its own), so its overhead holds that one interval by design.

namespace {

// Writes `frame` and reads until `replyLen` bytes are in: the emulator's own cost.
bool RawRequest(int fd, const uint8_t* frame, size_t length, size_t replyLen)
{
    if (write(fd, frame, length) != static_cast<ssize_t>(length))
        return false;
    uint8_t buf[64];
    size_t got = 0;
    while (got < replyLen) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1)
            return false;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return got == replyLen;
}

void PrintFigures(const char* title, int count, const Figures& prog, const Figures& raw)
{
    std::printf("%s, %d exchanges\n", title, count);
    std::printf("  %-28s median %8.1f us   p95 %8.1f us\n", "program:", prog.median, prog.p95);
    std::printf("  %-28s median %8.1f us   p95 %8.1f us\n", "bare exchange:", raw.median, raw.p95);
    std::printf("  %-28s median %8.1f us   p95 %8.1f us\n", "program overhead:", prog.median - raw.median,
                prog.p95 - raw.p95);
}

}  // namespace

int BenchCommands(int count)
{
    DeviceModel model;  // before the emulator, so it outlives the emulator's thread
    DeviceEmulator emu;
    model.install(emu);
    model.setClassic(0x39, "00907");
    model.setExtended(750, "A125D1");

    // The requests as the command functions build them, and their replies' lengths.
    const uint8_t classicFrame[] = {0x7F, 0x02, 0x21, 0x5E, 0x4E, 0x31, 0x39, 0x46, 0x03, 0x03, 0x55};
    const size_t classicReply = 16;  // STX, code pair, five digit pairs, ETX ETX, checksum
    const int textLength = BuildReadTextFrame(1, 750);
    const std::vector<uint8_t> textFrame(TxBuffer, TxBuffer + textLength);
    const size_t textReply = 18;     // STX, "QA125D1" in pairs, ETX ETX, checksum
    const int textCount = std::max(5, count / 150);

    const int fd = OpenRaw(emu.portPath());
    if (fd < 0)
        return 1;
    auto rawClassic = [&] { return RawRequest(fd, classicFrame, sizeof classicFrame, classicReply); };
    auto rawText = [&] { return RawRequest(fd, textFrame.data(), textFrame.size(), textReply); };
    Measure(100, rawClassic);
    const Figures rawC = Measure(count, rawClassic);
    const Figures rawT = Measure(textCount, rawText);
    close(fd);

    if (!OpenDevicePort(QString::fromStdString(emu.portPath()))) {
        std::fprintf(stderr, "cannot open %s\n", emu.portPath().c_str());
        return 1;
    }
    auto classicRead = [] {
        uint64_t value = 0;
        uint8_t digits = 0;
        return ReadParamBin(1, 0x39, value, digits, false) == 48 && value == 907;
    };
    auto textRead = [] {
        QString out;
        int err = 0;
        return ReadParamText(1, 750, out, err) && out == QLatin1String("12.5");
    };
    Measure(100, classicRead);
    const Figures progC = Measure(count, classicRead);
    const Figures progT = Measure(textCount, textRead);
    CloseDevicePortNow();

    std::printf("\n");
    PrintFigures("classic read (ReadParamBin of 0x39, 11 bytes out, 16 back)", count, progC, rawC);
    std::printf("\n");
    PrintFigures("text read (ReadParamText of 750, 15 bytes out, 18 back)", textCount, progT, rawT);
    const double interval = DeviceTimeouts().readInterval * 1000.0;
    std::printf("  %-28s median %8.1f us   (one read interval time-out, %.0f us, is the reply's end)\n",
                "overhead beyond the interval:", progT.median - rawT.median - interval, interval);
    return 0;
}
