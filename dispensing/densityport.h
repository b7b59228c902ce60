#pragma once
// What the density meter's port dialog does, free of its window: the meter's port and its
// stored choices, the line settings each meter type opens with, the settings half's checks,
// and the opening sequence (set-up of a Micro Motion meter, the first reading).

#include <atomic>
#include <cstdint>
#include <functional>

#include <QString>

#include "link/portsettings.h"
#include "platform/serialport.h"

// The meter's port and the choices kept for it (the first three are stored in the settings).
extern QString DensityPortName;            // default "/dev/ttyS1"
extern bool AutoCloseDensityDialog;        // close the dialog once the port is open
extern uint8_t DensityMeterAddress;        // the meter's network address, default 1
extern SerialPort DensityPortHandle;       // open while a meter is connected
extern std::atomic<bool> NoDensityMeter;   // "Отсутствует" chosen (true at start)
extern std::atomic<bool> EmulatorChosen;   // "Эмулятор" chosen
extern bool MicroMotionSetupAsk;           // ask before the first Micro Motion set-up of the run
extern LineSettings DensityPortDcb;        // the settings half's view of the open port
extern SerialTimeouts DensityPortTimeouts;
inline const QString kDefaultDensityPortName = QStringLiteral("/dev/ttyS1");

// The question before the Micro Motion set-up, and the answer No.
extern const QString kMicroMotionSetupQuestion;
extern const QString kSetupCancelled;  // "Отменено пользователем"

// Line settings and time-outs each meter type opens with: Plot3M 9600 8N1 with 0 / 2 / 130 /
// 2 / 1000 ms, Micro Motion 9600 8E1 with 240 / 2 / 1000 / 2 / 200 ms; DTR and RTS off.
LineSettings DensityLineSettings(int type);
SerialTimeouts DensityTimeouts(int type);
// What "По умолчанию" puts in the settings half for a type (Plot3M's write constant is 130).
PortSettingsForm DensityDefaultForm(int type);

// Opens the meter's port for `type` (0 Plot3M, else Micro Motion settings) and empties both
// queues. False with the reason in `err` when it cannot be opened.
bool OpenDensityPort(const QString& name, int type, SerialError* err = nullptr);
void CloseDensityPort();
void PurgeDensityPort();

// The settings and time-outs a form of the settings half asks for, over the given ones.
// Refusals: 12 (RTS enable or handshake), 13 (DTR handshake), 10 (no total read time-out: a
// silent meter would hold the window for ever), or `error` naming a time-out edit that is no
// number. Baud rates by index as the list holds them, any other index 9600.
PortSettingsCheck CheckDensityPortSettings(const PortSettingsForm& form, const LineSettings& settings,
                                           const SerialTimeouts& timeouts);
// Applies a form to the open meter port and shows the outcome: `successId` when the port took
// it, 10 when not, 12 or 13, or a box naming the bad edit (0 returned then).
int ApplyDensityPortSettings(const PortSettingsForm& form, int successId);

// Runs a blocking meter call so that the window keeps painting: on a helper thread while the
// window thread serves events (directly when called elsewhere). An exception is passed back.
void RunMeterCall(const std::function<void()>& call);

// The opening sequence of the dialog's open button for a meter type (0 or 1).
struct MeterOpening {
    enum class Outcome {
        Opened,       // connected: a first reading came
        OpenFailed,   // the port could not be opened (message 3)
        SetupFailed,  // `text` says why; the port is closed again
        NoReading,    // the first reading gave none (message 16); the port is closed again
    };
    Outcome outcome = Outcome::OpenFailed;
    SerialError openError = SerialError::None;
    QString text;
    float density = -1.0f;
};
// Opens the port, runs the Micro Motion set-up (asking first while MicroMotionSetupAsk is set,
// through `confirm`), then reads once. `run` carries the meter calls (RunMeterCall in the
// window). A port failure below closes the port before its EComPort is passed on.
MeterOpening OpenMeter(const QString& name, int type, uint8_t address, const std::function<bool()>& confirm,
                       const std::function<void(const std::function<void()>&)>& run);
