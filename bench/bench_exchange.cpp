// Times exchanges with the device emulator over a pseudo-terminal and prints what the program
// adds to them. The baseline is the same exchange done with bare write() and poll()/read() on
// the port, which costs only the pseudo-terminal and the emulator; the program's overhead is
// the difference. The status exchange is also timed with the exchange log on (a file in a
// temporary folder), taking turns with the log off, so that both see the same machine.
//
//   bench_exchange [exchanges]      (default 3000)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QTemporaryDir>

#include "bench_support.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/exchangelog.h"
#include "link/textprotocol.h"

namespace {

const uint8_t kStatusFrame[9] = {0x7F, 0x02, 0x21, 0x5E, 0x31, 0x4E, 0x03, 0x03, 0x53};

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
    EmulatedDevice device(EmulatedDevice::Answers::Ack);

    Figures raw;
    {
        // The emulator's own cost: a bare write and a blocking read of the one-byte answer.
        BarePort bare(device.path());
        if (!bare.isOpen())
            return 1;
        auto rawExchange = [&] {
            uint8_t ack = 0;
            return bare.request(kStatusFrame, sizeof kStatusFrame, 1, &ack) && ack == 0x06;
        };
        Measure(100, rawExchange);  // warm-up
        raw = Measure(count, rawExchange);
    }

    if (!device.openPort())
        return 1;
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
    for (int i = 0; i < 100 + count; ++i) {
        LogEnabled = true;
        on.push_back(TimeUs(ProgramExchange));
        LogEnabled = false;
        off.push_back(TimeUs(ProgramExchange));
    }
    on.erase(on.begin(), on.begin() + 100);
    off.erase(off.begin(), off.begin() + 100);
    LogEnabled = true;
    const bool logged = LogStreamOpen();
    LogEnabled = false;
    CloseLogFile();
    device.closePort();
    const Figures logOn = Summarize(on);
    const Figures logOff = Summarize(off);

    std::printf("status exchange ('1' to post 1, 9 bytes out, ACK back), %d exchanges\n", count);
    PrintAgainstBare(28, "program (TransmitBytes+ReceiveBytes):", prog, "emulator's own reply delay:", raw);
    std::printf("  target: overhead median under 500 us: %s\n", prog.median - raw.median < 500.0 ? "met" : "NOT MET");
    std::printf("\nstatus exchange with the exchange log on and off in turns, %d exchanges each\n", count);
    std::printf("  (log file %s)\n", qPrintable(logFile));
    PrintFigures(28, "logging on:", logOn);
    PrintFigures(28, "logging off:", logOff);
    PrintFigures(28, "cost of logging:", Difference(logOn, logOff));
    std::printf("  target: cost of logging median under 50 us: %s\n",
                logged && logOn.median - logOff.median < 50.0 ? "met" : "NOT MET");
    return BenchCommands(count);
}

// ---- The command functions: a classic read and a text read, each beside the bare exchange of
// the same bytes. The text read ends by the read interval time-out after its checksum (the
// reply has no length of its own), so its overhead holds that one interval by design.

int BenchCommands(int count)
{
    EmulatedDevice device(EmulatedDevice::Answers::Parameters);
    device.model.setClassic(0x39, "00907");
    device.model.setExtended(750, "A125D1");

    // The requests as the command functions build them, and their replies' lengths.
    const uint8_t classicFrame[] = {0x7F, 0x02, 0x21, 0x5E, 0x4E, 0x31, 0x39, 0x46, 0x03, 0x03, 0x55};
    const size_t classicReply = 16;  // STX, code pair, five digit pairs, ETX ETX, checksum
    const int textLength = BuildReadTextFrame(1, 750);
    const std::vector<uint8_t> textFrame(TxBuffer, TxBuffer + textLength);
    const size_t textReply = 18;     // STX, "QA125D1" in pairs, ETX ETX, checksum
    const int textCount = std::max(5, count / 150);

    Figures rawC;
    Figures rawT;
    {
        BarePort bare(device.path());
        if (!bare.isOpen())
            return 1;
        auto rawClassic = [&] { return bare.request(classicFrame, sizeof classicFrame, classicReply); };
        auto rawText = [&] { return bare.request(textFrame.data(), textFrame.size(), textReply); };
        Measure(100, rawClassic);
        rawC = Measure(count, rawClassic);
        rawT = Measure(textCount, rawText);
    }

    if (!device.openPort())
        return 1;
    auto classicRead = [] {
        uint64_t value = 0;
        uint8_t digits = 0;
        return ReadParamBin(1, 0x39, value, digits, false) == kResultRead && value == 907;
    };
    auto textRead = [] {
        QString out;
        int err = 0;
        return ReadParamText(1, 750, out, err) && out == QLatin1String("12.5");
    };
    Measure(100, classicRead);
    const Figures progC = Measure(count, classicRead);
    const Figures progT = Measure(textCount, textRead);
    device.closePort();

    std::printf("\nclassic read (ReadParamBin of 0x39, 11 bytes out, 16 back), %d exchanges\n", count);
    PrintAgainstBare(28, "program:", progC, "bare exchange:", rawC);
    std::printf("\ntext read (ReadParamText of 750, 15 bytes out, 18 back), %d exchanges\n", textCount);
    PrintAgainstBare(28, "program:", progT, "bare exchange:", rawT);
    const double interval = DeviceTimeouts().readInterval * 1000.0;
    std::printf("  %-28s median %8.1f us   (one read interval time-out, %.0f us, is the reply's end)\n",
                "overhead beyond the interval:", progT.median - rawT.median - interval, interval);
    return 0;
}
