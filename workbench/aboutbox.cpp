#include "workbench/aboutbox.h"

#include <QFile>
#include <QMouseEvent>
#include <QPixmap>

#include "link/messages.h"
#include "platform/jpegimage.h"
#include "ui_aboutbox.h"

// The resources of a static library are registered by hand: nothing else references them.
static void InitWorkbenchResources()
{
    // The static local runs the registration only on the first call, however many boxes are built.
    static const bool done = [] {
        Q_INIT_RESOURCE(workbench);
        return true;
    }();
    (void)done;
}

QImage AboutPicture()
{
    InitWorkbenchResources();
    QFile file(QStringLiteral(":/about.jpg"));
    // A resource that cannot be opened yields a null image, and the constructor then leaves the
    // picture label as designed.
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    return DecodeJpeg(file.readAll());
}

QUrl WebLinkUrl()
{
    return QUrl(QStringLiteral("http://") + MakerWebAddress);
}

QUrl MailLinkUrl()
{
    return QUrl(QStringLiteral("mailto:") + MakerMailAddress);
}

QString LinkOpenFailedText(const QUrl& url)
{
    return QStringLiteral("Не найдена программа для открытия ссылки %1").arg(url.toDisplayString());
}

namespace {

void MakeLink(QLabel* label, const QString& text)
{
    label->setText(text);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    label->setPalette(pal);
    QFont f = label->font();
    f.setUnderline(true);
    label->setFont(f);
    label->setCursor(Qt::PointingHandCursor);
}

} // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent), ui(new Ui::TAboutBox)
{
    ui->setupUi(this);
    openUrl = ShellOpen;
    ui->Version->setText(QStringLiteral("Версия: ") + ProgramVersion);
    ui->Copyright->setText(QStringLiteral("© Зорен. Программа настройки контроллера топливораздаточной колонки 458Р2Д"));
    const QImage picture = AboutPicture();
    if (!picture.isNull()) ui->ProgramIcon->setPixmap(QPixmap::fromImage(picture));
    MakeLink(ui->Label1, MakerWebAddress);
    MakeLink(ui->Label4, MakerMailAddress);
    ui->Label1->installEventFilter(this);
    ui->Label4->installEventFilter(this);
    // Sized after the texts and picture are set, so the fixed size fits them.
    setFixedSize(sizeHint());
}

TAboutBox::~TAboutBox()
{
    delete ui;
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        QUrl url;
        if (watched == ui->Label1) url = WebLinkUrl();
        else if (watched == ui->Label4) url = MailLinkUrl();
        if (!url.isEmpty()) {
            // The URL is captured by value, so the callback still holds it if openUrl calls it
            // after this handler has returned.
            const auto reportFailure = [url](bool opened) {
                if (!opened) ShowStatusText(LinkOpenFailedText(url));
            };
            if (openUrl) openUrl(url, reportFailure);
            else reportFailure(false);
        }
    }
    // The event is always passed on, so the filter never consumes a click.
    return QDialog::eventFilter(watched, event);
}
