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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QApplication>
#include <QGroupBox>
#include <QVBoxLayout>

#include "bench_support.h"
#include "dispensing/dispensingpage.h"
#include "dispensing/dosecommands.h"
#include "dispensing/statusdecode.h"
#include "dispensing/statusrequest.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "support/test_app.h"

namespace {

const uint8_t kStatusFrame[9] = {0x7F, 0x02, 0x21, 0x5E, 0x31, 0x4E, 0x03, 0x03, 0x53};
const uint8_t kDataFrame[9] = {0x7F, 0x02, 0x21, 0x5E, 0x35, 0x4A, 0x03, 0x03, 0x57};
constexpr size_t kStatusReply = 10;  // STX, three characters, ETX ETX, checksum
constexpr size_t kDataReply = 54;    // STX, 25 characters, ETX ETX, checksum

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

    EmulatedDevice device(EmulatedDevice::Answers::Dispensing);

    // Bare exchanges first, on the same emulator.
    if (!device.openPort())
        return 1;
    StartDispensing(device.dispensing);
    device.closePort();
    Figures rawS;
    Figures rawD;
    Figures rawBoth;
    {
        BarePort bare(device.path());
        if (!bare.isOpen())
            return 1;
        auto rawStatus = [&] { return bare.request(kStatusFrame, sizeof kStatusFrame, kStatusReply); };
        auto rawData = [&] { return bare.request(kDataFrame, sizeof kDataFrame, kDataReply); };
        Measure(100, rawStatus);
        rawS = Measure(count, rawStatus);
        rawD = Measure(count, rawData);
        rawBoth = Measure(count, [&] { return rawStatus() && rawData(); });
    }

    if (!device.openPort())
        return 1;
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
    device.closePort();

    std::printf("dispensing page against the emulator, %d requests each\n", count);
    std::printf("status request ('1', 9 bytes out, 10 back):\n");
    PrintAgainstBare(34, "program (request and decode):", progS, "bare exchange:", rawS);
    std::printf("full-data request ('5', 9 bytes out, 54 back):\n");
    PrintAgainstBare(34, "program (request and decode):", progD, "bare exchange:", rawD);
    std::printf("\"Запрос состояния\" (both requests, display, repaint):\n");
    PrintAgainstBare(34, "program:", click, "bare exchanges:", rawBoth);
    std::printf("display of one status and one full-data reply, page repainted:\n");
    PrintFigures(34, "program:", draw);
    const double statusOverhead = progS.median - rawS.median;
    std::printf("  target: status request overhead under 1 ms: %s; drawing under 5 ms: %s\n",
                statusOverhead < 1000.0 ? "met" : "NOT MET", draw.median < 5000.0 ? "met" : "NOT MET");
    return 0;
}
