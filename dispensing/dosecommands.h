#pragma once
// The dispensing commands of the page: the dose (command 'T' with its text, checked against
// the device's echo 'X'), the sanction '2' with its retries, start 'V', continue 'U', finish
// '8' and abort '3'. Each command takes PortBusy for its own exchanges and releases it before
// the next command or status request runs. The operator's clicks reach these one at a time
// (the page sees to it); these functions call one another as the commands require. A line found
// gone ends a command where it was met, its failure ("Ошибка записи") standing last: nothing
// after it is sent, refreshed or judged.

#include <cstdint>
#include <functional>

#include <QString>

// What the operator set in the group " Задание дозы ".
struct DoseEntry {
    QString doseText;          // Edit8, in the display format
    bool fullTank = false;     // CheckBox1 "До полного бака"
    bool massUnit = false;     // rbMass "кг"
    bool consoleOn = false;    // CheckBox3
    int consoleAddress = 51;   // CSpinEdit3
    int consolePost = 1;       // CSpinEdit4
    QString injectionText;     // eInjection, X.XXXX
    int formatIndex = 0;       // the display format the dose is read under
};

// The text of command 'T' and what its echo must repeat.
struct DoseRequest {
    int messageId = 0;      // 0: built; 169 the dose, 209 the injection volume is refused
    QString text;           // 7, 12, 14 or 19 characters
    QString Dose;           // the last five digits of the dose
    QString DoseHigh;       // the high field as sent: "" when none, "00" before an injection
    int Injection = -1;     // the injection field as a number, -1 when none is sent
};

// The decimal text of `value` with '0' in front up to `width` characters.
QString IntToStrZeroPad(int64_t value, int width);
DoseRequest BuildDoseRequest(const DoseEntry& entry);

// The echo of the dose as it came; fields the reply did not carry hold their "absent" values.
struct DoseEcho {
    bool broken = false;    // no body, a short read, a number field that is none, or another end
    int dose = -1;
    char massUnitFlag = '0';  // character 6
    char fullTankFlag = '0';  // character 7
    int consoleAddress = 0;
    int consolePost = 0;
    QString high;
    int injection = -1;
};
// Reads the echo after an accepted 'X' (its first byte stands in RxBuffer[0]) up to its
// checksum, field by field: the reply may end after the dose or after any later field, with
// ETX, ETX and the checksum. Anything else is a broken echo, and the line is purged.
DoseEcho ReadDoseEcho();
// The echo repeats the request: dose, both flags, the console fields when the console is on,
// the high field as sent and the injection.
bool EchoMatches(const DoseEcho& echo, const DoseEntry& entry, const DoseRequest& request);

// What the commands need of the page.
struct CommandSteps {
    int addr = 1;                          // CSpinEdit2 "Адрес установки" at the click
    std::function<void()> statusRequest;   // the page's status request
    std::function<void()> startPolling;    // switches continuous polling on (the dose does)
};

// "Задать дозу": the dose, its echo check, then the sanction.
void RunDoseCommand(const DoseEntry& entry, const CommandSteps& steps);
// "Санкционирование КАСН": retried at once while refused or unread, for up to 5 seconds.
void RunSanction(const CommandSteps& steps);
void RunStartCommand(const CommandSteps& steps);     // "Запустить налив"
void RunAbortCommand(const CommandSteps& steps);     // "Прервать налив"
void RunFinishCommand(const CommandSteps& steps);    // "Закончить налив"
void RunContinueCommand(const CommandSteps& steps);  // "Продолжить налив": finish, continue, sanction

// The refusal the dose field shows as the operator types (empty: none). A separator after
// zeros only is an entry not yet finished under 4 / 1 and 3 / 2.
QString DoseTextRefusal(const QString& text, int formatIndex);
// The maximum of the dispenser address: the console's maximum while the console is on.
int DispenserAddressMaximum(bool consoleOn);
