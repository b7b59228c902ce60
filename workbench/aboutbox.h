#pragma once
// The about box: the program's name, version, maker and two links.

#include <functional>

#include <QDialog>
#include <QImage>
#include <QString>
#include <QUrl>

#include "platform/shellopen.h"

namespace Ui { class TAboutBox; }

inline const QString ProgramVersion = QStringLiteral("1.25");
inline const QString MakerWebAddress = QStringLiteral("www.zoren.example");
inline const QString MakerMailAddress = QStringLiteral("support@zoren.example");

// The about box's picture, decoded from the program's resources (null if it is missing).
QImage AboutPicture();
// What a click on the web or the mail link asks the desktop to open.
QUrl WebLinkUrl();
QUrl MailLinkUrl();
// The status text when the desktop could not open `url`.
QString LinkOpenFailedText(const QUrl& url);

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    // Opens a link (ShellOpen unless replaced); when the desktop could not open it, the
    // status bar says so.
    UrlOpener openUrl;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::TAboutBox* ui;
};
