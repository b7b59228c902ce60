// Times the dispensing page's status request against the device emulator over a
// pseudo-terminal, and the drawing of the page after it. The device dispenses all along, so
// the volume and mass digits change with every request.
//
//   bench_dispensing [requests]      (default 2000)
//
// Figures: the status request ('1' and its reply) and the full-data request ('5' and its
// reply) read and decoded by the program, each beside the same bytes moved with bare system
// calls; the whole "Запрос состояния" (both requests and the display); the display of one
// status and one full-data reply with the page repainted (offscreen).

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QGroupBox>
#include <QVBoxLayout>

#include "dispensing/dispensingpage.h"
#include "dispensing/dosecommands.h"
#include "dispensing/statusdecode.h"
#include "dispensing/statusrequest.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/dispensing_device_model.h"
#include "support/test_app.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint8_t kStatusFrame[9] = {0x7F, 0x02, 0x21, 0x5E, 0x31, 0x4E, 0x03, 0x03, 0x53};
const uint8_t kDataFrame[9] = {0x7F, 0x02, 0x21, 0x5E, 0x35, 0x4A, 0x03, 0x03, 0x57};
constexpr size_t kStatusReply = 10;  // STX, three characters, ETX ETX, checksum
constexpr size_t kDataReply = 54;    // STX, 25 characters, ETX ETX, checksum

struct Figures {
    double median;
    double p95;
};

Figures Measure(int count, const std::function<bool()>& run)
{
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (!run()) {
            std::fprintf(stderr, "run %d failed\n", i);
            std::exit(1);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 95 / 100]};
}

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

bool RawRequest(int fd, const uint8_t* frame, size_t length, size_t replyLen)
{
    if (write(fd, frame, length) != static_cast<ssize_t>(length))
        return false;
    uint8_t buf[128];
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

void Print(const char* title, const Figures& f)
{
    std::printf("  %-34s median %8.1f us   p95 %8.1f us\n", title, f.median, f.p95);
}

// The emulated device dispensing a dose that never ends.
void StartDispensing(DispensingDeviceModel& device)
{
    device.setFlowPerPoll(7);
    CommandSteps steps;
    DoseEntry dose;
    dose.doseText = QStringLiteral("9999999");
    RunDoseCommand(dose, steps);
    RunStartCommand(steps);
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(20, std::atoi(argv[1])) : 2000;
    EnsureTestApplication();
    EnsureMessageTable();

    DeviceModel model;  // before the emulator, so both outlive the emulator's thread
    DispensingDeviceModel device;
    DeviceEmulator emu;
    model.install(emu);
    device.install(emu, &model);

    // Bare exchanges first, on the same emulator.
    if (!OpenDevicePort(QString::fromStdString(emu.portPath()))) {
        std::fprintf(stderr, "cannot open %s\n", emu.portPath().c_str());
        return 1;
    }
    StartDispensing(device);
    CloseDevicePortNow();
    const int fd = OpenRaw(emu.portPath());
    if (fd < 0)
        return 1;
    auto rawStatus = [&] { return RawRequest(fd, kStatusFrame, sizeof kStatusFrame, kStatusReply); };
    auto rawData = [&] { return RawRequest(fd, kDataFrame, sizeof kDataFrame, kDataReply); };
    Measure(100, rawStatus);
    const Figures rawS = Measure(count, rawStatus);
    const Figures rawD = Measure(count, rawData);
    const Figures rawBoth = Measure(count, [&] { return rawStatus() && rawData(); });
    close(fd);

    if (!OpenDevicePort(QString::fromStdString(emu.portPath()))) {
        std::fprintf(stderr, "cannot open %s\n", emu.portPath().c_str());
        return 1;
    }
    auto status = [] {
        PortBusyGuard busy;
        uint32_t received = 0;
        StatusReply r;
        return RequestStatus(1, 0, &received) && DecodeStatusReply(RxBuffer, received, &r);
    };
    auto data = [] {
        PortBusyGuard busy;
        uint32_t received = 0;
        DispensingData d;
        return RequestDispensingData(1, &received) && DecodeDispensingData(RxBuffer, received, &d);
    };
    Measure(100, status);
    const Figures progS = Measure(count, status);
    const Figures progD = Measure(count, data);

    // The page, shown offscreen, as the main window holds it.
    auto tab = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(tab.get());
    DispensingFrames frames;
    QWidget** places[] = {&frames.dose, &frames.display, &frames.indicators, &frames.error, &frames.sensors};
    for (QWidget** place : places) {
        *place = new QGroupBox(tab.get());
        layout->addWidget(*place);
    }
    DispensingPage* page = new DispensingPage(frames);
    tab->resize(760, 420);
    tab->show();
    QApplication::processEvents();

    const Figures click = Measure(count, [&] {
        page->BitBtn5Click();
        tab->repaint();
        return page->stateText() == GetMessage(173);
    });

    // The display alone: one status and one full-data reply, then the repaint.
    uint32_t statusLen = 0, dataLen = 0;
    std::vector<uint8_t> statusBytes, dataBytes;
    {
        PortBusyGuard busy;
        RequestStatus(1, 0, &statusLen);
        statusBytes.assign(RxBuffer, RxBuffer + statusLen);
        RequestDispensingData(1, &dataLen);
        dataBytes.assign(RxBuffer, RxBuffer + dataLen);
    }
    StatusReply reply;
    DispensingData d;
    DecodeStatusReply(statusBytes.data(), statusLen, &reply);
    DecodeDispensingData(dataBytes.data(), dataLen, &d);
    const Figures draw = Measure(count, [&] {
        d.volume = (d.volume + 7) % 9999999;
        d.mass = (d.mass + 5) % 9999999;
        page->ShowDispensingStatus(reply);
        page->ShowSensorStates(reply);
        page->ShowDispensingData(d);
        tab->repaint();
        return true;
    });
    CloseDevicePortNow();

    std::printf("dispensing page against the emulator, %d requests each\n", count);
    std::printf("status request ('1', 9 bytes out, 10 back):\n");
    Print("program (request and decode):", progS);
    Print("bare exchange:", rawS);
    Print("program overhead:", {progS.median - rawS.median, progS.p95 - rawS.p95});
    std::printf("full-data request ('5', 9 bytes out, 54 back):\n");
    Print("program (request and decode):", progD);
    Print("bare exchange:", rawD);
    Print("program overhead:", {progD.median - rawD.median, progD.p95 - rawD.p95});
    std::printf("\"Запрос состояния\" (both requests, display, repaint):\n");
    Print("program:", click);
    Print("bare exchanges:", rawBoth);
    Print("program overhead:", {click.median - rawBoth.median, click.p95 - rawBoth.p95});
    std::printf("display of one status and one full-data reply, page repainted:\n");
    Print("program:", draw);
    const double statusOverhead = progS.median - rawS.median;
    std::printf("  target: status request overhead under 1 ms: %s; drawing under 5 ms: %s\n",
                statusOverhead < 1000.0 ? "met" : "NOT MET", draw.median < 5000.0 ? "met" : "NOT MET");
    return 0;
}
