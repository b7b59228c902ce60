#pragma once
// The few values that survive a restart, under QSettings("Zoren", "Tuner_458R2D"). Read once
// while the main window is made, written once when it closes. The device port name, the port
// dialog's auto-close and the exchange-log switch, folder and file are process-wide values of
// the link, the density meter's port name, auto-close and address those of its dialog; the
// rest is held here until the windows that own them take it over.

#include <cstdint>

#include <QString>

struct StoredSettings {
    bool queryOnClose = true;            // "Common/QueryOnClose": ask before the program closes
    bool showLogOnStart = false;         // "Log/ShowOnStart": written, never read
};

// The device port name used when none is stored.
inline const QString kDefaultPortName = QStringLiteral("/dev/ttyS0");

// Reads every stored value into `s`, PortName, AutoClosePortDialog, DensityPortName,
// AutoCloseDensityDialog, DensityMeterAddress (only the low 8 bits of the stored number) and
// the log folder, file and switch, then
// settles the log state: logging stays on only when its folder exists and the log file
// opens (else the warning box and logging off). Writes status panels 0 and 2.
void LoadSettings(StoredSettings& s);
// Writes `s` and the process-wide values as they are now. Failures are silent.
void SaveSettings(const StoredSettings& s);
