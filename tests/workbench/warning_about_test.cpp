/*
 * Exercises the borderless warning note and the about box on real widgets. Each test builds a
 * shown main window, creates the note or box on it, drives it with synthetic mouse and key events,
 * and checks position, text, font, mask, timer and parent. The note tests rely on one order:
 * showWithCaption saves the default caption and applies the new one, and each tested way of
 * closing restores it. The about box tests either swap its openUrl hook or fake the xdg-open
 * program, then read what reaches the recorded status bar.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include "platform/runonui.h"
#include "link/linkui.h"
#include "link/messages.h"
#include "workbench/aboutbox.h"
#include "workbench/warningwindow.h"

#include "support/fake_programs.h"
#include "support/recorded_status.h"
#include "support/recording_ui.h"
#include "support/test_app.h"

namespace {

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        EnsureTestApplication();
    }
};
// Registered during static initialisation, so the test application exists before any test creates
// a widget; the pointer is kept only so that the call runs.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Sends a left press and release to the widget itself at its centre. Unlike ClickWindow below, the
// events do not go through its native window.
void Click(QWidget* w)
{
    const QPoint pos = w->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// The main window gets a fixed geometry and is shown before the note is created as its child, so
// the note has a frame to centre on. As a Qt child, the note is destroyed with the main window.
struct MainAndWarning {
    QMainWindow main;
    TfWarning* warning;

    MainAndWarning()
    {
        main.setGeometry(137, 91, 782, 527);
        main.show();
        warning = new TfWarning(&main);
    }
};

// ---- Warning window ------------------------------------------------------------------

TEST(WarningWindowTest, CentresOnTheMainWindowWithHalvesRoundedTowardZero)
{
    // Each expected point is the main origin plus half the main size minus half the note size,
    // with every half taken by integer division. So 527/2 is 263 and 529/2 is 264, and the first
    // case gives (391-217, 263-51) = (174, 212). The third case checks that a negative origin is
    // simply added.
    const struct { QRect main; QSize own; QPoint expected; } cases[] = {
        {QRect(0, 0, 782, 527), QSize(434, 102), QPoint(391 - 217, 263 - 51)},
        {QRect(137, 91, 783, 529), QSize(435, 103), QPoint(137 + 391 - 217, 91 + 264 - 51)},
        {QRect(-900, -50, 782, 527), QSize(434, 102), QPoint(-900 + 391 - 217, -50 + 263 - 51)},
    };
    for (const auto& c : cases) EXPECT_EQ(CenteredTopLeft(c.main, c.own), c.expected);

    // The live check centres on the main window's frame geometry, which includes its decoration,
    // not on its client area.
    MainAndWarning w;
    w.warning->showWithCaption(QString(), 0);
    EXPECT_EQ(w.warning->pos(), CenteredTopLeft(w.main.frameGeometry(), w.warning->size()));
    // Shown again while visible: brought to the front, not moved.
    const QPoint first = w.warning->pos();
    w.main.move(300, 200);
    w.warning->showWithCaption(QString(), 0);
    EXPECT_EQ(w.warning->pos(), first);
}

TEST(WarningWindowTest, IsABorderlessRoundedNoteWithTheDefaultText)
{
    MainAndWarning w;
    TfWarning& note = *w.warning;
    EXPECT_TRUE(note.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(note.size(), QSize(434, 102));
    EXPECT_EQ(note.label()->objectName(), QStringLiteral("Label1"));
    EXPECT_EQ(note.label()->text(), TfWarning::DefaultCaption());
    EXPECT_EQ(note.label()->font().pointSize(), 12);
    EXPECT_TRUE(note.label()->font().bold());
    EXPECT_FALSE(note.image()->pixmap().isNull());
    // The note closes itself after 5000 ms unless something closes it earlier.
    EXPECT_EQ(note.closeTimer()->interval(), 5000);
    // The mask rounds the corners. The corner pixels (0,0) and (433,101) of the 434 by 102 note
    // lie outside it, while the centre and the middle of the top edge lie inside.
    const QRegion outline = note.mask();
    EXPECT_FALSE(outline.contains(QPoint(0, 0)));
    EXPECT_FALSE(outline.contains(QPoint(433, 101)));
    EXPECT_TRUE(outline.contains(QPoint(217, 51)));
    EXPECT_TRUE(outline.contains(QPoint(217, 0)));
}

TEST(WarningWindowTest, EveryWayOfClosingHidesItAndPutsTheDefaultTextBack)
{
    // The timer entry does nothing itself: the loop below shortens the close timer to 1 ms before
    // showing, so waiting for the hide is enough.
    const struct {
        const char* how;
        std::function<void(MainAndWarning&)> close;
    } ways[] = {
        {"timer", [](MainAndWarning&) { /* the shortened timer does it */ }},
        {"click on the window", [](MainAndWarning& w) { Click(w.warning); }},
        {"click on the text", [](MainAndWarning& w) { Click(w.warning->label()); }},
        {"click on the picture", [](MainAndWarning& w) { Click(w.warning->image()); }},
        {"Esc", [](MainAndWarning& w) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(w.warning, &esc);
         }},
        {"another window activated", [](MainAndWarning& w) {
             // The note must be active first; otherwise activating the main window would not take
             // activation away from it.
             ASSERT_TRUE(WaitUntil([&] { return w.warning->isActiveWindow(); }));
             w.main.activateWindow();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // A fresh main window and note for each way, so one way's state cannot carry into the
        // next.
        MainAndWarning w;
        TfWarning& note = *w.warning;
        if (std::string(way.how) == "timer") note.closeTimer()->setInterval(1);
        note.showWithCaption(QStringLiteral("Переключение устройств-преобразователей"), 10);
        EXPECT_TRUE(note.isVisible());
        EXPECT_EQ(note.label()->text(), QStringLiteral("Переключение устройств-преобразователей"));
        EXPECT_EQ(note.label()->font().pointSize(), 10);
        // While the replacement text shows, SavedCaption holds the default text. The close puts
        // that text back and then empties SavedCaption.
        EXPECT_EQ(note.SavedCaption, TfWarning::DefaultCaption());

        way.close(w);
        // The timer and activation close through the event loop, so the hide is waited for rather
        // than checked at once.
        ASSERT_TRUE(WaitUntil([&] { return !note.isVisible(); }));
        EXPECT_FALSE(note.closeTimer()->isActive());
        EXPECT_EQ(note.label()->text(), TfWarning::DefaultCaption());
        EXPECT_EQ(note.label()->font().pointSize(), 12);
        EXPECT_TRUE(note.SavedCaption.isEmpty());
    }
}

TEST(WarningWindowTest, TheDefaultTextSurvivesTwoReplacementsInOneShowing)
{
    MainAndWarning w;
    TfWarning& note = *w.warning;
    note.showWithCaption(QStringLiteral("Первый текст"), 10);
    // The second call must not save the first replacement as the text to restore, so after hide
    // the label shows the default text, not the first replacement.
    note.showWithCaption(QStringLiteral("Второй текст"), 10);
    EXPECT_EQ(note.label()->text(), QStringLiteral("Второй текст"));
    note.hide();
    EXPECT_EQ(note.label()->text(), TfWarning::DefaultCaption());

    // A null caption keeps what is there; the next showing has the default text in size 12.
    note.showWithCaption(QString(), 0);
    EXPECT_EQ(note.label()->text(), TfWarning::DefaultCaption());
    EXPECT_EQ(note.label()->font().pointSize(), 12);
    EXPECT_TRUE(note.SavedCaption.isEmpty());
    EXPECT_TRUE(note.closeTimer()->isActive());
}

// Input as the window system delivers it: to the note's window, where a running modal
// window blocks every window that is not its own.
void ClickWindow(QWidget* w)
{
    // Fails the test when the widget has no native window yet. The centre is computed in integer
    // pixels and then widened to QPointF.
    QWindow* window = w->windowHandle();
    ASSERT_NE(window, nullptr);
    const QPointF pos(w->width() / 2, w->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window, &release);
}

void EscToWindow(QWidget* w)
{
    QWindow* window = w->windowHandle();
    ASSERT_NE(window, nullptr);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window, &esc);
}

// The dialog is application-modal and is created after the main window and the note, so every
// showing of the note in these tests happens while the dialog runs.
struct ModalOverMain : MainAndWarning {
    QDialog* dialog;
    ModalOverMain()
    {
        dialog = new QDialog(&main);
        dialog->setGeometry(600, 500, 300, 200);  // away from the main window's centre
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
    }
};

TEST(WarningWindowTest, WhileAModalWindowRunsItStillClosesByClickAndEsc)
{
    const struct {
        const char* how;
        std::function<void(QWidget*)> close;
    } ways[] = {{"click", ClickWindow}, {"Esc", EscToWindow}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        ModalOverMain w;
        // Guards that the modal case is really exercised: the dialog must be the active modal
        // widget.
        ASSERT_EQ(QApplication::activeModalWidget(), w.dialog);
        w.warning->showWithCaption(QStringLiteral("Переключение устройств-преобразователей"), 10);
        ASSERT_TRUE(w.warning->isVisible());
        // While the modal dialog runs, the note has the dialog as its parent yet stays a separate
        // frameless top-level window.
        EXPECT_EQ(w.warning->parentWidget(), w.dialog);
        EXPECT_TRUE(w.warning->isWindow());
        EXPECT_TRUE(w.warning->windowFlags() & Qt::FramelessWindowHint);
        // Centred on the main window all the same.
        EXPECT_EQ(w.warning->pos(), CenteredTopLeft(w.main.frameGeometry(), w.warning->size()));

        way.close(w.warning);
        // Checked at once, with no waiting: both ways close the note synchronously.
        EXPECT_FALSE(w.warning->isVisible());
        EXPECT_EQ(w.warning->label()->text(), TfWarning::DefaultCaption());
    }
}

TEST(WarningWindowTest, GoesBackToTheMainWindowWhenTheModalWindowCloses)
{
    ModalOverMain w;
    // A QPointer turns null if the note is deleted, which lets the later steps see whether a
    // deleted dialog took the note with it.
    QPointer<TfWarning> note = w.warning;
    note->showWithCaption(QStringLiteral("Переключение устройств-преобразователей"), 10);
    ASSERT_EQ(note->parentWidget(), w.dialog);
    const QPoint shownAt = note->pos();

    // The modal window closes while the note shows (the port dialog closing itself after
    // the converter's note): the note goes on showing, on the main window, with its text,
    // its place and its five seconds.
    w.dialog->hide();
    ASSERT_FALSE(QApplication::activeModalWidget());
    // The parent is checked right after hide(), so the handover happens within the hide itself.
    EXPECT_EQ(note->parentWidget(), &w.main);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(note->pos(), shownAt);
    EXPECT_TRUE(note->closeTimer()->isActive());
    EXPECT_EQ(note->label()->text(), QStringLiteral("Переключение устройств-преобразователей"));
    EXPECT_EQ(note->SavedCaption, TfWarning::DefaultCaption());
    // And it still closes as ever, putting its own text back.
    ClickWindow(note);
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(note->label()->text(), TfWarning::DefaultCaption());

    // Later showings stand on and centre on the main window, wherever it is.
    w.main.move(300, 200);
    note->showWithCaption(QString(), 0);
    EXPECT_EQ(note->parentWidget(), &w.main);
    EXPECT_TRUE(note->windowFlags() & Qt::FramelessWindowHint);
    // Centred on the moved main window, not on the place of the earlier showing.
    EXPECT_EQ(note->pos(), CenteredTopLeft(w.main.frameGeometry(), note->size()));
    note->hide();

    // A modal box that is destroyed while the note stands on it does not take the note along.
    w.dialog->show();
    note->showWithCaption(QString(), 0);
    ASSERT_EQ(note->parentWidget(), w.dialog);
    // Deleting a widget deletes its children, so the note must be handed back to the main window
    // before the dialog goes.
    delete w.dialog;
    ASSERT_FALSE(note.isNull());
    EXPECT_EQ(note->parentWidget(), &w.main);
    EXPECT_TRUE(note->isVisible());
    note->hide();

    // Closed by a click under the modal window, the note is given back when that window closes.
    auto* box = new QDialog(&w.main);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    note->showWithCaption(QString(), 0);
    ClickWindow(note);
    EXPECT_FALSE(note->isVisible());
    box->hide();
    EXPECT_EQ(note->parentWidget(), &w.main);
    // The note was handed back on hide, so deleting the box leaves it alive, as the QPointer check
    // confirms.
    delete box;
    ASSERT_FALSE(note.isNull());
}

// ---- About box -----------------------------------------------------------------------

TEST(AboutBoxTest, ShowsNameVersionPictureAndOpensItsLinks)
{
    // The recorder reports success at once, so no status text may appear and no program is
    // started.
    RecordedStatus<> status;
    RecordingUi& ui = status.ui;
    QMainWindow main;
    TAboutBox box(&main);
    std::vector<QUrl> opened;
    box.openUrl = [&](const QUrl& url, const std::function<void(bool)>& done) {
        opened.push_back(url);
        done(true);
    };

    EXPECT_EQ(box.windowTitle(), QStringLiteral("О программе"));
    EXPECT_EQ(ProgramVersion, QStringLiteral("1.25"));
    auto* version = box.findChild<QLabel*>(QStringLiteral("Version"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("Версия: 1.25"));
    auto* icon = box.findChild<QLabel*>(QStringLiteral("ProgramIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->pixmap().size(), QSize(40, 40));

    box.show();
    // Label1 is the web link and Label4 the mail link; the recorder holds their URLs in click
    // order.
    Click(box.findChild<QLabel*>(QStringLiteral("Label1")));
    Click(box.findChild<QLabel*>(QStringLiteral("Label4")));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("http://www.zoren.example")));
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("mailto:support@zoren.example")));
    EXPECT_EQ(opened[1].scheme(), QStringLiteral("mailto"));

    EXPECT_TRUE(ui.panels.empty());

    // OK must be the default button, and clicking it must accept and hide the dialog.
    auto* ok = box.findChild<QPushButton*>(QStringLiteral("OKButton"));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    ok->click();
    EXPECT_EQ(box.result(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());
}

TEST(AboutBoxTest, LinksGoToXdgOpenWhoseFailureIsReportedInTheStatusBar)
{
    RecordedStatus<> status;
    QMainWindow main;
    TAboutBox box(&main);
    box.show();
    const struct {
        const char* how;
        int status;  // of xdg-open; 255: there is none
        bool told;
    } cases[] = {{"opened", 0, false}, {"no method available", 3, true}, {"no xdg-open", 255, true}};
    for (const auto& c : cases) {
        // Each case gets its own FakePrograms, with xdg-open added only when it is meant to exist.
        FakePrograms programs;
        if (c.status != 255) programs.add(QStringLiteral("xdg-open"), c.status);
        const struct { const char* label; QUrl url; } links[] = {{"Label1", WebLinkUrl()}, {"Label4", MailLinkUrl()}};
        for (const auto& link : links) {
            SCOPED_TRACE(std::string(c.how) + ", " + link.label);
            status.ui.clear();
            Click(box.findChild<QLabel*>(QLatin1String(link.label)));
            // The status is read only after WaitForShellOpens reports that the pending opens have
            // finished.
            ASSERT_TRUE(WaitForShellOpens());
            if (c.told) {
                // The expected text starts with the fixed time stamp the recorded status gives.
                EXPECT_EQ(status.ui.panel(4), QStringLiteral("12:34:56 ") + LinkOpenFailedText(link.url));
            } else {
                EXPECT_TRUE(status.ui.panels.empty());
            }
        }
        if (c.status != 255) {
            // Both links reach xdg-open with the URL as the argument, web link first. With no
            // xdg-open there is no call to check.
            EXPECT_EQ(programs.arguments(QStringLiteral("xdg-open")),
                      (QStringList{WebLinkUrl().toString(), MailLinkUrl().toString()}));
        }
    }
}

TEST(AboutBoxTest, ALinkTheDesktopCannotOpenIsReportedInTheStatusBar)
{
    RecordedStatus<> status;
    QMainWindow main;
    TAboutBox box(&main);
    // The opener fails at once, so the status is checked without waiting, and the failure must not
    // use a message box.
    box.openUrl = [](const QUrl&, const std::function<void(bool)>& done) { done(false); };
    box.show();
    const struct { const char* label; QUrl url; } links[] = {{"Label1", WebLinkUrl()}, {"Label4", MailLinkUrl()}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.label);
        status.ui.clear();
        Click(box.findChild<QLabel*>(QLatin1String(link.label)));
        EXPECT_EQ(status.ui.panel(4), QStringLiteral("12:34:56 ") + LinkOpenFailedText(link.url));
        EXPECT_TRUE(status.ui.panel(4).contains(link.url.toDisplayString())) << status.ui.panel(4).toStdString();
        EXPECT_TRUE(status.ui.boxes.isEmpty());
    }
}

} // namespace
