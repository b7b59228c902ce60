// The test device on its own, for trying the program without a controller: the emulator
// with its device model on a pseudo-terminal pair. It prints the terminal's path (the port
// to open in the program) on its first line, then each request it answers, and serves
// until Ctrl+C or SIGTERM.

#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include <pthread.h>

#include "link/messages.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/dispensing_device_model.h"
#include "support/id_device_model.h"
#include "support/totals_device_model.h"
#include "workbench/params/paramtable.h"

namespace {

std::mutex g_print;

void Print(const char* direction, const Bytes& bytes)
{
    std::lock_guard<std::mutex> l(g_print);
    std::printf("%s %s\n", direction, Hex(bytes).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        std::fprintf(stderr,
                     "usage: %s\n"
                     "Plays the 458R2D device on a pseudo-terminal: prints the port to open in the\n"
                     "program, then every request (<) and reply (>), until Ctrl+C.\n",
                     argv[0]);
        return 2;
    }
    // The signals are taken by sigwait below; blocked first, so the emulator's thread
    // inherits the mask and never receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        // The models before the emulator, so they outlive the emulator's thread.
        DeviceModel model;
        IdDeviceModel posts;
        DispensingDeviceModel dispensing;
        TotalsDeviceModel totals;
        DeviceEmulator emu;
        posts.setPost(1234567, 1, 1);
        posts.setPost(1234568, 2, 2);
        model.install(emu);
        // Every parameter of the program's table exists, so it can be read and written.
        EnsureMessageTable();
        for (const ParamRow& row : BuildParamRows()) {
            const int code = row.codeNumber();
            if (IsClassicCode(code) && !model.classic(static_cast<uint8_t>(code)))
                model.setClassic(static_cast<uint8_t>(code), "0");
            else if (!IsClassicCode(code) && code >= 0)
                model.setExtended(code, "A0");
        }
        for (int volume : {0x39, 0x3A, 0x48, 0x5A})
            model.setExtended(volume, "A0");
        // What the polling thread reads in each cycle answers with the device's digit counts:
        // the current and the average density (six digits, hundredths) and the flow rate
        // (four); a one-digit answer would fail those reads and stop the charts' clock.
        model.setClassic(0x4F, "075000");
        model.setClassic(0x40, "075000");
        model.setClassic(0x48, "0045");
        // The calibration parameters of the calibration window.
        model.setClassic(0x4B, "00010000");
        model.setClassic(0x4C, "00003");
        model.setClassic(0x4D, "00001");
        model.setExtended(710, "A1");
        model.setSupportedClassic({0x31, 0x32, 0x39, 0x3A, 0x48, 0x4B, 0x4C, 0x4D, 0x5A});
        posts.install(emu, &model);  // what a model does not answer goes on to `model`
        dispensing.install(emu, &model);
        dispensing.setFlowPerPoll(25);
        // The totals and the calibration password's operations come before the posts; what
        // they do not answer goes on to the post model.
        totals.install(emu, &model);
        totals.setFallback([&posts](const EmulatedRequest& request) { return posts.handle(request); });
        totals.setLitres(123456789);
        // Every request goes to the model of its command, and is shown with its reply.
        const DeviceEmulator::Handler shown = [&](const EmulatedRequest& request) {
            Print("<", request.bytes);
            const uint8_t c = request.command;
            EmulatedReply reply;
            if (request.post >= 0 && std::string("12358TUVX").find(static_cast<char>(c)) != std::string::npos)
                reply = dispensing.handle(request);
            else
                reply = totals.handle(request);
            if (!reply.bytes.empty())
                Print(">", reply.bytes);
            return reply;
        };
        for (int c = 0; c < 0x80; ++c)
            emu.setHandler(static_cast<uint8_t>(c), shown);
        emu.setDefaultHandler(shown);
        // The converter frame and the keep-alive byte are not requests: shown, not answered.
        emu.setStrayHandler([](const Bytes& bytes) {
            Print("< (no request)", bytes);
            return Bytes{};
        });

        {
            std::lock_guard<std::mutex> l(g_print);
            std::printf("%s\n", emu.portPath().c_str());
            std::fflush(stdout);
            std::fprintf(stderr, "Device emulator: open %s in the program's port dialog; Ctrl+C stops it.\n",
                         emu.portPath().c_str());
        }

        // Serves on its own thread; the logs the tests read are emptied now and then so a long
        // session does not grow.
        timespec tick{1, 0};
        for (;;) {
            const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
            if (sig > 0)
                break;
            emu.clearLog();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Device emulator: %s\n", e.what());
        return 1;
    }
    return 0;
}
