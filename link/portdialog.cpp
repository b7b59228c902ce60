/*
 * Drives the device's port dialog: opening and closing the device port, showing and applying line
 * settings through a LineSettingsForm, choosing and switching the exchange log, and running the
 * keep-alive timer. Its state lives in tags: openTag_ is 1 while the dialog holds the port open,
 * settingsTag_ is 1 while the settings half shows, and shownTag_ is set after the first show. It
 * also sets globals such as PortName, OpenThroughConverter, EchoSuppression and LogEnabled. Each
 * show refreshes the port list, checks the log folder and redraws the log group.
 */
#include "link/portdialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStyle>
#include <QTimer>

#include "link/deviceport.h"
#include "link/exchangelog.h"
#include "link/linesettingsform.h"
#include "link/messages.h"
#include "platform/russianfiledialog.h"
#include "ui_portdialog.h"

namespace {

constexpr int kKeepAliveIntervalMs = 1000;
constexpr int kLogPanel = 2;
constexpr int kPortPanel = 0;

void SetCheckedQuietly(QCheckBox* box, bool checked)
{
    const QSignalBlocker block(box);
    box->setChecked(checked);
}

}  // namespace

// The converter and echo boxes write their globals on each toggle; the two assignments after the
// connects copy their initial states, which toggled does not report.
TForm2::TForm2(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui_TForm2>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    ui->bbHome->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
    ui->bbBrowse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    settingsForm_ = std::make_unique<LineSettingsForm>(ui->rightHalf);

    // While running, the timer fires every second into KeepAliveTick; closing the port stops it.
    PingTimer = new QTimer(this);
    PingTimer->setObjectName(QStringLiteral("PingTimer"));
    PingTimer->setInterval(kKeepAliveIntervalMs);
    connect(PingTimer, &QTimer::timeout, this, &TForm2::PingTimerTimer);

    folderChooser = [](QWidget* owner, const QString& caption) {
        QFileDialog dialog(owner, caption);
        MakeFileDialogRussian(dialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().first();
    };
    folderOpener = ShellOpen;

    connect(ui->bbOpenPort, &QPushButton::clicked, this, &TForm2::bbOpenPortClick);
    connect(ui->bbSettings, &QPushButton::clicked, this, &TForm2::bbSettingsClick);
    connect(ui->bbDefault, &QPushButton::clicked, this, &TForm2::bbDefaultClick);
    connect(ui->bbOK, &QPushButton::clicked, this, &TForm2::bbOKClick);
    connect(ui->CheckBox1, &QCheckBox::toggled, this, &TForm2::CheckBox1Click);
    connect(ui->chkUseLog, &QCheckBox::toggled, this, &TForm2::chkUseLogClick);
    connect(ui->btnSelDir, &QPushButton::clicked, this, &TForm2::btnSelDirClick);
    connect(ui->bbHome, &QToolButton::clicked, this, &TForm2::bbHomeClick);
    connect(ui->bbBrowse, &QToolButton::clicked, this, &TForm2::bbBrowseClick);
    connect(ui->cbOver531, &QCheckBox::toggled, this, [](bool on) { OpenThroughConverter = on; });
    connect(ui->CheckBox2, &QCheckBox::toggled, this, [](bool on) { EchoSuppression = on; });
    connect(ui->cbPortName, &QComboBox::editTextChanged, this, [this] { updateOpenEnabled(); });
    OpenThroughConverter = ui->cbOver531->isChecked();
    EchoSuppression = ui->CheckBox2->isChecked();

    // Created collapsed.
    settingsTag_ = 1;
    // With the tag at 1, bbSettingsClick takes its hide branch, leaving settingsTag_ at 0 and the
    // right half hidden.
    bbSettingsClick();
}

TForm2::~TForm2() = default;

QString TForm2::adminPasswordText() const { return ui->ePass->text(); }

bool TForm2::keepAliveRunning() const { return PingTimer->isActive(); }

// Before each show the settings half collapses the same way, and the auto-close box takes
// AutoClosePortDialog without firing CheckBox1Click.
void TForm2::prepareForShow()
{
    settingsTag_ = 1;
    bbSettingsClick();
    SetCheckedQuietly(ui->CheckBox1, AutoClosePortDialog.load());
}

void TForm2::setLogChecked(bool checked)
{
    if (checked) {
        // Ticking quietly keeps chkUseLogClick from opening a new file for a log that already
        // runs.
        SetCheckedQuietly(ui->chkUseLog, true);
        return;
    }
    // The log stopped: its folder may be forgotten, and the box must not offer to log into none.
    showLogGroup();
}

void TForm2::setKeepAliveRunning(bool running)
{
    if (running)
        PingTimer->start();
    else
        PingTimer->stop();
}

void TForm2::setConverterBoxEnabled(bool enabled) { ui->cbOver531->setEnabled(enabled); }

void TForm2::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

void TForm2::FormShow()
{
    // openTag_ == 1 tells ChoosePortSelection that the dialog holds PortName open. A closePort
    // answer goes through bbOpenPortClick, which first takes PortName from the refilled box and
    // closes only while openTag_ is 1.
    const PortSelection sel = ShowPortList(ui->cbPortName, ListComPorts(PortName), PortName, openTag_ == 1);
    ui->bbOpenPort->setEnabled(sel.openEnabled);
    if (sel.closePort)
        bbOpenPortClick();

    // A log whose folder is gone stops here, so that the box the operator sees disabled and
    // unchecked is the truth.
    CheckLogFolder();
    showLogGroup();

    // Only the first show moves focus to the password edit, and only when that edit is enabled.
    if (shownTag_ == 0) {
        shownTag_ = 1;
        if (ui->ePass->isEnabled())
            ui->ePass->setFocus();
    }
}

void TForm2::updateOpenEnabled()
{
    // A typed path may be opened even when nothing is listed.
    if (openTag_ == 0)
        ui->bbOpenPort->setEnabled(ui->cbPortName->count() > 0 || !ui->cbPortName->currentText().trimmed().isEmpty());
}

// One button opens or closes, chosen by openTag_. Opening copies the converter box into its global
// before OpenDevicePort runs. On success the name box locks, settings enable, the button takes
// message 2, and a ticked CheckBox1 closes the dialog. On failure PortName is cleared, but
// ShowPortOpenFailure still gets the name that was tried.
void TForm2::bbOpenPortClick()
{
    PortName = ui->cbPortName->currentText().trimmed();
    if (openTag_ == 0) {
        OpenThroughConverter = ui->cbOver531->isChecked();
        SerialError err = SerialError::None;
        if (OpenDevicePort(PortName, &err)) {
            PortShownOpen = true;
            ui->bbSettings->setEnabled(true);
            ui->cbPortName->setEnabled(false);
            ui->bbOpenPort->setText(GetMessage(2));
            openTag_ = 1;
            SetPortStatusPanel(kPortPanel, PortName);
            if (ui->CheckBox1->isChecked())
                accept();
            return;
        }
        ui->bbSettings->setEnabled(false);
        ui->cbPortName->setEnabled(true);
        ui->bbOpenPort->setText(GetMessage(1));
        openTag_ = 0;
        SetPortStatusPanel(kPortPanel, QString());
        const QString failed = PortName;
        PortName.clear();
        // The remedy for a refused permission is too long for a panel: it goes into the box.
        ShowPortOpenFailure(failed, err);
        return;
    }
    // Refused only when the line cannot be had: the port stays open, and the status bar says why.
    if (!CloseDevicePort())
        return;
    PingTimer->stop();
    // The converter box, which the link can disable while the port is open, is enabled again once
    // the port is closed.
    ui->cbOver531->setEnabled(true);
    showPortClosed();
    SetPortStatusPanel(kPortPanel, QString());
}

// Puts the controls into the closed state without touching the port; updateOpenEnabled then judges
// the Open button from the box's contents.
void TForm2::showPortClosed()
{
    PortShownOpen = false;
    ui->bbSettings->setEnabled(false);
    ui->cbPortName->setEnabled(true);
    ui->bbOpenPort->setText(GetMessage(1));
    openTag_ = 0;
    updateOpenEnabled();
}

// A tag of 0 shows the half and reloads it from the open port; any other value hides it.
// adjustSize then fits the fixed-size dialog to what is visible.
void TForm2::bbSettingsClick()
{
    if (settingsTag_ == 0) {
        ui->rightHalf->setVisible(true);
        ui->Bevel1->setVisible(true);
        ui->bbSettings->setText(QStringLiteral("<<"));
        settingsTag_ = 1;
        ShowPortSettings();
    } else {
        ui->rightHalf->setVisible(false);
        ui->Bevel1->setVisible(false);
        ui->bbSettings->setText(QStringLiteral(">>"));
        settingsTag_ = 0;
    }
    adjustSize();
}

void TForm2::ShowPortSettings()
{
    // With no open port, the form keeps what it shows. Otherwise the port's current settings are
    // cached in DevicePortDcb and DevicePortTimeouts before being shown.
    if (!DevicePortHandle.isOpen())
        return;
    DevicePortDcb = DevicePortHandle.settings();
    DevicePortTimeouts = DevicePortHandle.timeouts();
    settingsForm_->show(FormFromPort(DevicePortDcb, DevicePortTimeouts));
}

void TForm2::bbOKClick() { ApplyPortSettings(settingsForm_->read(), 14); }

void TForm2::bbDefaultClick()
{
    const PortSettingsForm defaults = DefaultPortForm();
    // The defaults are shown in the form and applied at once, with no OK click.
    settingsForm_->show(defaults);
    ApplyPortSettings(defaults, 11);
}

void TForm2::CheckBox1Click() { AutoClosePortDialog = ui->CheckBox1->isChecked(); }

void TForm2::chkUseLogClick(bool checked)
{
    if (checked) {
        // LogEnabled is set only after OpenNewLogFile succeeds, so it never claims a log that has
        // no file.
        if (OpenNewLogFile()) {
            SetPortStatusPanel(kLogPanel, GetMessage(4));
            LogEnabled = true;
            return;
        }
        SetPortStatusPanel(kLogPanel, GetMessage(5));
        LogEnabled = false;
        // The failed opening forgot the folder: the group shows none and the box cannot be ticked.
        showLogGroup();
        ShowMessageBox(8, QString());
        return;
    }
    CloseLogFile();
    SetPortStatusPanel(kLogPanel, GetMessage(5));
    LogEnabled = false;
}

void TForm2::showLogGroup()
{
    const QString dir = LogDir();
    // The group is usable only when LogDir names an existing folder. Otherwise the path empties
    // and the box is disabled and unticked quietly, so no log is opened or closed by it.
    if (!dir.isEmpty() && QFileInfo(dir).isDir()) {
        showLogFolder(dir);
        SetCheckedQuietly(ui->chkUseLog, LogEnabled.load());
        return;
    }
    ui->ePath->setText(QString());
    ui->ePath->setToolTip(QString());
    ui->bbBrowse->setEnabled(false);
    ui->chkUseLog->setEnabled(false);
    SetCheckedQuietly(ui->chkUseLog, false);
}

void TForm2::showLogFolder(const QString& dir)
{
    ui->ePath->setText(dir);
    ui->ePath->setToolTip(dir);
    ui->bbBrowse->setEnabled(true);
    ui->chkUseLog->setEnabled(true);
}

void TForm2::btnSelDirClick()
{
    // A null folderChooser acts like a cancelled choice.
    const QString dir = folderChooser ? folderChooser(this, GetMessage(7)) : QString();
    if (dir.isEmpty())
        return;
    // The stored log file keeps its name in the new folder; logging is not switched on here.
    SetLogFile(LogFileInFolder(dir, LogFile()));
    SetLogDir(dir);
    showLogFolder(dir);
}

void TForm2::bbHomeClick()
{
    const QString dir = HomeLogDir();
    // mkpath creates the folder and any missing parents and succeeds when it already exists; only
    // then is it stored and shown.
    if (!QDir().mkpath(dir)) {
        ShowMessageBox(6, QString());
        return;
    }
    SetLogDir(dir);
    showLogFolder(dir);
}

void TForm2::bbBrowseClick()
{
    // Without a file manager nothing would show: the status bar says so.
    const QString dir = LogDir();
    if (!folderOpener) {
        ShowStatusText(LogFolderOpenFailedText(dir));
        return;
    }
    folderOpener(QUrl::fromLocalFile(dir), [dir](bool opened) {
        if (!opened) ShowStatusText(LogFolderOpenFailedText(dir));
    });
}

void TForm2::PingTimerTimer() { KeepAliveTick(); }
