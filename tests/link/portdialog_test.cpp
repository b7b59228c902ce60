/*
 * Tests the serial-port dialog in two parts: first its window-free helpers, which merge and order
 * port names, choose the preselected port, word the permission and open-failure texts, check the
 * settings form and place log files; then a TForm2 driven against a device emulator's
 * pseudo-terminal through its named child widgets. The dialog works on process-wide state
 * (PortName, DevicePortHandle, PortBusy, the log folder and file, and the converter, echo and
 * auto-close flags). The fixture therefore sets that state before building the dialog and puts it
 * back after closing the port and destroying the dialog. DialogUi forwards keep-alive, converter
 * and log-box calls to the attached dialog, and most tests replace the dialog's folderChooser and
 * folderOpener so no desktop window opens.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QKeyEvent>
#include <QTemporaryDir>

#include "link/deviceport.h"
#include "link/exchangelog.h"
#include "link/linesettingsform.h"
#include "link/messages.h"
#include "link/portdialog.h"
#include "link/portsettings.h"
#include "support/test_app.h"
#include "support/device_emulator.h"
#include "support/fake_programs.h"
#include "support/line_holder.h"
#include "support/line_settings_expect.h"
#include "support/port_dialog_fixture.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"

namespace {

using namespace std::chrono_literals;

// ---- Without a window -----------------------------------------------------------------------

TEST(PortList, ShorterNamesFirstThenByTextWithTheStoredNodeAdded)
{
    const QStringList found = {QStringLiteral("/dev/ttyS10"), QStringLiteral("/dev/ttyS2"), QStringLiteral("/dev/ttyS1"),
                               QStringLiteral("/dev/ttyUSB0")};
    // Only names under /dev/pts/ count as existing here, so the stored /dev/pts/3 is added to the
    // found list.
    auto exists = [](const QString& p) { return p.startsWith(QStringLiteral("/dev/pts/")); };
    // Names sort by length first, then by text: /dev/pts/3, /dev/ttyS1 and /dev/ttyS2 all have 10
    // characters and sort alphabetically, ahead of the 11-character /dev/ttyS10 and the
    // 12-character /dev/ttyUSB0.
    EXPECT_EQ(MergePortNames(found, QStringLiteral("/dev/pts/3"), exists),
              (QStringList{QStringLiteral("/dev/pts/3"), QStringLiteral("/dev/ttyS1"), QStringLiteral("/dev/ttyS2"),
                           QStringLiteral("/dev/ttyS10"), QStringLiteral("/dev/ttyUSB0")}));
    // A stored node that is gone, or one already listed, adds nothing.
    EXPECT_EQ(MergePortNames(found, QStringLiteral("/dev/ttyACM7"), exists).size(), 4);
    // A stored name already in the list is not added twice, even when it exists.
    EXPECT_EQ(MergePortNames(found, QStringLiteral("/dev/ttyS2"), [](const QString&) { return true; }).size(), 4);
    EXPECT_TRUE(MergePortNames({}, QString(), exists).isEmpty());
}

TEST(PortList, PreselectionWhenShown)
{
    const QStringList ports = {QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyS1")};
    struct Case {
        const char* name;
        QStringList ports;
        QString portName;
        bool open;
        int index;
        bool openEnabled;
        bool close;
    } const cases[] = {
        {"no name: first", ports, QString(), false, 0, true, false},
        {"listed", ports, QStringLiteral("/dev/ttyS1"), true, 1, true, false},
        {"gone while closed", ports, QStringLiteral("/dev/ttyUSB0"), false, -1, true, false},
        {"gone while open", ports, QStringLiteral("/dev/ttyUSB0"), true, -1, true, true},
        {"nothing listed", {}, QStringLiteral("/dev/ttyS0"), false, -1, false, false},
        {"nothing listed, open", {}, QStringLiteral("/dev/ttyUSB0"), true, -1, true, false},
    };
    for (const Case& c : cases) {
        // The index is −1 whenever the stored name is not listed; the open button is disabled only
        // when nothing is listed and no port is open; closePort is set only when the open port has
        // vanished from a list that still holds other ports.
        const PortSelection s = ChoosePortSelection(c.ports, c.portName, c.open);
        EXPECT_EQ(s.index, c.index) << c.name;
        EXPECT_EQ(s.openEnabled, c.openEnabled) << c.name;
        EXPECT_EQ(s.closePort, c.close) << c.name;
    }
}

// Both port dialogs show their list through ShowPortList: the open port's name stays shown only
// where nothing is listed, and the filling is no edit of the operator's.
TEST(PortList, ShownWithItsSelectionAndTheOpenPortKeptWhenNothingIsListed)
{
    const QStringList ports = {QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyS1")};
    const QString gone = QStringLiteral("/dev/ttyUSB0");
    struct Case {
        const char* name;
        QStringList ports;
        QString portName;
        bool open;
        QString shown;
    } const cases[] = {
        {"listed", ports, QStringLiteral("/dev/ttyS1"), true, QStringLiteral("/dev/ttyS1")},
        {"no name: first", ports, QString(), false, QStringLiteral("/dev/ttyS0")},
        {"gone while open, others listed", ports, gone, true, QString()},
        {"gone while closed, nothing listed", {}, gone, false, QString()},
        {"open, nothing listed", {}, gone, true, gone},
    };
    EnsureTestApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QComboBox box;
        // A stale item and typed text are put in first, so the test shows that ShowPortList
        // replaces both.
        box.setEditable(true);
        box.addItem(QStringLiteral("/dev/old"));
        box.setEditText(QStringLiteral("typed before"));
        int edits = 0;
        // Counting editTextChanged shows that filling the box emits no edit that would pass for
        // the operator's.
        QObject::connect(&box, &QComboBox::editTextChanged, [&] { ++edits; });
        const PortSelection sel = ShowPortList(&box, c.ports, c.portName, c.open);
        const PortSelection chosen = ChoosePortSelection(c.ports, c.portName, c.open);
        EXPECT_EQ(sel.index, chosen.index);
        EXPECT_EQ(sel.openEnabled, chosen.openEnabled);
        EXPECT_EQ(sel.closePort, chosen.closePort);
        QStringList items;
        for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
        EXPECT_EQ(items, c.ports);
        EXPECT_EQ(box.currentIndex(), sel.index);
        // The edit text is the selected port, or the open port's name when nothing is listed; a
        // stored name that is gone otherwise leaves it empty.
        EXPECT_EQ(box.currentText(), c.shown);
        EXPECT_EQ(edits, 0);
    }
}

TEST(PortList, PermissionTextNamesThePortAndTheGroupToJoin)
{
    const struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    const QString user = QString::fromLocal8Bit(pw->pw_name);
    QTemporaryDir dir;
    // Makes a regular file with the given mode to stand for a device node; the checks below vary
    // its owner, group and mode.
    auto makeNode = [&](const char* name, mode_t mode) {
        const QString node = dir.filePath(QLatin1String(name));
        QFile f(node);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        EXPECT_EQ(::chmod(QFile::encodeName(node).constData(), mode), 0);
        return node;
    };

    // A device its group may read and write: join that group. Root's tests give the node a
    // group of users, as the system gives serial devices.
    const QString shared = makeNode("ttyShared", 0660);
    // A file made by root gets group 0, which is never offered, so root's run moves the node to
    // dialout to have a non-system group to name.
    if (::geteuid() == 0) {
        const struct group* users = ::getgrnam("dialout");
        ASSERT_NE(users, nullptr);
        ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, users->gr_gid), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(shared).constData(), &st), 0);
    // The group must not be the system's own, or no usermod command would be offered.
    ASSERT_NE(st.st_gid, 0u);
    const struct group* g = ::getgrgid(st.st_gid);
    ASSERT_NE(g, nullptr);
    const QString group = QString::fromLocal8Bit(g->gr_name);
    const QString text = PortPermissionText(shared);
    EXPECT_TRUE(text.contains(shared)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"%1\"").arg(group))) << text.toStdString();
    // The command to run names the user who runs the program.
    EXPECT_TRUE(text.contains(QStringLiteral("sudo usermod -aG %1 %2").arg(group, user))) << text.toStdString();

    // A node that is gone: the usual group of serial devices.
    EXPECT_TRUE(PortPermissionText(QStringLiteral("/no/such/node")).contains(QStringLiteral("usermod -aG dialout")));

    // A device only its owner may use: no group helps, so none is offered to join.
    const QString own = makeNode("ttyOwn", 0600);
    const QString ownText = PortPermissionText(own);
    EXPECT_TRUE(ownText.contains(own)) << ownText.toStdString();
    // The text shows the node's mode in octal, 600, and names the user.
    EXPECT_TRUE(ownText.contains(QStringLiteral("600"))) << ownText.toStdString();
    EXPECT_TRUE(ownText.contains(user)) << ownText.toStdString();
    EXPECT_FALSE(ownText.contains(QStringLiteral("usermod"))) << ownText.toStdString();
    if (::geteuid() == 0) {
        // Nor is the system's own group, whatever its rights.
        ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, 0), 0);
        EXPECT_FALSE(PortPermissionText(shared).contains(QStringLiteral("usermod"))) << PortPermissionText(shared).toStdString();
    }
}

TEST(PortList, OpenFailureBoxCarriesTheRemedyOnlyForARefusedPermission)
{
    EnsureMessageTable();
    const QString node = QStringLiteral("/dev/ttyUSB7");
    for (SerialError err : {SerialError::None, SerialError::NotFound, SerialError::Busy, SerialError::SettingsRefused,
                            SerialError::Io}) {
        // Every error other than a refused permission gives text 3 alone.
        EXPECT_EQ(PortOpenFailureText(node, err), GetMessage(3)) << static_cast<int>(err);
    }
    // A refused permission appends a blank line and the permission text for the same node.
    EXPECT_EQ(PortOpenFailureText(node, SerialError::Permission),
              GetMessage(3) + QStringLiteral("\n\n") + PortPermissionText(node));
}

PortSettingsForm FilledForm()
{
    // A valid form built from the device's line settings and time-outs, which each case then
    // spoils in one part.
    PortSettingsForm f = FormFromPort(DeviceLineSettings(), DeviceTimeouts());
    return f;
}

TEST(PortSettingsCheck, RefusalsApplyNothing)
{
    const LineSettings s = DeviceLineSettings();
    const SerialTimeouts t = DeviceTimeouts();
    struct Case {
        const char* name;
        std::function<void(PortSettingsForm&)> change;
        int message;
        const char* errorNames;  // the edit an error box names
    } const cases[] = {
        {"RTS on", [](PortSettingsForm& f) { f.rtsIndex = 1; }, 12, nullptr},
        {"RTS handshake", [](PortSettingsForm& f) { f.rtsIndex = 2; }, 12, nullptr},
        {"DTR handshake", [](PortSettingsForm& f) { f.dtrIndex = 2; }, 13, nullptr},
        {"letters", [](PortSettingsForm& f) { f.timeouts[kReadConstant] = QStringLiteral("4x0"); }, 0, "ReadTotalTimeoutConstant"},
        {"negative", [](PortSettingsForm& f) { f.timeouts[kWriteConstant] = QStringLiteral("-1"); }, 0, "WriteTotalTimeoutConstant"},
        {"too long", [](PortSettingsForm& f) { f.timeouts[kReadInterval] = QStringLiteral("1000"); }, 0, "ReadIntervalTimeout"},
        {"second bad after a good one",
         [](PortSettingsForm& f) {
             f.timeouts[kReadInterval] = QStringLiteral("10");
             // The interval "10" passes, so the error names the multiplier, refused for its sign:
             // these edits take digits only.
             f.timeouts[kReadMultiplier] = QStringLiteral("+5");
         },
         0, "ReadTotalTimeoutMultiplier"},
        {"reads never end",
         [](PortSettingsForm& f) {
             f.timeouts[kReadInterval] = QStringLiteral("0");
             f.timeouts[kReadMultiplier] = QStringLiteral("0");
             f.timeouts[kReadConstant] = QStringLiteral("0");
         },
         10, nullptr},
        {"no total read limit: a silent device holds the read for ever",
         [](PortSettingsForm& f) {
             // The read interval left from the filled form does not end a read by itself; with
             // multiplier and constant both zero the check refuses with text 10.
             f.timeouts[kReadMultiplier] = QStringLiteral("0");
             f.timeouts[kReadConstant] = QStringLiteral("0");
         },
         10, nullptr},
    };
    // Text 12 refuses an RTS choice, 13 a DTR handshake and 10 a read without a total limit; a
    // message id of 0 means the refusal is a text naming the bad time-out's field instead.
    for (const Case& c : cases) {
        PortSettingsForm f = FilledForm();
        c.change(f);
        const PortSettingsCheck r = CheckPortSettings(f, s, t);
        // CheckPortSettings judges the form against the current values and returns a verdict;
        // nothing here touches a port.
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.messageId, c.message) << c.name;
        if (c.errorNames) {
            EXPECT_TRUE(r.error.contains(QLatin1String(c.errorNames))) << c.name << ": " << r.error.toStdString();
            // The operator knows the field by its label, not by the control behind it.
            EXPECT_FALSE(r.error.contains(QStringLiteral("Edit"))) << c.name << ": " << r.error.toStdString();
        }
    }
}

TEST(PortSettingsCheck, TakesTheBoxesAndKeepsEmptyEdits)
{
    PortSettingsForm f = FilledForm();
    // An empty edit keeps the current value, so the multiplier stays at the 77 passed in.
    f.timeouts[kReadMultiplier].clear();
    f.timeouts[kReadInterval] = QStringLiteral("150");
    f.timeouts[kWriteConstant] = QStringLiteral("0");
    f.rtsIndex = 0;
    f.dtrIndex = 0;
    f.parityIndex = 1;
    f.byteSizeIndex = 3;
    f.stopBitsIndex = 0;
    // Rate index 0 is 300 baud, byte-size index 3 is 8 bits, parity index 1 is odd, stop-bits
    // index 0 is one, and index 0 of RTS and DTR disables each.
    f.baudIndex = 0;
    SerialTimeouts t = DeviceTimeouts();
    t.readMultiplier = 77;
    const PortSettingsCheck r = CheckPortSettings(f, DeviceLineSettings(), t);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.timeouts.readInterval, 150u);
    EXPECT_EQ(r.timeouts.readMultiplier, 77u);
    EXPECT_EQ(r.timeouts.writeConstant, 0u);
    EXPECT_TRUE(SameLine(r.settings, {300, 8, Parity::Odd, StopBits::One, DtrControl::Disable, RtsControl::Disable}));

    // One total read time-out is enough to end a read.
    PortSettingsForm onlyConstant = FilledForm();
    onlyConstant.timeouts[kReadInterval] = QStringLiteral("0");
    onlyConstant.timeouts[kReadMultiplier] = QStringLiteral("0");
    EXPECT_TRUE(CheckPortSettings(onlyConstant, DeviceLineSettings(), DeviceTimeouts()).ok());

    // A rate the list does not hold is shown as unknown and applied as 4800.
    LineSettings fast = DeviceLineSettings();
    fast.baud = 38400;
    const PortSettingsForm shown = FormFromPort(fast, DeviceTimeouts());
    // 38400 is not in the rate list, so the form shows index 8, the unknown entry, and applying
    // that entry gives 4800.
    EXPECT_EQ(shown.baudIndex, 8);
    EXPECT_EQ(CheckPortSettings(shown, fast, DeviceTimeouts()).settings.baud, 4800u);
    fast.baud = 300;
    EXPECT_EQ(FormFromPort(fast, DeviceTimeouts()).baudIndex, 0);
}

TEST(PortSettingsCheck, DefaultsAreTheOpeningValues)
{
    const PortSettingsForm d = DefaultPortForm();
    // These are what the dialog shows before any port is read: rate index 4, which applies as
    // 4800, and the five time-out edits in order 200, 50, 400, 50, 200.
    EXPECT_EQ(d.baudIndex, 4);
    EXPECT_EQ(d.byteSizeIndex, 2);
    EXPECT_EQ(d.stopBitsIndex, 2);
    EXPECT_EQ(d.parityIndex, 2);
    EXPECT_EQ(d.rtsIndex, 3);
    EXPECT_EQ(d.dtrIndex, 1);
    const QString expected[kTimeoutEdits] = {"200", "50", "400", "50", "200"};
    for (int e = 0; e < kTimeoutEdits; ++e)
        EXPECT_EQ(d.timeouts[e], expected[e]) << e;
}

TEST(PortLogFolder, StoredFileKeepsItsNameInTheNewFolder)
{
    // Only the file name is kept; a trailing slash on the folder does not double the separator,
    // and an empty stored file gives an empty path.
    EXPECT_EQ(LogFileInFolder(QStringLiteral("/tmp/new"), QStringLiteral("/old/vizi_log (1).txt")),
              QStringLiteral("/tmp/new/vizi_log (1).txt"));
    EXPECT_EQ(LogFileInFolder(QStringLiteral("/tmp/new/"), QStringLiteral("/old/a.txt")), QStringLiteral("/tmp/new/a.txt"));
    EXPECT_TRUE(LogFileInFolder(QStringLiteral("/tmp/new"), QString()).isEmpty());
}

// ---- The dialog on the emulator's port --------------------------------------------------------

// The window side the program installs forwards these to the dialog; so does this one.
class DialogUi : public RecordingUi {
public:
    void SetKeepAliveTimer(bool running) override
    {
        // Each call is recorded and then forwarded only while a dialog is attached; SetUp attaches
        // it and TearDown detaches it before the dialog is destroyed, so late calls never reach a
        // deleted dialog.
        RecordingUi::SetKeepAliveTimer(running);
        if (dialog)
            dialog->setKeepAliveRunning(running);
    }
    void SetConverterCheckBoxEnabled(bool enabled) override
    {
        RecordingUi::SetConverterCheckBoxEnabled(enabled);
        if (dialog)
            dialog->setConverterBoxEnabled(enabled);
    }
    void SetLogCheckBox(bool checked) override
    {
        RecordingUi::SetLogCheckBox(checked);
        if (dialog)
            dialog->setLogChecked(checked);
    }
    TForm2* dialog = nullptr;
};

class PortDialog : public PortDialogFixture<TForm2, DialogUi> {
protected:
    void SetUp() override
    {
        // The application and message table must exist before the dialog is built, and PortName is
        // set to the emulator's pseudo-terminal first so the new dialog preselects it.
        EnsureTestApplication();
        EnsureMessageTable();
        PortDialogFixture::SetUp();
        LogEnabled = false;
        SetLogDir(QString());
        SetLogFile(QString());
        PortName = QString::fromStdString(emu.portPath());
        dialog = std::make_unique<TForm2>();
        ui.dialog = dialog.get();
    }
    void TearDown() override
    {
        // The port is closed through the dialog while the dialog still exists, the window side's
        // link is cut before the dialog is destroyed, and CloseDevicePortNow then closes whatever
        // a test opened without the dialog.
        if (dialog->isPortOpen())
            dialog->bbOpenPortClick();
        ui.dialog = nullptr;
        dialog.reset();
        CloseDevicePortNow();
        // These flags and names are process-wide, so each goes back to its start value for the
        // next test.
        PortShownOpen = false;
        OpenThroughConverter = false;
        EchoSuppression = false;
        CloseLogFile();
        LogEnabled = false;
        SetLogDir(QString());
        SetLogFile(QString());
        PortName = QStringLiteral("/dev/ttyS0");
        AutoClosePortDialog = false;
        PortDialogFixture::TearDown();
    }
    // Box texts are compared whole against the message text.
    bool boxShown(int id) const { return ui.boxes.contains(GetMessage(id)); }
    void openPort()
    {
        dialog->show();
        // These assertions end only this helper on failure, not the calling test.
        ASSERT_EQ(portBox()->currentText(), PortName);
        openButton()->click();
        ASSERT_TRUE(dialog->isPortOpen()) << ui.boxes.join(QLatin1Char('|')).toStdString();
    }
    // Makes `folder` and chooses it in the dialog, shown, as the log folder.
    void chooseLogFolder(const QString& folder)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        // The chooser is replaced so no native folder dialog opens; the click then behaves as if
        // the operator had picked the folder.
        dialog->folderChooser = [folder](QWidget*, const QString&) { return folder; };
        dialog->show();
        dialog->btnSelDirClick();
    }

    DeviceEmulator emu;
};

TEST_F(PortDialog, CreatedCollapsedWithItsControls)
{
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Подключение"));
    EXPECT_FALSE(dialog->isExpanded());
    EXPECT_FALSE(child<QWidget>("rightHalf")->isVisibleTo(dialog.get()));
    auto* settings = child<QPushButton>("bbSettings");
    EXPECT_FALSE(settings->isEnabled());
    EXPECT_EQ(settings->text(), QStringLiteral(">>"));
    EXPECT_EQ(settings->toolTip(), QStringLiteral("Настройки COM-порта"));
    EXPECT_EQ(openButton()->text(), QStringLiteral("Открыть"));
    EXPECT_TRUE(openButton()->isDefault());
    EXPECT_EQ(child<QCheckBox>("CheckBox1")->text(), QStringLiteral("Автоматически  закрывать окно при открытии COM-порта"));
    EXPECT_EQ(child<QCheckBox>("cbOver531")->text(), QStringLiteral("Подключение через \"Зорен-531\""));
    EXPECT_EQ(child<QCheckBox>("CheckBox2")->text(), QStringLiteral("Подавлять прием передаваемой информации"));
    EXPECT_EQ(child<QLineEdit>("ePass")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(child<QLineEdit>("ePath")->isReadOnly());
    EXPECT_EQ(child<QLineEdit>("Edit3")->maxLength(), 3);
    // Key presses are sent one by one so the edit's input filter applies; only the digits of "4x-2
    // 5" get through, leaving 425.
    for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"}) {
        QLineEdit* edit = child<QLineEdit>(name);
        edit->clear();
        for (QChar ch : QStringLiteral("4x-2 5")) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(edit, &press);
        }
        EXPECT_EQ(edit->text(), QStringLiteral("425")) << name;
    }
    auto* rts = child<QComboBox>("cbRTS");
    ASSERT_EQ(rts->count(), 4);
    EXPECT_EQ(rts->itemText(3), QStringLiteral("Режим \"переключение\" RTS"));
    EXPECT_EQ(child<QComboBox>("cbBaudRate")->itemText(8), QStringLiteral("не определена"));
    EXPECT_FALSE(child<QComboBox>("cbBaudRate")->isEnabled());
    EXPECT_EQ(child<QComboBox>("cbByteSize")->itemText(0), QStringLiteral("5  бит"));
}

TEST_F(PortDialog, ListsThePseudoTerminalInOrderAndOpensAndClosesIt)
{
    dialog->show();
    QStringList items;
    for (int i = 0; i < portBox()->count(); ++i)
        items << portBox()->itemText(i);
    EXPECT_TRUE(items.contains(PortName));
    // The list must come out in ComparePortNames order.
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), ComparePortNames));
    EXPECT_EQ(portBox()->currentText(), PortName);

    openButton()->click();
    ASSERT_TRUE(dialog->isPortOpen());
    EXPECT_TRUE(DevicePortHandle.isOpen());
    EXPECT_TRUE(PortShownOpen.load());
    EXPECT_EQ(openButton()->text(), QStringLiteral("Закрыть"));
    EXPECT_TRUE(child<QPushButton>("bbSettings")->isEnabled());
    EXPECT_FALSE(portBox()->isEnabled());
    // While the port is open, panel 0 shows its name; after closing, the panel is emptied and
    // PortName keeps the emulator's path.
    EXPECT_EQ(ui.panel(0), PortName);
    EXPECT_TRUE(dialog->isVisible());  // auto-close is off

    openButton()->click();
    EXPECT_FALSE(dialog->isPortOpen());
    EXPECT_FALSE(DevicePortHandle.isOpen());
    EXPECT_EQ(openButton()->text(), QStringLiteral("Открыть"));
    EXPECT_FALSE(child<QPushButton>("bbSettings")->isEnabled());
    EXPECT_TRUE(portBox()->isEnabled());
    EXPECT_EQ(ui.panel(0), QString());
    EXPECT_EQ(PortName, QString::fromStdString(emu.portPath()));
}

TEST_F(PortDialog, PairingModeClosesBehindTheDialogAndReopensThroughItsButton)
{
    openPort();
    // CloseDevicePort closes the port without the dialog; showPortClosed then brings the buttons
    // in line with the closed port.
    CloseDevicePort();
    dialog->showPortClosed();
    EXPECT_FALSE(DevicePortHandle.isOpen());
    EXPECT_FALSE(PortShownOpen.load());
    EXPECT_EQ(openButton()->text(), QStringLiteral("Открыть"));
    EXPECT_FALSE(child<QPushButton>("bbSettings")->isEnabled());

    dialog->bbOpenPortClick();
    EXPECT_TRUE(dialog->isPortOpen());
    EXPECT_TRUE(DevicePortHandle.isOpen());
    // The dialog's own reopening runs at 4800 baud.
    EXPECT_EQ(DevicePortHandle.settings().baud, 4800u);
}

// Whoever uses the port of its own (the polling thread) ends before the port is closed or opened
// anew: the hook runs first, with the port as it stood and the line free to be awaited.
TEST_F(PortDialog, TheCloseAndEveryNewOpeningEndThePortsUsersFirst)
{
    struct Seen {
        bool portOpen;
        bool lineFree;
    };
    std::vector<Seen> seen;
    // At each call the hook records whether the port was still open and whether no one held the
    // line.
    SetDevicePortUsersEnd([&] { seen.push_back({DevicePortHandle.isOpen(), PortBusy.load() == 0}); });
    struct Reset {
        // The hook is cleared when the test ends, even on failure, so later closings never call
        // into this test's destroyed locals.
        ~Reset() { SetDevicePortUsersEnd({}); }
    } reset;
    const QString path = PortName;
    struct Route {
        const char* name;
        std::function<void()> run;
        bool openAfter;
    };
    const Route routes[] = {
        {"a new opening over the open port", [&] { EXPECT_TRUE(OpenDevicePort(path)); }, true},
        {"the pairing mode's opening", [&] { EXPECT_TRUE(OpenDevicePort9600(path)); }, true},
        {"the converter step",
         [&] {
             OpenThroughConverter = true;
             EXPECT_TRUE(OpenDevicePort(path));
             OpenThroughConverter = false;
         },
         true},
        {"the close button", [&] { openButton()->click(); }, false},
    };
    openPort();
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(DevicePortHandle.isOpen());
        seen.clear();
        r.run();
        // The hook must have run at least once, and its first run must see the port still open and
        // the line free.
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(seen[0].portOpen);
        EXPECT_TRUE(seen[0].lineFree);
        EXPECT_EQ(DevicePortHandle.isOpen(), r.openAfter);
        EXPECT_EQ(PortBusy.load(), 0);
    }
    // The close-button route runs last, so the dialog ends showing the port closed.
    EXPECT_FALSE(dialog->isPortOpen());
}

// The close is an exchange's peer: it waits for the one that holds the line instead of pulling the
// port from under it.
TEST_F(PortDialog, TheCloseWaitsForTheExchangeThatHoldsTheLine)
{
    openPort();
    std::atomic<bool> openThroughout{false};
    // The holder takes the line and keeps it for 150 ms, then notes whether the port was still
    // open as it lets go.
    LineHolder holder([&] {
        std::this_thread::sleep_for(150ms);
        openThroughout = DevicePortHandle.isOpen();
    });
    // The click must come only after the line is taken, or the test could not show the close
    // waiting.
    holder.waitUntilHolding();
    openButton()->click();
    holder.join();
    EXPECT_TRUE(openThroughout);
    EXPECT_FALSE(dialog->isPortOpen());
    EXPECT_FALSE(DevicePortHandle.isOpen());
    EXPECT_EQ(PortBusy.load(), 0);
}

TEST_F(PortDialog, AutoCloseClosesTheDialogAfterOpening)
{
    dialog->show();
    child<QCheckBox>("CheckBox1")->setChecked(true);
    // Ticking the box sets the stored flag at once.
    EXPECT_TRUE(AutoClosePortDialog.load());
    openButton()->click();
    EXPECT_TRUE(dialog->isPortOpen());
    EXPECT_FALSE(dialog->isVisible());

    // The opener collapses the dialog and restores the box from the stored flag.
    AutoClosePortDialog = false;
    dialog->prepareForShow();
    EXPECT_FALSE(child<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_FALSE(dialog->isExpanded());
}

TEST_F(PortDialog, ATypedPathThatCannotBeOpenedShowsMessage3)
{
    // With PortName cleared nothing is preselected, so the typed path alone is what the open
    // button uses.
    PortName.clear();
    dialog->show();
    portBox()->setEditText(QStringLiteral("/nonexistent/ttyQ9"));
    EXPECT_TRUE(openButton()->isEnabled());
    openButton()->click();
    EXPECT_FALSE(dialog->isPortOpen());
    // Only text 3 is shown, with no permission remedy, and PortName stays empty because the
    // opening failed.
    EXPECT_EQ(ui.boxes, QStringList{GetMessage(3)});
    EXPECT_TRUE(PortName.isEmpty());
    EXPECT_EQ(ui.panel(0), QString());
    EXPECT_EQ(openButton()->text(), QStringLiteral("Открыть"));
}

TEST_F(PortDialog, ARefusedPermissionPutsTheRemedyUnderMessage3AndEmptiesPanel0)
{
    // sysfs refuses to open a read-only attribute for writing, even to root: the system's
    // permission refusal without an unprivileged user.
    const QString node = QStringLiteral("/sys/devices/system/cpu/online");
    // These preconditions check that opening this node really fails with EACCES here; where it
    // does not, the test stops at them.
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const int openErrno = errno;
    if (fd >= 0) ::close(fd);
    ASSERT_LT(fd, 0);
    ASSERT_EQ(openErrno, EACCES);

    PortName.clear();
    dialog->show();
    portBox()->setEditText(node);
    openButton()->click();
    EXPECT_FALSE(dialog->isPortOpen());
    ASSERT_EQ(ui.boxes.size(), 1);
    const QString box = ui.boxes[0];
    EXPECT_TRUE(box.startsWith(GetMessage(3) + QStringLiteral("\n\n"))) << box.toStdString();
    EXPECT_EQ(box, PortOpenFailureText(node, SerialError::Permission));
    EXPECT_TRUE(box.contains(node)) << box.toStdString();
    // The panel is emptied, as after any failed opening; nothing long is put there.
    ASSERT_TRUE(std::any_of(ui.panels.begin(), ui.panels.end(), [](const RecordingUi::Panel& p) { return p.index == 0; }));
    EXPECT_EQ(ui.panel(0), QString());
    EXPECT_TRUE(PortName.isEmpty());
}

// A fixed time for the status-bar checks below; each test sets it through SetMessageClock and puts
// the wall clock back at its end.
QString FixedClock() { return QStringLiteral("12:34:56"); }

// The desktop's opener is started and its exit status read: a desktop without a handler for
// folders (xdg-open exits 3) is told like one without xdg-open.
TEST_F(PortDialog, TheLogFolderGoesToXdgOpenWhoseFailureIsReportedInTheStatusBar)
{
    QTemporaryDir dir;
    SetLogDir(dir.path());
    SetMessageClock(&FixedClock);
    const struct {
        const char* how;
        int status;  // of xdg-open; 255: there is none
        bool told;
    } cases[] = {{"opened", 0, false}, {"no method available", 3, true}, {"no xdg-open", 255, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // FakePrograms supplies an xdg-open stub exiting with the given status; with none added,
        // no xdg-open exists.
        FakePrograms programs;
        if (c.status != 255) programs.add(QStringLiteral("xdg-open"), c.status);
        ui.clear();
        dialog->show();
        child<QToolButton>("bbBrowse")->click();
        // The opener runs apart from the click, so the test waits for it before reading the
        // panels.
        ASSERT_TRUE(WaitForShellOpens());
        // A nonzero exit, like a missing program, writes the failure text with the time to panel
        // 4; success writes no panel at all, and neither case opens a box.
        if (c.told) {
            EXPECT_EQ(ui.panel(4), QStringLiteral("12:34:56 ") + LogFolderOpenFailedText(LogDir()));
        } else {
            EXPECT_TRUE(ui.panels.empty());
        }
        if (c.status != 255) {
            // The stub receives the folder as one local-path argument.
            EXPECT_EQ(programs.arguments(QStringLiteral("xdg-open")), QStringList{QUrl::fromLocalFile(LogDir()).toLocalFile()});
        }
        EXPECT_TRUE(ui.boxes.isEmpty());
    }
    SetMessageClock(nullptr);
}

TEST_F(PortDialog, ALogFolderTheDesktopCannotShowIsReportedInTheStatusBar)
{
    QTemporaryDir dir;
    SetLogDir(dir.path());
    SetMessageClock(&FixedClock);
    int calls = 0;
    for (bool opens : {true, false}) {
        SCOPED_TRACE(opens);
        ui.clear();
        // The opener reports its result through done; false must put the failure text, naming the
        // folder, in panel 4.
        dialog->folderOpener = [&](const QUrl& url, const std::function<void(bool)>& done) {
            ++calls;
            EXPECT_EQ(url, QUrl::fromLocalFile(LogDir()));
            done(opens);
        };
        dialog->show();
        ASSERT_TRUE(child<QWidget>("bbBrowse")->isEnabled());
        child<QToolButton>("bbBrowse")->click();
        if (opens) {
            EXPECT_TRUE(ui.panels.empty());
        } else {
            EXPECT_EQ(ui.panel(4), QStringLiteral("12:34:56 ") + LogFolderOpenFailedText(LogDir()));
            EXPECT_TRUE(ui.panel(4).contains(dir.path())) << ui.panel(4).toStdString();
        }
        EXPECT_TRUE(ui.boxes.isEmpty());
    }
    // The opener is called once for each click.
    EXPECT_EQ(calls, 2);
    SetMessageClock(nullptr);
}

TEST_F(PortDialog, PasswordFieldIsReadBack)
{
    child<QLineEdit>("ePass")->setText(QStringLiteral("123456"));
    EXPECT_EQ(dialog->adminPasswordText(), QStringLiteral("123456"));
}

TEST_F(PortDialog, ExpandedHalfShowsTheOpenPortAndAppliesChanges)
{
    openPort();
    child<QPushButton>("bbSettings")->click();
    ASSERT_TRUE(dialog->isExpanded());
    EXPECT_EQ(child<QPushButton>("bbSettings")->text(), QStringLiteral("<<"));
    // The expanded half shows the open port's values: rate index 4, parity index 2, RTS index 3
    // and 400 in Edit3.
    EXPECT_EQ(child<QComboBox>("cbBaudRate")->currentIndex(), 4);
    EXPECT_EQ(child<QComboBox>("cbParity")->currentIndex(), 2);
    EXPECT_EQ(child<QComboBox>("cbRTS")->currentIndex(), 3);
    EXPECT_EQ(child<QLineEdit>("Edit3")->text(), QStringLiteral("400"));

    child<QLineEdit>("Edit1")->setText(QStringLiteral("150"));
    // Edit2 emptied keeps the port's 50; rate index 5 applies as 9600 and DTR index 0 disables
    // DTR; text 14 confirms the change.
    child<QLineEdit>("Edit2")->clear();
    child<QComboBox>("cbBaudRate")->setCurrentIndex(5);
    child<QComboBox>("cbDTR")->setCurrentIndex(0);
    child<QPushButton>("bbOK")->click();
    EXPECT_TRUE(boxShown(14)) << ui.boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(DevicePortHandle.timeouts().readInterval, 150u);
    EXPECT_EQ(DevicePortHandle.timeouts().readMultiplier, 50u);
    EXPECT_EQ(DevicePortHandle.settings().baud, 9600u);
    EXPECT_EQ(DevicePortHandle.settings().dtr, DtrControl::Disable);

    ui.clear();
    // The defaults button applies at once to the open port, with text 11: interval 200, 4800 baud
    // and DTR enabled.
    child<QPushButton>("bbDefault")->click();
    EXPECT_TRUE(boxShown(11));
    EXPECT_EQ(child<QLineEdit>("Edit1")->text(), QStringLiteral("200"));
    EXPECT_EQ(DevicePortHandle.timeouts().readInterval, 200u);
    EXPECT_EQ(DevicePortHandle.settings().baud, 4800u);
    EXPECT_EQ(DevicePortHandle.settings().dtr, DtrControl::Enable);
}

TEST_F(PortDialog, RefusedSettingsLeaveThePortAsItWas)
{
    openPort();
    child<QPushButton>("bbSettings")->click();
    struct Case {
        const char* name;
        std::function<void()> change;
        int message;
    } const cases[] = {
        {"RTS on", [&] { child<QComboBox>("cbRTS")->setCurrentIndex(1); }, 12},
        {"DTR handshake", [&] { child<QComboBox>("cbDTR")->setCurrentIndex(2); }, 13},
        {"letters", [&] { child<QLineEdit>("Edit3")->setText(QStringLiteral("4x")); }, 0},
        {"no read limit",
         [&] {
             child<QLineEdit>("Edit1")->setText(QStringLiteral("0"));
             child<QLineEdit>("Edit2")->setText(QStringLiteral("0"));
             child<QLineEdit>("Edit3")->setText(QStringLiteral("0"));
         },
         10},
        {"1.5 stop bits", [&] { child<QComboBox>("cbStopBits")->setCurrentIndex(1); }, 10},
    };
    for (const Case& c : cases) {
        // Each case starts from the port's own values, then sets Edit1 to 111 as a marker: had the
        // refused settings been applied, the read interval would no longer be 200.
        dialog->ShowPortSettings();
        ui.clear();
        child<QLineEdit>("Edit1")->setText(QStringLiteral("111"));  // would change if anything applied
        c.change();
        child<QPushButton>("bbOK")->click();
        ASSERT_EQ(ui.boxes.size(), 1) << c.name;
        if (c.message) {
            EXPECT_EQ(ui.boxes[0], GetMessage(c.message)) << c.name;
        } else {
            // The box names the field as its label beside it reads.
            const QString label = child<QLabel>("Label15")->text();
            EXPECT_EQ(label, QStringLiteral("ReadTotalTimeoutConstant"));
            // setText skips the edit's key filter, so "4x" reaches the check, whose box starts
            // with the label text, a colon and the quoted value.
            EXPECT_TRUE(ui.boxes[0].startsWith(label + QStringLiteral(": \"4x\""))) << ui.boxes[0].toStdString();
            EXPECT_FALSE(ui.boxes[0].contains(QStringLiteral("Edit3"))) << c.name;
        }
        if (std::string(c.name) != "1.5 stop bits") {
            EXPECT_EQ(DevicePortHandle.timeouts().readInterval, 200u) << c.name;
        }
        // Stop bits and RTS stay at the port's two and toggle after every refusal.
        EXPECT_EQ(DevicePortHandle.settings().stopBits, StopBits::Two) << c.name;
        EXPECT_EQ(DevicePortHandle.settings().rts, RtsControl::Toggle) << c.name;
    }
}

TEST_F(PortDialog, DefaultsWhileClosedAreRefused)
{
    dialog->bbDefaultClick();
    // Without an open port the defaults button only shows text 10.
    EXPECT_EQ(ui.boxes, QStringList{GetMessage(10)});
}

TEST_F(PortDialog, LogFolderChoiceAndSwitch)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    int asked = 0;
    dialog->folderChooser = [&](QWidget*, const QString& caption) {
        ++asked;
        // The chooser's caption is text 7.
        EXPECT_EQ(caption, GetMessage(7));
        return folder;
    };
    QUrl opened;
    dialog->folderOpener = [&](const QUrl& url, const std::function<void(bool)>& done) {
        opened = url;
        done(true);
    };
    dialog->show();
    auto* use = child<QCheckBox>("chkUseLog");
    // The log box and the browse button stay disabled until a folder is chosen.
    EXPECT_FALSE(use->isEnabled());
    EXPECT_FALSE(child<QWidget>("bbBrowse")->isEnabled());

    // A stored log file in another folder keeps its name and moves into the chosen folder.
    SetLogFile(QStringLiteral("/elsewhere/vizi_log (01.02.2024 10 00 00).txt"));
    dialog->btnSelDirClick();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(QDir::cleanPath(LogDir()), folder);
    EXPECT_EQ(LogFile(), folder + QStringLiteral("/vizi_log (01.02.2024 10 00 00).txt"));
    EXPECT_EQ(child<QLineEdit>("ePath")->text(), folder);
    EXPECT_EQ(child<QLineEdit>("ePath")->toolTip(), folder);
    EXPECT_TRUE(use->isEnabled());
    // Choosing a folder enables logging but does not start it.
    EXPECT_FALSE(use->isChecked());
    EXPECT_FALSE(LogEnabled.load());

    // Ticking opens the log file in the folder at once and writes text 4 to panel 2; unticking
    // closes it and writes text 5.
    use->setChecked(true);
    EXPECT_TRUE(LogEnabled.load());
    EXPECT_TRUE(LogStreamOpen());
    EXPECT_EQ(ui.panel(2), GetMessage(4));
    EXPECT_FALSE(QDir(folder).entryList(QDir::Files).isEmpty());

    use->setChecked(false);
    EXPECT_FALSE(LogEnabled.load());
    EXPECT_FALSE(LogStreamOpen());
    EXPECT_EQ(ui.panel(2), GetMessage(5));

    dialog->bbBrowseClick();
    EXPECT_EQ(opened, QUrl::fromLocalFile(LogDir()));

    // Cancelling the browser changes nothing.
    dialog->folderChooser = [](QWidget*, const QString&) { return QString(); };
    dialog->btnSelDirClick();
    EXPECT_EQ(QDir::cleanPath(LogDir()), folder);
}

TEST_F(PortDialog, ALogFileThatCannotBeOpenedSwitchesLoggingOff)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("gone"));
    ASSERT_NO_FATAL_FAILURE(chooseLogFolder(folder));
    // The folder is removed after being chosen, so opening the log must fail.
    ASSERT_TRUE(QDir(folder).removeRecursively());

    auto* use = child<QCheckBox>("chkUseLog");
    use->setChecked(true);
    // The failure shows text 8 and turns everything back off.
    EXPECT_TRUE(boxShown(8));
    EXPECT_FALSE(use->isChecked());
    EXPECT_FALSE(LogEnabled.load());
    EXPECT_EQ(ui.panel(2), GetMessage(5));

    // Shown again without the folder: the log controls are off.
    dialog->hide();
    dialog->show();
    EXPECT_FALSE(use->isEnabled());
    EXPECT_TRUE(child<QLineEdit>("ePath")->text().isEmpty());
}

TEST_F(PortDialog, AfterAFailedStartTheBoxOffersNoFolder)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("gone"));
    ASSERT_NO_FATAL_FAILURE(chooseLogFolder(folder));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // Log files already in the working directory are listed first, so a new one written there
    // would show.
    const QStringList strays = QDir::current().entryList({QStringLiteral("vizi_log (*")}, QDir::Files);

    auto* use = child<QCheckBox>("chkUseLog");
    use->setChecked(true);
    EXPECT_TRUE(boxShown(8));
    // At once, not only at the next showing: the folder is forgotten and the box is off.
    EXPECT_FALSE(use->isChecked());
    EXPECT_FALSE(use->isEnabled());
    EXPECT_FALSE(child<QWidget>("bbBrowse")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>("ePath")->text().isEmpty());
    EXPECT_EQ(LogDir(), QString());

    // Ticked all the same (from code), it logs nowhere, the working directory least of all.
    ui.clear();
    use->setChecked(true);
    EXPECT_TRUE(boxShown(8));
    EXPECT_FALSE(use->isChecked());
    EXPECT_FALSE(LogEnabled.load());
    EXPECT_FALSE(LogStreamOpen());
    EXPECT_EQ(ui.panel(2), GetMessage(5));
    EXPECT_EQ(QDir::current().entryList({QStringLiteral("vizi_log (*")}, QDir::Files), strays);
}

// However the log stops under the operator's eyes, the box, panel 2 and LogEnabled agree, and a
// new folder can be chosen and logged into.
TEST_F(PortDialog, LogWhoseFolderVanishesStopsAndShowsStopped)
{
    struct Case {
        const char* name;
        bool byALine;  // noticed by the next line written; else by the next showing
    };
    const Case cases[] = {{"noticed by the next line", true}, {"noticed by the next showing", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("logs"));
        ASSERT_NO_FATAL_FAILURE(chooseLogFolder(folder));
        auto* use = child<QCheckBox>("chkUseLog");
        use->setChecked(true);
        ASSERT_TRUE(LogEnabled.load());
        ASSERT_EQ(ui.panel(2), GetMessage(4));

        ASSERT_TRUE(QDir(folder).removeRecursively());
        if (c.byALine) {
            // Writing one log line finds the folder gone.
            WriteLogLine(QStringLiteral("12:00:00:000>> Прием: 06 "), false);
        } else {
            dialog->hide();
            dialog->show();
        }
        EXPECT_FALSE(LogEnabled.load());
        EXPECT_FALSE(LogStreamOpen());
        EXPECT_EQ(ui.panel(2), GetMessage(5));
        EXPECT_FALSE(use->isChecked());
        EXPECT_FALSE(use->isEnabled());
        EXPECT_TRUE(child<QLineEdit>("ePath")->text().isEmpty());
        // Nothing recreates the vanished folder.
        EXPECT_FALSE(QFileInfo::exists(folder));

        // A folder chosen again is logged into.
        ASSERT_TRUE(QDir().mkpath(folder));
        dialog->btnSelDirClick();
        EXPECT_TRUE(use->isEnabled());
        use->setChecked(true);
        EXPECT_TRUE(LogEnabled.load());
        // Ticking again creates exactly one file in the folder.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
        use->setChecked(false);
        EXPECT_FALSE(LogStreamOpen());
        // The dialog is hidden so the next case's showing is a fresh one.
        dialog->hide();
    }
}

TEST_F(PortDialog, HomeFolderBesideTheProgram)
{
    // The folder is removed at the end only if this test made it, and rmdir removes it only while
    // it is empty.
    const bool existed = QFileInfo::exists(HomeLogDir());
    dialog->show();
    dialog->bbHomeClick();
    EXPECT_TRUE(HomeLogDir().endsWith(QStringLiteral("/Logs/")));
    EXPECT_EQ(LogDir(), HomeLogDir());
    EXPECT_TRUE(QFileInfo(HomeLogDir()).isDir());
    EXPECT_TRUE(child<QCheckBox>("chkUseLog")->isEnabled());
    EXPECT_EQ(child<QLineEdit>("ePath")->text(), HomeLogDir());
    if (!existed)
        QDir().rmdir(HomeLogDir());
}

TEST_F(PortDialog, ConverterSilenceOpensThePortWithTheKeepAlive)
{
    // Strays get no answer here; the port then opens with the keep-alive running and the converter
    // box locked.
    emu.setStrayGap(20ms);
    emu.setStrayHandler([](const Bytes&) { return Bytes{}; });
    child<QCheckBox>("cbOver531")->setChecked(true);
    EXPECT_TRUE(OpenThroughConverter.load());
    openPort();
    EXPECT_TRUE(dialog->keepAliveRunning());
    EXPECT_FALSE(child<QCheckBox>("cbOver531")->isEnabled());
    // At least two keep-alive frames must arrive within 10 s.
    ASSERT_TRUE(emu.waitForStrays(2, 10s));
    // The converter frame, compared as the 7-bit line carries it.
    const Bytes frame7 = {0x72, 0x36, 0x78, 0x61, 0x5D, 0x79, 0x1F, 0x7C, 0x25};
    for (size_t i = 0; i < 2; ++i) {
        Bytes seen = emu.strays()[i];
        for (uint8_t& b : seen)
            b &= 0x7F;
        EXPECT_EQ(seen, frame7) << i;
    }
    EXPECT_EQ(DevicePortHandle.settings().baud, 4800u);

    // Closing stops the keep-alive and frees the converter box.
    openButton()->click();
    EXPECT_FALSE(dialog->keepAliveRunning());
    EXPECT_TRUE(child<QCheckBox>("cbOver531")->isEnabled());
}

TEST_F(PortDialog, ConverterThatAnswersKeepsThePortClosed)
{
    emu.setStrayGap(20ms);
    // A one-byte answer from the converter makes the opening fail: the port stays closed, text 3
    // is shown and panel 4 ends with the converter failure text.
    emu.setStrayHandler([](const Bytes&) { return Bytes{0x55}; });
    child<QCheckBox>("cbOver531")->setChecked(true);
    dialog->show();
    openButton()->click();
    EXPECT_FALSE(dialog->isPortOpen());
    EXPECT_FALSE(DevicePortHandle.isOpen());
    EXPECT_TRUE(boxShown(3));
    EXPECT_TRUE(ui.panel(4).endsWith(QStringLiteral("Не удалось перевести Зорен-531 в режим преобразования")))
        << ui.panel(4).toStdString();
    EXPECT_FALSE(dialog->keepAliveRunning());
    EXPECT_TRUE(child<QCheckBox>("cbOver531")->isEnabled());
}

TEST_F(PortDialog, EchoSuppressionFollowsItsBox)
{
    child<QCheckBox>("CheckBox2")->setChecked(true);
    // The box sets EchoSuppression both ways without any port being open.
    EXPECT_TRUE(EchoSuppression.load());
    child<QCheckBox>("CheckBox2")->setChecked(false);
    EXPECT_FALSE(EchoSuppression.load());
}

}  // namespace
