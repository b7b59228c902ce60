/*
 * Drives the calibration window through its opening rules, its controls and its exchanges with an
 * emulated device, and checks what the operator and the device would see. RunCalibOpening is
 * tested on its own, with hooks that log each call they receive. The CalibWindowTest fixture
 * builds a TForm6 over an emulated link whose model holds the parameter values; the tests click
 * and type into the window's named children, then read back the list cells, the recorded status
 * lines, the prompts and the requests the emulator logged. Parameterized cases cut the line
 * partway through a full read, and the last two tests open the window through the main program's
 * action on an emulated workbench. Fixture tests depend on SetUp resetting the global protocol
 * state and the supported-parameter bitmap before each one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include "dispensing/dispensingpage.h"
#include "dispensing/statuspoll.h"
#include "dispensing/statusrequest.h"
#include "dispensing/tablifecycle.h"
#include "link/adminpassword.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "platform/guardedtabwidget.h"
#include "support/device_model.h"
#include "support/dispensing_device_model.h"
#include "support/event_serving_ui.h"
#include "support/line_holder.h"
#include "support/line_loss.h"
#include "support/named_child.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"
#include "support/totals_device_model.h"
#include "support/totals_link_test.h"
#include "support/workbench_device.h"
#include "workbench/calibration/calibration.h"
#include "workbench/calibration/caliblist.h"
#include "workbench/mainwindow.h"

namespace {

using namespace std::chrono_literals;

// Builds a QString from UTF-8 bytes, so the Cyrillic literals in the case tables compare equal to
// the window's texts.
QString Q(const char* s) { return QString::fromUtf8(s); }

// ---- Opening the window, without one -----------------------------------------------------

TEST(CalibOpening, TheFreshStateAndTheQuestion)
{
    // RunCalibOpening is tested here through hooks alone; no device or window is involved.
    EnsureTestApplication();
    // One row per opening situation: the polling flag and state text the hooks report, the Yes/No
    // answer to queue, whether the question should be asked, and whether the window should be
    // shown.
    struct Case {
        const char* what;
        bool polling;
        const char* state;
        bool answer;          // Yes to the question, when it is asked
        bool asked;
        bool shown;
    };
    // Only the dispensing and finished states lead to the question. For example, "polling on,
    // dispensing, No" expects no status request because polling is on, the question asked and
    // refused, and no other call, so the call log ends up empty.
    const Case cases[] = {
        {"idle, polling off", false, "Кнопка Пуск отпущена", true, false, true},
        {"button pressed", false, "Кнопка Пуск нажата", true, false, true},
        {"no state yet", false, "", true, false, true},
        {"dispensing, No", false, "Идет отпуск топлива", false, true, false},
        {"dispensing, Yes", false, "Идет отпуск топлива", true, true, true},
        {"finished counts as unfinished", false, "Отпуск топлива закончен", true, true, true},
        {"polling on, dispensing, No", true, "Идет отпуск топлива", false, true, false},
        {"polling on, idle", true, "Кнопка Пуск отпущена", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh prompt per case, so the question texts checked below belong to this case only.
        ScriptedPrompt prompt;
        ScopedPrompts scope(prompt);
        // An answer is queued only for cases that expect the question; the texts check further
        // down then shows that it was asked exactly when expected.
        if (c.asked)
            prompt.pushYesNo(c.answer);
        // Each hook appends its name, so the order of the calls RunCalibOpening makes can be
        // compared as one vector.
        std::vector<std::string> calls;
        bool polling = c.polling;
        CalibWindowHooks hooks;
        hooks.pollingOn = [&] { return polling; };
        hooks.requestStatus = [&] { calls.push_back("status"); };
        hooks.stateText = [&] { return Q(c.state); };
        // Unchecking also clears the local flag, as the real check box would, and the final check
        // on polling relies on that.
        hooks.switchPollingOff = [&] {
            calls.push_back("uncheck");
            polling = false;
        };
        hooks.stopPolling = [&] { calls.push_back("stop"); };
        // The returned flag says whether the window was shown; the lambda stands in for showing
        // it.
        const bool shown = RunCalibOpening(hooks, [&] { calls.push_back("show"); });
        EXPECT_EQ(shown, c.shown);
        // The expected order: a fresh status request only when polling is off; then, if the window
        // opens with polling on, the box is unchecked and the thread stopped before showing.
        // "dispensing, Yes" therefore gives status, show.
        std::vector<std::string> expected;
        if (!c.polling)
            expected.push_back("status");
        if (c.shown) {
            if (c.polling) {
                expected.push_back("uncheck");
                expected.push_back("stop");
            }
            expected.push_back("show");
        }
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::YesNo),
                  c.asked ? std::vector<QString>{QStringLiteral("Налив не завершен. Открыть окно юстировки?")}
                          : std::vector<QString>{});
        // Polling stays on only where it was on and the window did not open; opening always turns
        // it off.
        EXPECT_EQ(polling, c.polling && !c.shown);  // No leaves polling as it was
    }
}

// ---- The window on an emulated device ----------------------------------------------------

// The window side of the tests: records, and lets events through while the link waits, as
// the program's own does.
class EventfulUi : public EventServingUi {
public:
    // Whether any thread held the line while a box of the link stood.
    void ShowMessageBox(const QString& text, bool warning) override
    {
        // The flag only ever turns on, so a single box shown while any thread held the port is
        // enough to fail a later check on it.
        lineHeldAtBox = lineHeldAtBox || PortBusy.load() != 0;
        RecordingUi::ShowMessageBox(text, warning);
    }
    std::atomic<bool> lineHeldAtBox{false};
};

// The fixture's window runs over the emulated link with a recording UI and a scripted prompt. Each
// test starts from a known device: three supported classic codes, of which two have values, plus
// extended code 710.
class CalibWindowTest : public TotalsLinkTest<EventfulUi, ScriptedPrompt> {
protected:
    void SetUp() override
    {
        EnsureTestApplication();
        TotalsLinkTest::SetUp();
        link.model.setSupportedClassic({0x31, 0x4B, 0x4C});
        link.model.setClassic(0x4B, "00010234");
        link.model.setClassic(0x4C, "00012");
        link.model.setExtended(710, "A5");
        // The protocol state and the supported-parameter bitmap are globals shared by every test,
        // so they are reset here; otherwise marks or a detected protocol from an earlier test
        // would carry over.
        DeviceProtocolState = kProtocolUnknown;
        std::fill(CalibParamBitmap, CalibParamBitmap + kSupportedBitmapSize, uint8_t(0));
        form = std::make_unique<TForm6>();
        form->show();
        // The window is made active so that focus and key events sent by the tests reach its
        // widgets.
        QApplication::setActiveWindow(form.get());
    }
    void TearDown() override
    {
        // The window is destroyed before the base fixture's teardown runs, while the link it was
        // built over still exists.
        form.reset();
        TotalsLinkTest::TearDown();
    }
    template <class T>
    T* child(const char* name) const { return NamedChild<T>(form.get(), name); }
    QString value(int row) const { return form->listModel()->row(row).ReadValue(); }
    QString calibStatus() const
    {
        // The latest status line with its time stamp removed, or an empty string if the window has
        // written none.
        return ui.calibStatus.isEmpty() ? QString() : Unstamped(ui.calibStatus.back());
    }
    // A mouse click on a cell of the list, as the operator makes it.
    void clickCell(int row, int column)
    {
        // The press and release go to the viewport at the center of the cell's visual rectangle,
        // which is where the view's own mouse handling looks for them.
        QTableView* view = child<QTableView>("ListView2");
        const QPoint at = view->visualRect(form->listModel()->index(row, column)).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &release);
        // Processing events lets queued reactions to the click, such as opening the in-place
        // editor, finish before the caller checks them.
        QApplication::processEvents();
    }
    // Sends only a key press, with the text a typed key would carry; that is enough for the line
    // edits and the editor's Enter/Esc handling tested here.
    static void Key(QWidget* w, int key, const QString& text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(w, &press);
    }
    void clear()
    {
        // Empties the emulator's request log, the recorded UI output and the prompt's history, so
        // later checks see only what follows.
        link.emu.clearLog();
        ui.clear();
        prompt.clear();
    }
    // Every row read and the password typed, then the in-place editor opened on `row` with
    // `text` in it; the logs cleared.
    void readAllAndEdit(int row, const QString& text, QLineEdit*& editor)
    {
        // The full read runs first and fills the cells. The password is typed next, so the write
        // that follows goes under "1234".
        child<QPushButton>("bbReadAll")->click();
        child<QLineEdit>("Edit1")->setText(QStringLiteral("1234"));
        editor = child<QLineEdit>("ListViewEditor");
        clickCell(row, 3);
        // A fatal assertion inside a void helper only leaves the helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_FALSE(editor->isHidden());
        editor->setText(text);
        clear();
    }

    std::unique_ptr<TForm6> form;
};

TEST_F(CalibWindowTest, ItsControlsAsTheOperatorFindsThem)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Юстировочные параметры"));
    // At rest the post number is read-only, ranges from 1 to 225 and is 94 wide; the address
    // toggle changes both the read-only flag and the width.
    auto* spin = child<QSpinBox>("CSpinEdit1");
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), 225);
    EXPECT_EQ(spin->value(), 1);
    EXPECT_TRUE(spin->isReadOnly());
    EXPECT_EQ(spin->width(), 94);
    EXPECT_TRUE(child<QToolButton>("SpeedButton5")->isCheckable());
    EXPECT_EQ(child<QLineEdit>("Edit1")->echoMode(), QLineEdit::Password);
    EXPECT_NE(child<QToolButton>("SpeedButton1"), nullptr);
    EXPECT_EQ(child<QCheckBox>("CheckBox1")->text(), QStringLiteral("\"Зорен-458Р2Б\""));
    EXPECT_EQ(child<QPushButton>("bbReadAll")->text(), QStringLiteral("Считать все"));
    EXPECT_EQ(child<QGroupBox>("GroupBox16")->title(), QStringLiteral(" Ввод юстировочных значений "));
    EXPECT_EQ(child<QGroupBox>("GroupBox1")->title(), QStringLiteral(" Автоматический расчет юстировочного коэффициента "));
    EXPECT_EQ(child<QLabel>("Label5")->text(),
              QStringLiteral("Используется только для юстирования устройств \"Зорен-458Р2Б\""));
    EXPECT_EQ(child<QLabel>("Label4")->text(), QStringLiteral("Ожидаемое значение коэффициента"));
    // Edit43 holds the dose and Edit27 the reading, as the unit labels and tooltips checked below
    // show.
    auto* dose = child<QLineEdit>("Edit43");
    auto* reading = child<QLineEdit>("Edit27");
    EXPECT_EQ(dose->maxLength(), 5);
    EXPECT_EQ(reading->maxLength(), 9);
    EXPECT_EQ(dose->toolTip(), QStringLiteral("Допустимый диапазон: [8 .. 9999]"));
    EXPECT_EQ(reading->toolTip(), QStringLiteral("Допустимый диапазон: [8 .. 300000]"));
    EXPECT_TRUE(child<QLineEdit>("Edit45")->isReadOnly());
    EXPECT_TRUE(child<QLineEdit>("Edit45")->toolTip().startsWith(
        QStringLiteral("Расчет ожидаемого значения производится автоматически")));
    // Two newlines, so the tooltip runs to three lines.
    EXPECT_EQ(child<QLineEdit>("Edit45")->toolTip().count(QLatin1Char('\n')), 2);
    EXPECT_EQ(child<QPushButton>("BitBtn2")->text(), QStringLiteral("Выполнить\nюстировку"));
    EXPECT_EQ(child<QPushButton>("BitBtn4")->text(), QStringLiteral("Выполнить\nюстировку"));
    EXPECT_NE(child<QLabel>("StatusBar1"), nullptr);
    EXPECT_TRUE(child<QLineEdit>("ListViewEditor")->isHidden());
    EXPECT_EQ(form->editedItem(), -1);

    // The list: four rows from the catalogue, its columns.
    ParamTableModel* list = form->listModel();
    // Four rows, although the device model supports only 0x31, 0x4B and 0x4C; the list follows the
    // catalogue, not the device.
    ASSERT_EQ(list->count(), 4);
    const char* codes[] = {"0x4B", "0x4C", "0x4D", "710"};
    const char* names[] = {"Юстировочный коэффициент", "Счетчик операций юстировки",
                           "Чтение счетчика количества операций обновления ПО",
                           "Расширенная дискретность ДРТ (кол-во литров, кол-во импульсов)"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list->row(i).Caption, QString::number(i + 1));
        EXPECT_EQ(list->row(i).Code(), Q(codes[i]));
        EXPECT_EQ(list->row(i).Name(), Q(names[i]));
        // Only the last row, extended code 710, is writable, which is why the in-place editor
        // tests always use row 3.
        EXPECT_EQ(list->row(i).ReadOnly(), i < 3 ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // The catalogue's fields as it writes them: the bounds keep their ".".
    EXPECT_EQ(list->row(0).Min(), QStringLiteral("0.9"));
    auto* view = child<QTableView>("ListView2");
    EXPECT_EQ(view->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Значение"));
    EXPECT_EQ(view->horizontalHeader()->sectionSize(3), 125);
    EXPECT_TRUE(view->showGrid());

    // The sibling model's group takes the place of the entry group.
    EXPECT_TRUE(child<QGroupBox>("GroupBox1")->isHidden());
    EXPECT_FALSE(child<QGroupBox>("GroupBox16")->isHidden());
    child<QCheckBox>("CheckBox1")->setChecked(true);
    EXPECT_FALSE(child<QGroupBox>("GroupBox1")->isHidden());
    EXPECT_TRUE(child<QGroupBox>("GroupBox16")->isHidden());
    child<QCheckBox>("CheckBox1")->setChecked(false);
    EXPECT_TRUE(child<QGroupBox>("GroupBox1")->isHidden());

    // The units follow the dispensing page's choice when the window comes up.
    form->hooks.massUnit = [] { return true; };
    form->FormActivate();
    EXPECT_EQ(child<QLabel>("lUDose")->text(), QStringLiteral("Заданная доза, кг"));
    EXPECT_EQ(child<QLabel>("lUMernik")->text(), QStringLiteral("Показания мерника, кг"));
    form->hooks.massUnit = [] { return false; };
    form->FormActivate();
    EXPECT_EQ(child<QLabel>("lUDose")->text(), QStringLiteral("Заданная доза, л"));

    // The entry fields' key filter.
    dose->setFocus();
    // The dose field takes digits only, so "1", "a", ",", "2" leaves "12". The reading field also
    // takes a comma but not a minus, so "1", ",", "-", "5" leaves "1,5".
    Key(dose, Qt::Key_1, QStringLiteral("1"));
    Key(dose, Qt::Key_A, QStringLiteral("a"));
    Key(dose, Qt::Key_Comma, QStringLiteral(","));
    Key(dose, Qt::Key_2, QStringLiteral("2"));
    EXPECT_EQ(dose->text(), QStringLiteral("12"));
    Key(reading, Qt::Key_1, QStringLiteral("1"));
    Key(reading, Qt::Key_Comma, QStringLiteral(","));
    Key(reading, Qt::Key_Minus, QStringLiteral("-"));
    Key(reading, Qt::Key_5, QStringLiteral("5"));
    EXPECT_EQ(reading->text(), QStringLiteral("1,5"));
    // Typing, toggling groups and activating the window send nothing to the device.
    EXPECT_TRUE(link.emu.requests().empty());
}

TEST_F(CalibWindowTest, TheAddressToggleAndTheSupportedMarks)
{
    auto* toggle = child<QToolButton>("SpeedButton5");
    auto* spin = child<QSpinBox>("CSpinEdit1");
    // While the toggle is down only the post address can be changed: every listed control is off,
    // the spin box becomes editable and narrows to 78.
    toggle->setChecked(true);
    for (const char* name : {"ListView2", "SpeedButton1", "Edit1", "Edit43", "Edit27", "BitBtn2", "bbReadAll", "BitBtn4"})
        EXPECT_FALSE(form->findChild<QWidget*>(QLatin1String(name))->isEnabled()) << name;
    EXPECT_FALSE(spin->isReadOnly());
    EXPECT_EQ(spin->width(), 78);
    EXPECT_TRUE(link.emu.requests().empty());
    // Changing the post while the toggle is down asks the device nothing; the reads wait for the
    // release.
    spin->setValue(2);

    // Released: the lists of post 2, then the marks.
    ui.calibStatus.append(QStringLiteral("old"));
    toggle->setChecked(false);
    for (const char* name : {"ListView2", "SpeedButton1", "Edit1", "Edit43", "Edit27", "BitBtn2", "bbReadAll", "BitBtn4"})
        EXPECT_TRUE(form->findChild<QWidget*>(QLatin1String(name))->isEnabled()) << name;
    EXPECT_TRUE(spin->isReadOnly());
    EXPECT_EQ(spin->width(), 94);
    const auto rs = link.emu.requests();
    // Every request after the release goes to the newly chosen post 2.
    EXPECT_EQ(AskedAll(rs), (std::vector<std::string>{"N", "N^"}));
    for (const auto& r : rs)
        EXPECT_EQ(r.post, 2);
    // Rows 0 and 1 are left empty and rows 2 and 3 show "---". The device model supports 0x4B and
    // 0x4C but not 0x4D or the extended 710.
    EXPECT_EQ(value(0), QString());
    EXPECT_EQ(value(1), QString());
    EXPECT_EQ(value(2), QStringLiteral("---"));
    EXPECT_EQ(value(3), QStringLiteral("---"));
    EXPECT_EQ(ui.calibStatus.back(), QString());

    // A post that does not answer: every row "---", message 100, the last post's marks gone.
    clear();
    // One silent reply: the post does not answer, so every row shows "---", message 100 is shown,
    // and the bitmap from post 2 is wiped.
    link.emu.pushFault({EmulatorFault::Kind::Silence, 0, 0, {}});
    toggle->setChecked(true);
    toggle->setChecked(false);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(value(i), QStringLiteral("---")) << i;
    EXPECT_EQ(calibStatus(), GetMessage(100));
    EXPECT_TRUE(IsWordBufferEmpty(CalibParamBitmap));
}

TEST_F(CalibWindowTest, ReadAllWithItsProgressAndTheExpectedCoefficient)
{
    // The dose and reading are filled before any read, yet no expected coefficient appears until a
    // coefficient has been read.
    child<QLineEdit>("Edit43")->setText(QStringLiteral("100"));
    child<QLineEdit>("Edit27")->setText(QStringLiteral("102,3"));
    EXPECT_EQ(child<QLineEdit>("Edit45")->text(), QString());  // no coefficient yet

    child<QPushButton>("bbReadAll")->click();
    // The device strings become the shown values: "00010234" as 1,0234 and "00012" as 12, both
    // with a comma as the decimal separator.
    EXPECT_EQ(value(0), QStringLiteral("1,0234"));
    EXPECT_EQ(value(1), QStringLiteral("12"));
    EXPECT_EQ(value(2), QStringLiteral("---"));  // the device has no 0x4D
    EXPECT_EQ(value(3), QStringLiteral("5"));
    // The progress without a time stamp, then the result with one.
    const QStringList& status = ui.calibStatus;
    // Four progress lines at 25, 50, 75 and 100 percent, one per row, then the result line, making
    // five entries.
    ASSERT_EQ(status.size(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(status[i], QStringLiteral("Чтение параметров... %1%").arg((i + 1) * 25));
    EXPECT_EQ(Unstamped(status[4]), GetMessage(46));
    // The result line differs from the plain message only by its stamp.
    EXPECT_NE(status[4], GetMessage(46));
    // K4 = 10234, M = 1023, dose 100: 1.0469...
    EXPECT_EQ(child<QLineEdit>("Edit45")->text(), QStringLiteral("1,0469"));
    EXPECT_TRUE(child<QPushButton>("BitBtn2")->isEnabled());
    EXPECT_FALSE(form->exchangeRunning());

    // Re-reading one row: its cell and message 48 (43 when not read); no recomputation.
    clear();
    // The coefficient is changed on the device and only row 0 is read again; its cell shows 0,9,
    // but Edit45 keeps 1,0469.
    link.model.setClassic(0x4B, "00009000");
    child<QTableView>("ListView2")->selectRow(0);
    form->ListView2DblClick();
    EXPECT_EQ(value(0), QStringLiteral("0,9"));
    EXPECT_EQ(calibStatus(), GetMessage(48));
    EXPECT_EQ(child<QLineEdit>("Edit45")->text(), QStringLiteral("1,0469"));
    child<QTableView>("ListView2")->selectRow(2);
    form->ListView2DblClick();
    EXPECT_EQ(value(2), QStringLiteral("---"));
    EXPECT_EQ(calibStatus(), GetMessage(43));
    // Each single-row read sends one request, one per row read.
    EXPECT_EQ(AskedAll(link.emu.requests()), (std::vector<std::string>{"NK", "NM"}));

    // Nothing supported at all: message 41.
    clear();
    // The device now refuses everything with the single byte 0x15, so none of the four rows can be
    // read. Message 41 is shown and the expected coefficient is cleared.
    link.model.setTextProtocol(false);
    totals.setFallback([](const EmulatedRequest&) { return EmulatedReply::Byte(0x15); });
    child<QPushButton>("bbReadAll")->click();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(value(i), QStringLiteral("---")) << i;
    EXPECT_EQ(calibStatus(), GetMessage(41));
    EXPECT_EQ(child<QLineEdit>("Edit45")->text(), QString());
}

TEST_F(CalibWindowTest, ADeviceThatCannotTellItsProtocolKeepsTheValues)
{
    child<QPushButton>("bbReadAll")->click();
    ASSERT_EQ(value(0), QStringLiteral("1,0234"));
    clear();
    // With the protocol unknown and the device silent, the run stops at the protocol question
    // "LQ50". Nothing else is asked and the earlier values stay.
    DeviceProtocolState = kProtocolUnknown;
    link.emu.pushFault({EmulatorFault::Kind::Silence, 0, 0, {}});
    child<QPushButton>("bbReadAll")->click();
    EXPECT_EQ(AskedAll(link.emu.requests()), std::vector<std::string>{"LQ50"});
    EXPECT_EQ(value(0), QStringLiteral("1,0234"));
    EXPECT_TRUE(ui.calibStatus.isEmpty());  // told in the main status bar
    EXPECT_TRUE(child<QPushButton>("BitBtn2")->isEnabled());
}

// "Считать все" with the line lost after `readBefore` rows: by a hang-up of the device's end, or
// the port closed by the program from an event the run serves between two rows; or by a hang-up
// while the program waits for the next row's reply.
struct CalibReadLoss {
    // How the line is lost, after how many rows, and whether the loss comes while a reply is
    // awaited rather than between two rows.
    LineLoss how;
    int readBefore;
    bool duringRead;
};

// Lets gtest print a readable name for each parameter set in its output.
void PrintTo(const CalibReadLoss& c, std::ostream* os)
{
    *os << LineLossName(c.how) << " after " << c.readBefore << " rows" << (c.duringRead ? ", during a read" : "");
}

class CalibReadLineLoss : public CalibWindowTest, public ::testing::WithParamInterface<CalibReadLoss> {};

TEST_P(CalibReadLineLoss, EndsTheRunAndKeepsWhatTheRowsNotReadShowed)
{
    // A first full read fills the rows with the "before" values; the device values are then
    // changed so that any row read again shows its "after" value.
    const CalibReadLoss c = GetParam();
    child<QPushButton>("bbReadAll")->click();
    const QStringList before{QStringLiteral("1,0234"), QStringLiteral("12"), QStringLiteral("---"), QStringLiteral("5")};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(value(i), before[i]);
    link.model.setClassic(0x4B, "00009000");
    link.model.setClassic(0x4C, "00013");
    link.model.setExtended(710, "A6");
    const QStringList after{QStringLiteral("0,9"), QStringLiteral("13"), QStringLiteral("---"), QStringLiteral("6")};
    clear();
    int steps = 0;
    // For a loss during a read, the emulator hangs up on request readBefore + 1, the request for
    // the first row that will not complete.
    if (c.duringRead) HangUpAtRequest(link.emu, c.readBefore + 1);
    // Counts progress lines. At the readBefore-th one, a hang-up happens at once, while a port
    // close is queued so it runs from the event loop the run serves between two rows. Other status
    // texts are ignored.
    ui.onStatus = [&](const QString& text) {
        if (c.duringRead || !text.startsWith(GetMessage(99)) || ++steps != c.readBefore)
            return;
        if (c.how == LineLoss::HangUp)
            LoseLine(c.how, link.emu);
        else
            QMetaObject::invokeMethod(qApp, [&] { LoseLine(c.how, link.emu); }, Qt::QueuedConnection);
    };
    child<QPushButton>("bbReadAll")->click();
    ui.onStatus = nullptr;

    // Rows read before the loss show their new values and the rest keep the old ones. For HangUp
    // after 1 row during a read: row 0 shows 0,9 and rows 1 to 3 keep 12, --- and 5.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(value(i).toStdString(), (i < c.readBefore ? after[i] : before[i]).toStdString()) << i;
    // The run ends on message 23, never on the success message 46 or the nothing-supported message
    // 41.
    EXPECT_EQ(calibStatus().toStdString(), GetMessage(23).toStdString());
    int progress = 0;
    for (const QString& text : ui.calibStatus) {
        progress += text.startsWith(GetMessage(99));
        EXPECT_FALSE(text.endsWith(GetMessage(46)) || text.endsWith(GetMessage(41))) << text.toStdString();
    }
    EXPECT_EQ(progress, c.readBefore);
    // Nothing is asked after the loss: only the rows already read, plus the one request that was
    // hung up on.
    EXPECT_EQ(link.emu.requests().size(), static_cast<size_t>(c.readBefore + (c.duringRead ? 1 : 0)))
        << "nothing asked after the loss";
    EXPECT_TRUE(child<QPushButton>("BitBtn2")->isEnabled());
    EXPECT_FALSE(form->exchangeRunning());
}

// The empty prefix leaves the instantiation unnamed; the five cases mix both kinds of loss after
// one or three rows, plus one loss during a read.
INSTANTIATE_TEST_SUITE_P(, CalibReadLineLoss,
                         ::testing::Values(CalibReadLoss{LineLoss::HangUp, 1, false},
                                           CalibReadLoss{LineLoss::PortClosed, 1, false},
                                           CalibReadLoss{LineLoss::HangUp, 3, false},
                                           CalibReadLoss{LineLoss::PortClosed, 3, false},
                                           CalibReadLoss{LineLoss::HangUp, 1, true}));

TEST_F(CalibWindowTest, TheInPlaceEditor)
{
    child<QPushButton>("bbReadAll")->click();
    auto* editor = child<QLineEdit>("ListViewEditor");
    clear();

    // A read-only row opens nothing.
    clickCell(0, 3);
    EXPECT_TRUE(editor->isHidden());
    // The value cell of row 4 opens the editor on it with its text.
    clickCell(3, 3);
    ASSERT_FALSE(editor->isHidden());
    EXPECT_EQ(form->editedItem(), 3);
    EXPECT_EQ(editor->text(), QStringLiteral("5"));
    auto* view = child<QTableView>("ListView2");
    const QRect cell = view->visualRect(form->listModel()->index(3, 3));
    // The editor sits exactly over the cell, its rectangle mapped from the viewport into form
    // coordinates.
    EXPECT_EQ(editor->geometry(), QRect(view->viewport()->mapTo(form.get(), cell.topLeft()), cell.size()));
    // Another column of the row hides it.
    clickCell(3, 2);
    EXPECT_TRUE(editor->isHidden());
    EXPECT_EQ(form->editedItem(), -1);

    // Esc writes nothing and keeps the old value.
    clickCell(3, 3);
    editor->setText(QStringLiteral("8"));
    // Esc closes the editor without a write, so the cell keeps 5 and the emulator logs no request.
    Key(editor, Qt::Key_Escape);
    EXPECT_TRUE(editor->isHidden());
    EXPECT_EQ(value(3), QStringLiteral("5"));
    EXPECT_TRUE(link.emu.requests().empty());

    // Enter writes under the password; a wrong one leaves the old value.
    child<QLineEdit>("Edit1")->setText(QStringLiteral("1111"));
    clickCell(3, 3);
    editor->setText(QStringLiteral("8"));
    Key(editor, Qt::Key_Return);
    EXPECT_TRUE(editor->isHidden());
    EXPECT_EQ(value(3), QStringLiteral("5"));
    EXPECT_EQ(calibStatus(), QStringLiteral("Неверный пароль"));

    clear();
    child<QLineEdit>("Edit1")->setText(QStringLiteral("1234"));
    clickCell(3, 3);
    editor->setText(QStringLiteral("8"));
    // Key_Enter commits as Key_Return does. A successful write sends the password, the new value
    // for 710 and NJ, in that order, and the cell then shows 8.
    Key(editor, Qt::Key_Enter);
    EXPECT_EQ(value(3), QStringLiteral("8"));
    EXPECT_EQ(form->editedItem(), -1);
    EXPECT_EQ(AskedAll(link.emu.requests()), (std::vector<std::string>{"OJ1234", "MQ710A8", "NJ"}));
    EXPECT_EQ(calibStatus(), QStringLiteral("Операция юстировки успешно произведена"));
}

TEST_F(CalibWindowTest, AGuardedWriteWaitsForTheLineWhileABoxComesAndGoesAndLaterClicksWaitTheirTurn)
{
    QLineEdit* editor = nullptr;
    ASSERT_NO_FATAL_FAILURE(readAllAndEdit(3, QStringLiteral("9"), editor));

    // Another thread's exchange holds the line for a while.
    LineHolder holder([] { std::this_thread::sleep_for(400ms); });
    holder.waitUntilHolding();

    // Meanwhile a box opens and takes the focus, the operator selects another row, and
    // presses the write button and Enter again on another value: the first write goes to the
    // row the editor was opened on, and the later clicks wait their turn behind it, in order.
    bool boxRan = false;
    int waitingBehind = 0;
    // The timer can only fire while events are being served, so its slot runs during the first
    // write's wait. Inside it a modal box comes and goes, a different row is selected, and two
    // further operations are started.
    QTimer::singleShot(50, form.get(), [&] {
        QDialog box(form.get());
        box.setWindowTitle(QStringLiteral("box"));
        QTimer::singleShot(100, &box, [&box] { box.accept(); });
        box.exec();
        boxRan = true;
        child<QTableView>("ListView2")->selectRow(0);
        form->BitBtn2Click();
        form->ShowValueEditor(3);
        editor->setText(QStringLiteral("7"));
        Key(editor, Qt::Key_Return);
        // Sampled right after the clicks: the calibration and the second write are both queued
        // behind the first write, so the count is 2.
        waitingBehind = form->operationsWaiting();
    });
    const auto start = std::chrono::steady_clock::now();
    Key(editor, Qt::Key_Return);
    holder.join();
    EXPECT_TRUE(boxRan);
    EXPECT_EQ(waitingBehind, 2);
    // Checked against 350 ms rather than 400 ms, leaving some slack for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);
    // The first write of 9 went to row 3, where the editor was opened, not to the row selected
    // meanwhile. The queued write of 7 ran afterwards and left the final value 7.
    EXPECT_EQ(value(3), QStringLiteral("7"));
    EXPECT_EQ(value(0), QStringLiteral("1,0234"));
    EXPECT_TRUE(editor->isHidden());
    EXPECT_EQ(form->editedItem(), -1);
    // The calibration write had no reading: its box, and nothing sent for it.
    EXPECT_EQ(AskedAll(link.emu.requests()),
              (std::vector<std::string>{"OJ1234", "MQ710A9", "NJ", "OJ1234", "MQ710A7", "NJ"}));
    EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::Message),
              std::vector<QString>{QStringLiteral("Значение мерника некорректно!\nЮстировка НЕ произведена")});
    EXPECT_FALSE(form->exchangeRunning());
    EXPECT_EQ(form->operationsWaiting(), 0);
}

TEST_F(CalibWindowTest, TheReadsShowTheirBoxesOnceTheLineIsFree)
{
    child<QPushButton>("bbReadAll")->click();
    ASSERT_EQ(value(0), QStringLiteral("1,0234"));
    // The device refuses the protocol's question for a password: message 108, in a box.
    link.model.setExtendedReply(50, "S50A6");
    link.model.setClassic(0x4B, "00009000");
    for (const char* read : {"all", "one row"}) {
        SCOPED_TRACE(read);
        clear();
        // The protocol is reset for each pass, so both read paths ask the question again.
        DeviceProtocolState = kProtocolUnknown;
        if (std::string(read) == "all") {
            child<QPushButton>("bbReadAll")->click();
        } else {
            child<QTableView>("ListView2")->selectRow(0);
            form->ListView2DblClick();
        }
        EXPECT_EQ(ui.boxes, QStringList{GetMessage(108)});
        // The box came only after the port was released: no thread held it while the box stood.
        EXPECT_FALSE(ui.lineHeldAtBox.load());
        EXPECT_EQ(value(0), QStringLiteral("1,0234"));  // nothing else was asked
        EXPECT_EQ(AskedAll(link.emu.requests()), std::vector<std::string>{"LQ50"});
    }
}

TEST_F(CalibWindowTest, AnEditorOpenWhenAReadBeginsKeepsItsValueUntilTheReadIsOver)
{
    QLineEdit* editor = nullptr;
    ASSERT_NO_FATAL_FAILURE(readAllAndEdit(3, QStringLiteral("9"), editor));
    // A 50 ms reply delay stretches the read over several passes of the event loop, so the
    // zero-interval timer can look at the editor while the read is running.
    link.emu.setReplyDelay(50ms);

    // During the window's read the editor stays, off, with its text; Enter does nothing there.
    bool seen = false, editorOff = false, editorShown = false;
    QString textDuring;
    QTimer watch;
    watch.setInterval(0);
    // Samples once, on the first tick that finds an exchange running, and presses Return there to
    // check that the disabled editor writes nothing.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (seen || !form->exchangeRunning())
            return;
        seen = true;
        editorOff = !editor->isEnabled();
        editorShown = !editor->isHidden();
        textDuring = editor->text();
        Key(editor, Qt::Key_Return);
    });
    watch.start();
    child<QPushButton>("bbReadAll")->click();
    watch.stop();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(editorOff);
    EXPECT_TRUE(editorShown);
    EXPECT_EQ(textDuring, QStringLiteral("9"));
    for (const std::string& asked : AskedAll(link.emu.requests()))
        EXPECT_NE(asked.front(), 'O') << "nothing is written during the read";

    // Afterwards the editor is back as it was, and Enter writes what was typed.
    EXPECT_TRUE(editor->isEnabled());
    EXPECT_FALSE(editor->isHidden());
    EXPECT_EQ(form->editedItem(), 3);
    EXPECT_EQ(editor->text(), QStringLiteral("9"));
    link.emu.setReplyDelay(0ms);
    link.emu.clearLog();
    Key(editor, Qt::Key_Return);
    EXPECT_EQ(value(3), QStringLiteral("9"));
    EXPECT_EQ(AskedAll(link.emu.requests()), (std::vector<std::string>{"OJ1234", "MQ710A9", "NJ"}));
}

TEST_F(CalibWindowTest, WithTheAddressToggleDownTheEditorIsClosedAndOff)
{
    child<QPushButton>("bbReadAll")->click();
    child<QLineEdit>("Edit1")->setText(QStringLiteral("1234"));
    auto* editor = child<QLineEdit>("ListViewEditor");
    clickCell(3, 3);
    ASSERT_FALSE(editor->isHidden());
    editor->setText(QStringLiteral("8"));
    clear();
    auto* toggle = child<QToolButton>("SpeedButton5");
    toggle->setChecked(true);
    // Pressing the toggle closes the open editor, disables it and forgets the edited row.
    EXPECT_TRUE(editor->isHidden());
    EXPECT_FALSE(editor->isEnabled());
    EXPECT_EQ(form->editedItem(), -1);
    // Enter sent to it and a posted opening do nothing while only the address can change.
    child<QSpinBox>("CSpinEdit1")->setValue(7);
    Key(editor, Qt::Key_Return);
    form->ShowValueEditor(3);
    EXPECT_TRUE(editor->isHidden());
    EXPECT_TRUE(link.emu.requests().empty());
    EXPECT_EQ(value(3), QStringLiteral("5"));
    // Released: the lists of the new post, the editor usable again but not reopened.
    toggle->setChecked(false);
    EXPECT_TRUE(editor->isHidden());
    EXPECT_TRUE(editor->isEnabled());
}

TEST_F(CalibWindowTest, AWriteThatCannotHaveTheLineSaysSo)
{
    child<QLineEdit>("Edit1")->setText(QStringLiteral("1234"));
    clear();
    // An exchange of the window thread itself holds the line below the write.
    const PortBusyGuard below;
    ASSERT_TRUE(below);
    EXPECT_FALSE(form->WriteParamWithPassword(710, QStringLiteral("8")));
    EXPECT_EQ(calibStatus(), LineRefusedText());
    EXPECT_TRUE(link.emu.requests().empty());
    EXPECT_TRUE(prompt.calls().empty());
}

TEST_F(CalibWindowTest, TheWriteButtonsAndThePasswordChangeUseTheWindowsFields)
{
    // Every request below must carry post 3, taken from the spin box.
    child<QSpinBox>("CSpinEdit1")->setValue(3);
    child<QLineEdit>("Edit1")->setText(QStringLiteral("1234"));
    // Set directly, so the key filter does not apply and the reading is given with a dot.
    child<QLineEdit>("Edit27")->setText(QStringLiteral("99.5"));
    child<QPushButton>("BitBtn2")->click();
    auto rs = link.emu.requests();
    // The calibration sends the password, two writes derived from the reading and NJ, then reports
    // success in a message box.
    EXPECT_EQ(AskedAll(rs), (std::vector<std::string>{"OJ1234", "MQ75A995D1", "OK00000995", "NJ"}));
    for (const auto& r : rs)
        EXPECT_EQ(r.post, 3);
    EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::Message),
              std::vector<QString>{QStringLiteral("Операция юстировки успешно произведена")});

    clear();
    // With CheckBox1 checked, BitBtn4 sends only the password and NJ; the fields it would use are
    // empty.
    child<QCheckBox>("CheckBox1")->setChecked(true);
    child<QPushButton>("BitBtn4")->click();
    EXPECT_EQ(AskedAll(link.emu.requests()), (std::vector<std::string>{"OJ1234", "NJ"}));

    // The new password goes; the field keeps its text.
    clear();
    // The prompt answers the new-password question with 42. The change reads N and N^, then sends
    // the old password followed by the new one, which is why the device then holds 42. Edit1 still
    // shows 1234.
    prompt.pushInput(true, QStringLiteral("42"));
    child<QToolButton>("SpeedButton1")->click();
    EXPECT_EQ(AskedAll(link.emu.requests()), (std::vector<std::string>{"N", "N^", "OJ1234", "OJ0042", "NJ"}));
    EXPECT_EQ(calibStatus(), GetMessage(141));
    EXPECT_EQ(child<QLineEdit>("Edit1")->text(), QStringLiteral("1234"));
    EXPECT_EQ(totals.calibPassword(), 42);
}

// ---- In the program ---------------------------------------------------------------------

TEST(CalibInTheProgram, TheActionOpensItAndTheStatusLineIsItsOwn)
{
    EmulatedWorkbench bench;
    ASSERT_TRUE(bench.open());
    // The main window owns the calibration window as a hidden child until the action shows it.
    auto* form6 = qobject_cast<TForm6*>(bench.form->windows.form6.data());
    ASSERT_NE(form6, nullptr);
    EXPECT_EQ(form6->parentWidget(), bench.form.get());
    EXPECT_TRUE(form6->isHidden());

    // A dispensing runs: the question; No leaves the window closed.
    bench.model.setStatus(Bytes{'3', '0', '0', '0', '0', '0', '0', '0'});
    bench.prompt.pushYesNo(false);
    bench.form->action("aUst")->trigger();
    EXPECT_EQ(bench.prompt.texts(ScriptedPrompt::Type::YesNo),
              std::vector<QString>{QStringLiteral("Налив не завершен. Открыть окно юстировки?")});
    EXPECT_TRUE(form6->isHidden());
    // The state was made fresh by the status request first.
    const auto rs = bench.emu.requests();
    // A request with command '1' shows that the action asked for a fresh status before deciding.
    EXPECT_TRUE(std::any_of(rs.begin(), rs.end(), [](const EmulatedRequest& r) { return r.command == '1'; }));

    bench.prompt.pushYesNo(true);
    bench.form->action("aUst")->trigger();
    EXPECT_FALSE(form6->isHidden());

    // The link's calibration messages land in the window's own status line, stamped; the
    // progress texts without the time.
    ShowCalibStatusMessage(48);
    const QString text = form6->statusText();
    EXPECT_EQ(Unstamped(text), GetMessage(48));
    // The stamp is placed before the message: eight characters, then a space.
    EXPECT_EQ(text.indexOf(QLatin1Char(' ')), 8);
    // Progress texts go in unstamped, and ClearCalibStatus empties the line.
    ShowCalibStatusUnstamped(QStringLiteral("Чтение параметров... 50%"));
    EXPECT_EQ(form6->statusText(), QStringLiteral("Чтение параметров... 50%"));
    ClearCalibStatus();
    EXPECT_EQ(form6->statusText(), QString());
}

TEST(CalibInTheProgram, OpenedWhilePollingItTicksPollingOffAndTheThreadEndsFirst)
{
    DispensingDeviceModel device;  // outlives the bench's emulator
    EmulatedWorkbench bench;
    ASSERT_TRUE(bench.open());
    // The dispensing device is installed on the bench's emulator and model, so the polling thread
    // finds a device to poll.
    device.install(bench.emu, &bench.model);
    SetPolledValues(bench.model);
    auto* form6 = qobject_cast<TForm6*>(bench.form->windows.form6.data());
    ASSERT_NE(form6, nullptr);
    bench.form->show();
    // Polling lives on the dispensing page; the guarded switch must succeed before its check box
    // is used.
    ASSERT_TRUE(bench.form->pageControl()->setCurrentIndexGuarded(2));
    QCheckBox* polling = bench.form->dispensingPage()->pollingBox();
    polling->setChecked(true);
    // Waits until the poll thread exists, so the action meets polling that is actually running.
    ASSERT_TRUE(WaitUntil([&] { return bench.form->tabLifecycle()->StatusPoll() != nullptr; }));

    // Opening while polling unchecks the box, clears the global flag and ends the thread before
    // the window appears; the device's state raises no question.
    bench.form->action("aUst")->trigger();
    EXPECT_FALSE(form6->isHidden());
    EXPECT_FALSE(polling->isChecked());
    EXPECT_FALSE(ContinuousPolling.load());
    const TStatusPoll* poll = bench.form->tabLifecycle()->StatusPoll();
    // The poll may already be destroyed, or still exist but finished.
    EXPECT_TRUE(!poll || poll->isFinished()) << "the thread has ended before the window opened";
    EXPECT_TRUE(bench.prompt.texts(ScriptedPrompt::Type::YesNo).empty());
    form6->close();
    // The global is cleared again so that later tests start with polling off.
    ContinuousPolling = false;
}

}  // namespace
