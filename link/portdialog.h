#pragma once
// The port dialog: choosing and opening the device port, its line settings and time-outs,
// the administrator password field and the exchange-log switch and folder. Wiring only; what
// it decides is in portsettings.h.

#include <functional>
#include <memory>

#include <QDialog>
#include <QString>
#include <QUrl>

#include "link/portsettings.h"
#include "platform/shellopen.h"

class LineSettingsForm;
class QTimer;
class Ui_TForm2;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // The folder browser ("" when cancelled) and the file manager; tests replace them.
    std::function<QString(QWidget* parent, const QString& caption)> folderChooser;
    UrlOpener folderOpener;

    // The administrator password field, read by the main window each time the dialog closes.
    QString adminPasswordText() const;
    bool isPortOpen() const { return openTag_ == 1; }
    bool isExpanded() const { return settingsTag_ == 1; }
    bool keepAliveRunning() const;

    // Before every showing by the main window: collapsed, and the auto-close box as stored.
    void prepareForShow();
    // The closed look (open button "Открыть", settings off, port box on) without closing
    // anything: pairing mode, which reopens the port itself, then opens it here again.
    void showPortClosed();

public slots:
    // Hooks of the link's window side.
    void setLogChecked(bool checked);
    void setKeepAliveRunning(bool running);
    void setConverterBoxEnabled(bool enabled);

    void FormShow();
    void bbOpenPortClick();
    void bbSettingsClick();
    void bbDefaultClick();
    void bbOKClick();
    void CheckBox1Click();
    void chkUseLogClick(bool checked);
    void btnSelDirClick();
    void bbHomeClick();
    void bbBrowseClick();
    void ShowPortSettings();
    void PingTimerTimer();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showLogFolder(const QString& dir);
    void showLogGroup();  // the log folder and switch as the log stands
    void updateOpenEnabled();

    std::unique_ptr<Ui_TForm2> ui;
    std::unique_ptr<LineSettingsForm> settingsForm_;  // the right half
    QTimer* PingTimer;
    int openTag_ = 0;      // 1 while the port is open
    int settingsTag_ = 0;  // 1 while the line settings are shown
    int shownTag_ = 0;     // 1 after the first showing
};
