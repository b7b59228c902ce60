/*
 * Exercises the platform layer inside one shared QApplication. It covers the scripted and real
 * prompt boxes, calls sent from a worker thread to the window thread, a tab widget that asks
 * before each page change, a lock-file guard against a second instance, JPEG decoding, and
 * exceptions caught at event and slot boundaries. Real modal boxes are answered by WhenModalShows,
 * whose timer fires inside the box's own event loop. The exception tests install a ScriptedPrompt
 * with ScopedPrompts so the error box is recorded rather than shown. Environment variables changed
 * for the lock tests are put back afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QBuffer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include "platform/guardedtabwidget.h"
#include "platform/jpegimage.h"
#include "platform/prompt.h"
#include "platform/runonui.h"
#include "platform/safeapplication.h"
#include "platform/singleinstance.h"
#include "support/scripted_prompt.h"

// Kept at file scope, outside the anonymous namespace, because Q_INIT_RESOURCE cannot be used
// inside a namespace. An empty array means the picture was not found, so callers assert on that
// first.
static QByteArray CommittedPicture()
{
    Q_INIT_RESOURCE(workbench);
    QFile file(QStringLiteral(":/about.jpg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#include "support/test_app.h"

namespace {

using Type = ScriptedPrompt::Type;
using Kind = Prompt::Kind;

// Registered as a global environment so the application object exists before the first test runs;
// gtest takes ownership of the new object.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        EnsureTestApplication();
    }
};
// Kept only so the registration runs during static initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Acts on the next modal box as soon as it is up (inside its own event loop).
void WhenModalShows(const std::function<void(QWidget*)>& act)
{
    // Made on the heap because it must outlive this call. Every 5 ms it looks for a modal widget,
    // which works only because the box's exec runs a nested event loop that still fires timers.
    // Once a box is found, the timer stops, is deleted later rather than inside its own timeout,
    // and hands the box to act.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start();
}

// ---- Prompt double -------------------------------------------------------------------

TEST(ScriptedPromptTest, AnswersFromItsQueuesAndRecordsEveryBox)
{
    // Three answers are queued and used in order. Each call that finds its queue empty returns
    // false and counts as a dry run.
    ScriptedPrompt p;
    p.pushYesNo(true);
    p.pushInput(true, QStringLiteral("4321"));
    p.pushInput(false, QStringLiteral("ignored"));

    EXPECT_TRUE(p.yesNo(QStringLiteral("Выйти?")));
    EXPECT_FALSE(p.yesNo(QStringLiteral("Ещё раз?"), QStringLiteral("Свой заголовок")));  // ran dry
    QString value = QStringLiteral("old");
    EXPECT_TRUE(p.input(QStringLiteral("Пароль"), QStringLiteral("Введите пароль"), value, true));
    EXPECT_EQ(value, QStringLiteral("4321"));
    EXPECT_FALSE(p.input(QStringLiteral("Имя"), QStringLiteral("Введите имя"), value));
    EXPECT_EQ(value, QStringLiteral("4321"));  // Cancel leaves the value alone
    EXPECT_FALSE(p.input(QStringLiteral("Имя"), QStringLiteral("Введите имя"), value));  // ran dry
    p.message(QStringLiteral("Готово"), Kind::Warning);

    // Two calls ran dry, the second yesNo and the third input, and all three queued answers were
    // used.
    EXPECT_EQ(p.dryRuns(), 2);
    EXPECT_EQ(p.pendingAnswers(), 0u);
    const auto calls = p.calls();
    // Every call is recorded, answered or not: two yes/no, three inputs and one message.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].type, Type::YesNo);
    // With no title given, the recorded title is the default yes/no title.
    EXPECT_EQ(calls[0].title, QStringLiteral("Подтверждение"));
    EXPECT_EQ(calls[0].text, QStringLiteral("Выйти?"));
    EXPECT_EQ(calls[1].title, QStringLiteral("Свой заголовок"));
    EXPECT_EQ(calls[2].type, Type::Input);
    EXPECT_EQ(calls[2].title, QStringLiteral("Пароль"));
    EXPECT_TRUE(calls[2].masked);
    // The mask flag defaults to off when the argument is left out.
    EXPECT_FALSE(calls[3].masked);
    EXPECT_EQ(calls[5].type, Type::Message);
    EXPECT_EQ(calls[5].kind, Kind::Warning);
    EXPECT_EQ(calls[5].title, QStringLiteral("Предупреждение"));
}

TEST(PromptTest, DefaultTitlesByKind)
{
    // Plain and Information share one default title; Warning and Error each have their own. A
    // given title replaces the default for any kind.
    const struct { Kind kind; const char* title; } cases[] = {
        {Kind::Plain, "Настройка 458Р2Д"},
        {Kind::Information, "Настройка 458Р2Д"},
        {Kind::Warning, "Предупреждение"},
        {Kind::Error, "Ошибка"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessageTitle(c.kind), QString::fromUtf8(c.title));
        EXPECT_EQ(MessageTitle(c.kind, QStringLiteral("Своё")), QStringLiteral("Своё"));
    }
    EXPECT_EQ(YesNoTitle(), QStringLiteral("Подтверждение"));
}

TEST(PromptTest, InstalledPromptIsUsedUntilRemoved)
{
    ScriptedPrompt p;
    {
        // The prompt is installed only for this scope; leaving it puts back whatever Prompts
        // returned before.
        ScopedPrompts installed(p);
        EXPECT_EQ(&Prompts(), &p);
    }
    EXPECT_NE(&Prompts(), &p);
}

// The Qt boxes themselves: Russian buttons, the answer of the button pressed.
TEST(QtPromptTest, YesNoBoxHasRussianButtonsAndAnswersThePressedOne)
{
    // Armed before yesNo, because yesNo blocks until the box is closed. The handler reads the
    // title and all button texts before clicking, and sorting them keeps the check free of the
    // style's button order.
    for (const bool pressYes : {true, false}) {
        QString title;
        QStringList buttons;
        WhenModalShows([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == (pressYes ? QStringLiteral("Да") : QStringLiteral("Нет"))) b->click();
        });
        EXPECT_EQ(Prompts().yesNo(QStringLiteral("Выйти из программы?")), pressYes);
        EXPECT_EQ(title, QStringLiteral("Подтверждение"));
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
    }
}

TEST(QtPromptTest, MaskedInputShowsStarsAndReturnsTheTypedText)
{
    QString shown;
    QStringList buttons;
    WhenModalShows([&](QWidget* modal) {
        // The input box's edit is found by its object name, so that name must stay on the widget.
        auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("PromptEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(QStringLiteral("123456"));
        shown = edit->displayText();
        for (QPushButton* b : modal->findChildren<QPushButton*>()) buttons << b->text();
        for (QPushButton* b : modal->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("OK")) b->click();
    });
    QString value = QStringLiteral("old");
    EXPECT_TRUE(Prompts().input(QStringLiteral("Пароль"), QStringLiteral("Введите пароль"), value, true));
    EXPECT_EQ(value, QStringLiteral("123456"));
    // The masked edit shows one star per character typed, six for six.
    EXPECT_EQ(shown, QStringLiteral("******"));
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Отмена")}));

    WhenModalShows([&](QWidget* modal) {
        auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("PromptEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(QStringLiteral("999"));
        for (QPushButton* b : modal->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Отмена")) b->click();
    });
    // Cancel returns false and leaves value as the last accepted text, even though 999 was typed.
    EXPECT_FALSE(Prompts().input(QStringLiteral("Пароль"), QStringLiteral("Введите пароль"), value, true));
    EXPECT_EQ(value, QStringLiteral("123456"));
}

// ---- Window thread -------------------------------------------------------------------

TEST(RunOnUiTest, WorkerCallsRunOnTheWindowThreadWhileItWaits)
{
    // The worker's calls can only run while this thread is waiting in WaitUntil below.
    QThread* const ui = QThread::currentThread();
    EXPECT_TRUE(OnUiThread());
    std::atomic<int> ran{0};
    std::atomic<int> onWrongThread{0};
    std::atomic<bool> workerSawUi{true};
    std::atomic<bool> caught{false};
    std::atomic<bool> finished{false};
    std::atomic<int> posted{0};

    // The worker makes 100 blocking RunOnUi calls, one that throws, and one non-blocking PostToUi.
    // The exception raised on the window thread reaches the worker as the same runtime_error with
    // its message intact.
    std::thread worker([&] {
        workerSawUi = OnUiThread();
        for (int i = 0; i < 100; ++i)
            RunOnUi([&] {
                if (QThread::currentThread() != ui) ++onWrongThread;
                ++ran;
            });
        try {
            RunOnUi([] { throw std::runtime_error("on the window thread"); });
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "on the window thread";
        }
        PostToUi([&] {
            if (QThread::currentThread() != ui) ++onWrongThread;
            ++posted;
        });
        finished = true;
    });
    // Waits for the posted call as well, because PostToUi does not wait for it to run. Joining
    // first would block this thread while the worker is still stuck in RunOnUi, which needs this
    // thread to run.
    ASSERT_TRUE(WaitUntil([&] { return finished.load() && posted.load() == 1; }));
    worker.join();

    EXPECT_FALSE(workerSawUi.load());
    EXPECT_EQ(ran.load(), 100);
    EXPECT_EQ(onWrongThread.load(), 0);
    EXPECT_TRUE(caught.load());
}

TEST(RunOnUiTest, OnTheWindowThreadRunsAtOnce)
{
    // On the window thread RunOnUi runs the call before returning, with no event loop involved.
    int ran = 0;
    RunOnUi([&] { ++ran; });
    EXPECT_EQ(ran, 1);
}

// ---- Guarded tab widget --------------------------------------------------------------

class ShowCounter : public QObject {
public:
    int shows = 0;
    // Counts the Show events that reach the watched page. It returns false so every event still
    // reaches the page.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show) ++shows;
        return false;
    }
};

// Three shown pages, owned by the tab widget once added. canLeave records each question and
// answers with allow, which starts false; pageChanged records each change made.
struct TabFixture {
    GuardedTabWidget tabs;
    QWidget* pages[3];
    ShowCounter counter;
    std::vector<std::pair<int, int>> asked;
    std::vector<std::pair<int, int>> changed;
    bool allow = false;

    TabFixture()
    {
        const char* names[] = {"Общая информация", "Параметры", "Налив"};
        for (int i = 0; i < 3; ++i) {
            pages[i] = new QWidget;
            tabs.addTab(pages[i], QString::fromUtf8(names[i]));
        }
        tabs.resize(600, 400);
        tabs.show();
        pages[1]->installEventFilter(&counter);
        tabs.canLeave = [this](int from, int to) {
            asked.emplace_back(from, to);
            return allow;
        };
        QObject::connect(&tabs, &GuardedTabWidget::pageChanged, &tabs,
                         [this](int from, int to) { changed.emplace_back(from, to); });
    }
};

// The release carries NoButton in the buttons state, because no button is held once it has been
// let go.
void SendMouseClick(QWidget* w, QPoint pos)
{
    QMouseEvent press(QEvent::MouseButtonPress, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

void SendKey(QWidget* w, int key, Qt::KeyboardModifiers mods)
{
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &release);
}

// One notch of the wheel downward, centred on the widget; the tests expect it to move to the next
// tab.
void SendWheelDown(QWidget* w)
{
    const QPointF pos = w->rect().center();
    QWheelEvent wheel(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &wheel);
}

// What a screen reader does: the "press" action of the tab's accessible object.
void PressTabAccessibly(GuardedTabWidget& t, int index)
{
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(t.tabBar());
    ASSERT_NE(bar, nullptr);
    QAccessibleInterface* tab = nullptr;
    for (int i = 0; i < bar->childCount() && !tab; ++i)
        if (QAccessibleInterface* child = bar->child(i); child && child->text(QAccessible::Name) == t.tabText(index))
            tab = child;
    ASSERT_NE(tab, nullptr);
    QAccessibleActionInterface* actions = tab->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
}

TEST(GuardedTabWidgetTest, EveryWayOfChangingAsksFirstAndARefusalNeverShowsThePage)
{
    // to defaults to page 1. From page 0, Ctrl+Shift+Tab wraps round to the last page, 2.
    const struct {
        const char* how;
        std::function<void(GuardedTabWidget&)> act;
        int to = 1;
    } ways[] = {
        {"setCurrentIndex", [](GuardedTabWidget& t) { t.setCurrentIndex(1); }},
        {"setCurrentIndexGuarded", [](GuardedTabWidget& t) { t.setCurrentIndexGuarded(1); }},
        {"setCurrentWidget", [](GuardedTabWidget& t) { t.setCurrentWidget(t.widget(1)); }},
        {"QTabWidget::setCurrentIndex", [](GuardedTabWidget& t) { static_cast<QTabWidget&>(t).setCurrentIndex(1); }},
        {"the tab bar's setCurrentIndex", [](GuardedTabWidget& t) { t.tabBar()->setCurrentIndex(1); }},
        {"Ctrl+Tab", [](GuardedTabWidget& t) { SendKey(&t, Qt::Key_Tab, Qt::ControlModifier); }},
        {"Ctrl+Shift+Tab", [](GuardedTabWidget& t) { SendKey(&t, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier); }, 2},
        {"click on the tab", [](GuardedTabWidget& t) { SendMouseClick(t.tabBar(), t.tabBar()->tabRect(1).center()); }},
        {"arrow key on the tab bar", [](GuardedTabWidget& t) { SendKey(t.tabBar(), Qt::Key_Right, Qt::NoModifier); }},
        {"wheel on the tab bar", [](GuardedTabWidget& t) { SendWheelDown(t.tabBar()); }},
        {"the accessibility layer's press", [](GuardedTabWidget& t) { PressTabAccessibly(t, 1); }},
        {"the accessibility layer's press on the last tab", [](GuardedTabWidget& t) { PressTabAccessibly(t, 2); }, 2},
    };
    // Each way is tried under both answers with a fresh fixture. The page being moved to has its
    // Show events counted.
    for (const bool allow : {false, true}) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.how) + (allow ? " allowed" : " refused"));
            TabFixture f;
            f.allow = allow;
            // Cleared so that only the change under test is recorded, not anything from building
            // the fixture.
            f.changed.clear();
            f.pages[way.to]->installEventFilter(&f.counter);
            way.act(f.tabs);
            // Every way must put exactly one question, from 0 to the target, whatever the answer.
            ASSERT_EQ(f.asked, (std::vector<std::pair<int, int>>{{0, way.to}}));
            if (allow) {
                EXPECT_EQ(f.tabs.currentIndex(), way.to);
                EXPECT_EQ(f.tabs.tabBar()->currentIndex(), way.to);
                EXPECT_EQ(f.tabs.currentWidget(), f.pages[way.to]);
                EXPECT_EQ(f.changed, (std::vector<std::pair<int, int>>{{0, way.to}}));
                EXPECT_TRUE(f.pages[way.to]->isVisible());
            } else {
                EXPECT_EQ(f.tabs.currentIndex(), 0);
                EXPECT_EQ(f.tabs.tabBar()->currentIndex(), 0);
                EXPECT_EQ(f.tabs.currentWidget(), f.pages[0]);
                EXPECT_TRUE(f.changed.empty());
                // A refusal must not even briefly show the target page, and both the widget and
                // its tab bar must stay on page 0.
                EXPECT_EQ(f.counter.shows, 0);
                EXPECT_TRUE(f.pages[0]->isVisible());
            }
        }
    }
}

TEST(GuardedTabWidgetTest, ChangesAskedForWhileTheQuestionIsOpenAreRefusedAndKeysThatMoveNoPageAskNothing)
{
    TabFixture f;
    // A screen reader's press and a click while the first question is still open.
    f.tabs.canLeave = [&f](int from, int to) {
        f.asked.emplace_back(from, to);
        PressTabAccessibly(f.tabs, 2);
        SendMouseClick(f.tabs.tabBar(), f.tabs.tabBar()->tabRect(2).center());
        EXPECT_EQ(f.tabs.tabBar()->currentIndex(), 0);
        return true;
    };
    PressTabAccessibly(f.tabs, 1);
    EXPECT_EQ(f.asked, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(f.tabs.currentIndex(), 1);
    EXPECT_EQ(f.tabs.currentWidget(), f.pages[1]);
    EXPECT_EQ(f.changed, (std::vector<std::pair<int, int>>{{0, 1}}));

    // Ctrl+PgUp and Ctrl+PgDown move no page in this Qt; should one ever do so, it is asked.
    f.asked.clear();
    f.changed.clear();
    f.tabs.canLeave = [&f](int from, int to) {
        f.asked.emplace_back(from, to);
        return false;
    };
    // Sent both to the widget and to its bar. Any question they raise must start from page 1, and
    // the page must not change.
    for (const int key : {Qt::Key_PageUp, Qt::Key_PageDown}) {
        for (QWidget* target : {static_cast<QWidget*>(&f.tabs), static_cast<QWidget*>(f.tabs.tabBar())})
            SendKey(target, key, Qt::ControlModifier);
    }
    EXPECT_EQ(f.tabs.currentIndex(), 1);
    EXPECT_EQ(f.tabs.currentWidget(), f.pages[1]);
    EXPECT_TRUE(f.changed.empty());
    for (const auto& ask : f.asked) EXPECT_EQ(ask.first, 1);
}

TEST(GuardedTabWidgetTest, TabsAddedOrRemovedAroundThePageShownAskNothingAndKeepItShown)
{
    TabFixture f;
    // Asking for the page already shown returns true without a question.
    ASSERT_TRUE(f.tabs.setCurrentIndexGuarded(0) && f.asked.empty());
    f.allow = true;
    ASSERT_TRUE(f.tabs.setCurrentIndexGuarded(1));
    f.asked.clear();
    f.allow = false;
    auto* first = new QWidget;
    // Inserting before the shown page moves its index from 1 to 2 without a question.
    f.tabs.insertTab(0, first, QStringLiteral("Новая"));
    EXPECT_EQ(f.tabs.currentWidget(), f.pages[1]);
    EXPECT_EQ(f.tabs.currentIndex(), 2);
    f.tabs.removeTab(0);
    // removeTab does not delete the page, so the test deletes it.
    delete first;
    EXPECT_EQ(f.tabs.currentWidget(), f.pages[1]);
    EXPECT_EQ(f.tabs.currentIndex(), 1);
    EXPECT_EQ(f.tabs.tabBar()->currentIndex(), 1);
    EXPECT_TRUE(f.asked.empty());
}

TEST(GuardedTabWidgetTest, AskingTheCurrentPageOrNoHookAsksNothing)
{
    TabFixture f;
    EXPECT_TRUE(f.tabs.setCurrentIndexGuarded(0));
    // An index past the last tab is refused without a question.
    EXPECT_FALSE(f.tabs.setCurrentIndexGuarded(7));
    EXPECT_TRUE(f.asked.empty());
    // With no hook, every change goes through without a question.
    f.tabs.canLeave = nullptr;
    EXPECT_TRUE(f.tabs.setCurrentIndexGuarded(2));
    EXPECT_EQ(f.tabs.currentIndex(), 2);
}

// ---- Single instance -----------------------------------------------------------------

class RuntimeDir {
public:
    // Points XDG_RUNTIME_DIR at a fresh temporary folder so lock files land there. had_ tells an
    // unset variable from an empty one, so the destructor can restore the variable or remove it.
    RuntimeDir() : old_(qgetenv("XDG_RUNTIME_DIR")), had_(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
    }
    ~RuntimeDir()
    {
        if (had_) qputenv("XDG_RUNTIME_DIR", old_);
        else qunsetenv("XDG_RUNTIME_DIR");
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray old_;
    bool had_;
};

TEST(SingleInstanceTest, SecondHolderOfTheSameNameFailsUntilTheFirstIsGone)
{
    RuntimeDir dir;
    const QString name = QStringLiteral("Настройка 458Р2Д");
    auto first = std::make_unique<SingleInstance>(name);
    EXPECT_TRUE(first->acquired());
    // The lock file is the runtime folder, the name and .lock.
    EXPECT_EQ(first->lockPath(), dir.path() + QStringLiteral("/Настройка 458Р2Д.lock"));
    {
        SingleInstance second(name);
        EXPECT_FALSE(second.acquired());
        SingleInstance other(QStringLiteral("Другая программа"));
        EXPECT_TRUE(other.acquired());
    }
    // Destroying the first holder frees the name for a new one.
    first.reset();
    SingleInstance third(name);
    EXPECT_TRUE(third.acquired());
}

TEST(SingleInstanceTest, APlantedLinkIsNotFollowed)
{
    RuntimeDir dir;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("victim"));
    const QString name = QStringLiteral("Настройка 458Р2Д");
    // The lock path is made a symbolic link to a file that does not exist yet.
    ASSERT_TRUE(QFile::link(target, dir.path() + QStringLiteral("/Настройка 458Р2Д.lock")));

    // The fallback lock goes to a temporary folder of the test's own.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    // TMPDIR is moved so the fallback lock is made inside the test's own folder, and it is
    // restored afterwards.
    qputenv("TMPDIR", QFile::encodeName(elsewhere.path()));
    {
        SingleInstance guard(name);
        EXPECT_TRUE(guard.acquired());
        EXPECT_FALSE(QFile::exists(target));  // nothing was made through the link
        EXPECT_TRUE(guard.lockPath().startsWith(elsewhere.path()));
    }
    if (hadTmp) qputenv("TMPDIR", oldTmp);
    else qunsetenv("TMPDIR");
}

// ---- JPEG ----------------------------------------------------------------------------

TEST(DecodeJpegTest, DecodesTheCommittedPicture)
{
    const QByteArray data = CommittedPicture();
    ASSERT_FALSE(data.isEmpty());
    const QImage image = DecodeJpeg(data);
    ASSERT_FALSE(image.isNull());
    // The thresholds are loose because JPEG is lossy. They check only that blue dominates the
    // corner and red the drop, which catches swapped channels.
    EXPECT_EQ(image.size(), QSize(40, 40));
    // Blue background at the corner, the yellow drop low in the middle: the channels are
    // where they belong.
    const QColor corner = image.pixelColor(1, 1);
    EXPECT_GT(corner.blue(), corner.red() + 60);
    const QColor drop = image.pixelColor(20, 30);
    EXPECT_GT(drop.red(), 200);
    EXPECT_LT(drop.blue(), 110);
}

TEST(DecodeJpegTest, GreyPictureStaysGrey)
{
    // The grey picture is encoded to memory with Qt's own JPEG writer. The decoder must keep one
    // channel, with the value close to 200 after lossy coding.
    QImage grey(16, 8, QImage::Format_Grayscale8);
    grey.fill(200);
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(grey.save(&buffer, "JPEG"));
    }
    const QImage image = DecodeJpeg(bytes);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(image.size(), QSize(16, 8));
    EXPECT_NEAR(qGray(image.pixel(3, 3)), 200, 3);
}

TEST(DecodeJpegTest, BadDataGivesANullImage)
{
    const QByteArray good = CommittedPicture();
    ASSERT_FALSE(good.isEmpty());
    QByteArray huge = good;  // the frame header claims 65000 x 65000 pixels
    const int sof = huge.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    // Overwrites four bytes a fixed distance after the frame marker, keeping the rest of the valid
    // file.
    huge[sof + 5] = char(0xFD); huge[sof + 6] = char(0xE8);
    huge[sof + 7] = char(0xFD); huge[sof + 8] = char(0xE8);
    QByteArray noise(4096, '\0');
    // A fixed formula, so every run sees the same noise.
    for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) & 0xFF);

    const struct { const char* what; QByteArray data; } cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("not a picture at all")},
        {"start marker only", QByteArray("\xFF\xD8", 2)},
        {"noise", noise},
        {"noise after the start marker", QByteArray("\xFF\xD8", 2) + noise},
        {"first half", good.left(good.size() / 2)},
        {"header only", good.left(sof + 20)},
        {"oversized frame", huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(DecodeJpeg(c.data).isNull());
    }
}

// ---- Exceptions at handler boundaries -------------------------------------------------

class Thrower : public QObject {
public:
    std::function<void()> onEvent;
    // Runs onEvent for User events, so the exception is thrown from inside event delivery.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            onEvent();
            return true;
        }
        return QObject::event(e);
    }
};

TEST(SafeApplicationTest, ExceptionsAreShownInTheErrorBoxAndTheProgramGoesOn)
{
    // The application must be a SafeApplication, because the first boundary relies on its notify.
    ASSERT_NE(qobject_cast<SafeApplication*>(QCoreApplication::instance()), nullptr);
    const struct {
        const char* what;
        std::function<void()> raise;
        QString shown;
    } throwers[] = {
        {"std::runtime_error", [] { throw std::runtime_error("Сбой чтения порта"); }, QStringLiteral("Сбой чтения порта")},
        {"unknown object", [] { throw 42; }, QString()},
    };
    const struct {
        const char* where;
        std::function<void(const std::function<void()>&)> run;
    } boundaries[] = {
        {"event through notify", [](const std::function<void()>& raise) {
             Thrower t;
             t.onEvent = raise;
             QEvent e(QEvent::User);
             QCoreApplication::sendEvent(&t, &e);
         }},
        {"Guarded", [](const std::function<void()>& raise) { Guarded(raise); }},
        {"GuardedSlot", [](const std::function<void()>& raise) { GuardedSlot([raise](int) { raise(); })(5); }},
        // Whatever the signal carries is dropped.
        {"Handler", [](const std::function<void()>& raise) { Handler([raise] { raise(); })(true, 5); }},
        {"PostToUi", [](const std::function<void()>& raise) {
             bool after = false;
             // The second post runs after the first one threw, so the queue keeps working after an
             // exception.
             PostToUi(raise);
             PostToUi([&] { after = true; });
             ASSERT_TRUE(WaitUntil([&] { return after; }));
         }},
    };
    for (const auto& where : boundaries) {
        for (const auto& thrower : throwers) {
            SCOPED_TRACE(std::string(where.where) + ", " + thrower.what);
            // A fresh recorder for each pair. Each boundary must show exactly one error box with
            // the default error title and the exception's text.
            ScriptedPrompt p;
            ScopedPrompts installed(p);
            where.run(thrower.raise);
            const auto calls = p.calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].type, Type::Message);
            EXPECT_EQ(calls[0].kind, Kind::Error);
            EXPECT_EQ(calls[0].title, QStringLiteral("Ошибка"));
            EXPECT_EQ(calls[0].text, thrower.shown);
        }
    }
}

} // namespace
