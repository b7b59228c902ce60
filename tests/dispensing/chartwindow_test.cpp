/*
 * Exercises the dispensing chart window TForm8 as an operator meets it. It covers the menus, three
 * charts carrying four series, the height split, and filling from the global samples with scaled
 * units. It also covers the values switch, saving pictures as bitmap or metafile, and saving and
 * loading curve files off the window thread. Further cases check how long runs are thinned to
 * pixel columns and how the window is made inside the main window. Helpers answer file dialogs
 * from a queue, load samples through AddChartSample, and read metafiles back as SVG shapes and
 * texts for checking.
 */
#include <gtest/gtest.h>

#include <deque>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QValueAxis>

#include <cmath>

#include "dispensing/chartsamples.h"
#include "dispensing/chartwindow.h"
#include "dispensing/dispensingvalues.h"
#include "platform/codepage.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"
#include "support/window_setup.h"
#include "support/wmf_readback.h"
#include "platform/inifile.h"
#include "workbench/mainwindow.h"

namespace {

// Registered during static initialisation, so the window environment is in place before any case
// makes a widget; Google Test takes ownership of the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// Flattens a menu's actions to their texts, with "-" for each separator, so that a whole menu can
// be compared against one list.
QStringList MenuTexts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (QAction* a : actions) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

// Replaces the global sample list with `samples`, appending each one through AddChartSample after
// setting the readings it copies, so the cases follow the same path as a live dispensing.
void SetSamples(const std::vector<DispensingSample>& samples)
{
    ResetChartSamples();
    for (const DispensingSample& s : samples) {
        SetElapsedSeconds(s.ElapsedSeconds);
        SetDensity(s.Density);
        VolumeValue = s.VolumeValue;
        MassValue = s.MassValue;
        AddChartSample();
    }
}

// Three samples of elapsed seconds, density, volume and mass. Under formats 2 and 2 the window
// shows volume 4567 as 45.67 and mass 3410 as 34.1.
const std::vector<DispensingSample> kRun = {{0, 750.0f, 0, 0}, {1, 749.5f, 1250, 936}, {2, 749.0f, 4567, 3410}};

// The picture dialog as an operator answers it: each showing is recorded and answered from a
// queue (an empty queue cancels).
struct DialogScript {
    struct Answer { QString fileName; int filterIndex; };
    struct Shown { QString title, proposed; };
    std::deque<Answer> answers;
    std::vector<Shown> shown;

    // The lambda captures this, so the script must outlive every showing of the dialog. Each
    // showing records the title and proposed name before an answer overwrites fileName.
    void install(ChartFileDialog& dialog)
    {
        dialog.execute = [this](QWidget*, ChartFileDialog& d) {
            shown.push_back({d.title, d.fileName});
            // Returning false stands for the operator cancelling; the cases use it to check that
            // nothing is written or loaded.
            if (answers.empty()) return false;
            d.fileName = answers.front().fileName;
            d.filterIndex = answers.front().filterIndex;
            answers.pop_front();
            return true;
        };
    }
};

class ChartWindowTest : public ::testing::Test {
protected:
    // Prompts go to the scripted recorder, so message boxes neither block nor go unseen. The 800
    // by 700 size is the one the layout and column bounds below work from.
    void SetUp() override
    {
        SetPrompts(&prompt);
        form = std::make_unique<TForm8>();
        form->resize(800, 700);
    }
    void TearDown() override
    {
        // The window is destroyed while the scripted prompts are still installed. The global
        // samples are then freed so the next case starts without a list.
        form.reset();
        SetPrompts(nullptr);
        FreeChartSamples();
    }

    QList<QPointF> Points(int series) const { return form->series(series)->points(); }

    ScriptedPrompt prompt;
    std::unique_ptr<TForm8> form;
    // Each case writes its files under this directory, which QTemporaryDir removes together with
    // the fixture.
    QTemporaryDir dir;
};

}  // namespace

TEST_F(ChartWindowTest, MenusChartsAndSeriesAsTheWindowIsMade)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Графики изменения данных налива во времени"));
    auto* bar = form->findChild<QMenuBar*>(QStringLiteral("MainMenu1"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(MenuTexts(bar->actions()), (QStringList{"Файл", "Вид"}));
    auto* file = form->findChild<QMenu*>(QStringLiteral("N1"));
    auto* pictures = form->findChild<QMenu*>(QStringLiteral("N2"));
    auto* view = form->findChild<QMenu*>(QStringLiteral("N12"));
    ASSERT_TRUE(file && pictures && view);
    EXPECT_EQ(MenuTexts(file->actions()), (QStringList{"Открыть", "Сохранить", "-", "Сохранить изображение"}));
    EXPECT_EQ(MenuTexts(pictures->actions()),
              (QStringList{"График плотности", "График объема", "График массы", "-", "Все графики в отдельные файлы"}));
    EXPECT_EQ(MenuTexts(view->actions()), (QStringList{"Отображать значения на графике"}));
    // These are the object names the later cases look actions up by: open, save, the three single
    // pictures, all pictures, and the values switch.
    const char* names[] = {"N14", "N15", "N3", "N4", "N5", "nm1", "N13"};
    for (const char* name : names) EXPECT_NE(form->findChild<QAction*>(name), nullptr) << name;
    auto* n13 = form->findChild<QAction*>("N13");
    EXPECT_TRUE(n13->isCheckable());
    EXPECT_TRUE(n13->isChecked());

    const struct { const char* title; const char* valueAxis; bool legend; } charts[] = {
        {"Зависимость плотности от времени", "Плотность, кг/м^3", false},
        {"Зависимость объема от времени", "Объем, л", false},
        {"Зависимость массы от времени", "Масса, кг", true},
    };
    for (int c = 0; c < 3; ++c) {
        QChartView* v = form->chartView(c + 1);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->objectName(), QStringLiteral("Chart%1").arg(c + 1));
        QChart* chart = v->chart();
        EXPECT_EQ(chart->title(), QString::fromUtf8(charts[c].title));
        EXPECT_EQ(chart->axes(Qt::Horizontal).value(0)->titleText(), QStringLiteral("Время, с"));
        EXPECT_EQ(chart->axes(Qt::Vertical).value(0)->titleText(), QString::fromUtf8(charts[c].valueAxis));
        EXPECT_EQ(chart->legend()->isVisible(), charts[c].legend);
        EXPECT_EQ(v->rubberBand(), QChartView::RectangleRubberBand);  // zoom by dragging
    }
    EXPECT_EQ(form->chartView(3)->chart()->backgroundBrush().color(), QColor(192, 192, 192));
    EXPECT_EQ(form->chartView(3)->chart()->legend()->alignment(), Qt::AlignBottom);
    form->show();  // markers count as visible once shown
    QApplication::processEvents();
    // Only the labels of visible markers are collected, so the two mass series must be the only
    // entries.
    QStringList legend;
    for (QLegendMarker* m : form->chartView(3)->chart()->legend()->markers())
        if (m->isVisible()) legend << m->label();
    EXPECT_EQ(legend, (QStringList{"Масса, вычисленная программно, кг", "Масса по данным ОУ, кг"}));

    // Series 1 to 3 each sit on their own chart, and series 4 shares the mass chart with series 3.
    // Before any fill all four are red except series 4, which is green.
    const int chartOf[4] = {1, 2, 3, 3};
    const QColor own[4] = {Qt::red, Qt::red, Qt::red, QColor(0, 128, 0)};
    for (int i = 1; i <= 4; ++i) {
        QLineSeries* s = form->series(i);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->objectName(), QStringLiteral("Series%1").arg(i));
        EXPECT_EQ(s->chart(), form->chartView(chartOf[i - 1])->chart());
        EXPECT_EQ(s->color(), own[i - 1]);
        EXPECT_TRUE(s->pointLabelsVisible());
    }
}

TEST_F(ChartWindowTest, TheMiddleChartTakesWhatTheOuterThirdsLeave)
{
    form->show();
    // The odd heights make the rounding of client / 3 show. For a client height of 461, the outer
    // charts get 153 each and the middle one gets 461 - 306 = 155.
    for (const QSize size : {QSize(800, 700), QSize(640, 481), QSize(500, 302)}) {
        form->resize(size);
        QApplication::processEvents();
        const int top = form->chartView(1)->y();
        const int client = form->height() - top;
        EXPECT_GT(top, 0);  // below the menu
        EXPECT_EQ(form->chartView(1)->height(), client / 3);
        EXPECT_EQ(form->chartView(3)->height(), client / 3);
        EXPECT_EQ(form->chartView(2)->height(), client - 2 * (client / 3));
        EXPECT_EQ(form->chartView(2)->y(), top + client / 3);
        // The bottom chart reaches the window's last row, so rounding loses no pixels at the
        // bottom.
        EXPECT_EQ(form->chartView(3)->geometry().bottom() + 1, form->height());
        EXPECT_EQ(form->chartView(2)->width(), form->width());
    }
}

TEST_F(ChartWindowTest, TheChartButtonFillsFromTheSamplesAndShowsTheWindowModally)
{
    SetSamples(kRun);
    bool modalWhenShown = false;
    // The single-shot timer fires inside the modal loop that ShowDispensingCharts enters. It
    // records whether the window is the active modal one, then closes it so the call returns.
    QTimer::singleShot(0, form.get(), [&] {
        modalWhenShown = form->isVisible() && QApplication::activeModalWidget() == form.get();
        form->reject();
    });
    // ChartTime must fall between this instant, less 1 ms of slack, and the moment the call
    // returns.
    const QDateTime before = QDateTime::currentDateTime();
    ShowDispensingCharts(form.get(), 2, 2);  // display format 3 / 2
    EXPECT_TRUE(modalWhenShown);
    EXPECT_GE(form->ChartTime, before.addMSecs(-1));
    EXPECT_LE(form->ChartTime, QDateTime::currentDateTime());

    EXPECT_EQ(Points(1), (QList<QPointF>{{0, 750}, {1, 749.5}, {2, 749}}));
    // Under these formats volume is divided by 100, so 1250 becomes 12.5 and 4567 becomes 45.67;
    // likewise mass 936 becomes 9.36.
    EXPECT_EQ(Points(2), (QList<QPointF>{{0, 0}, {1, 12.5}, {2, 45.67}}));
    EXPECT_EQ(Points(4), (QList<QPointF>{{0, 0}, {1, 9.36}, {2, 34.1}}));
    ASSERT_EQ(Points(3).size(), 3);
    EXPECT_EQ(Points(3)[0], QPointF(0, 0));
    // The computed mass adds each volume increment times that sample's density. Here that is 1250
    // × 0.001 × 749.5 = 936.875, then (4567 - 1250) = 3317 × 0.001 × 749.0 = 2484.433, and the sum
    // divided by 100 is about 34.21.
    EXPECT_NEAR(Points(3)[2].y(), (1250 * 0.001 * 749.5 + 3317 * 0.001 * 749.0) / 100, 1e-4);
    // After a fill the first two series turn blue and purple, while the mass pair keeps red and
    // green.
    EXPECT_EQ(form->series(1)->color(), QColor(0, 0, 255));
    EXPECT_EQ(form->series(2)->color(), QColor(128, 0, 128));
    EXPECT_EQ(form->series(3)->color(), QColor(255, 0, 0));
    EXPECT_EQ(form->series(4)->color(), QColor(0, 128, 0));
    // Time and volume start at 0 and show every point; density sits around its values.
    auto* time = qobject_cast<QValueAxis*>(form->chartView(2)->chart()->axes(Qt::Horizontal).value(0));
    auto* volume = qobject_cast<QValueAxis*>(form->chartView(2)->chart()->axes(Qt::Vertical).value(0));
    auto* density = qobject_cast<QValueAxis*>(form->chartView(1)->chart()->axes(Qt::Vertical).value(0));
    EXPECT_EQ(time->min(), 0);
    EXPECT_GE(time->max(), 2);
    EXPECT_EQ(volume->min(), 0);
    EXPECT_GE(volume->max(), 45.67);
    EXPECT_GT(density->min(), 0);
    EXPECT_LE(density->min(), 749);
    EXPECT_GE(density->max(), 750);

    // Filling again keeps the scale.
    const double timeMax = time->max(), volumeMax = volume->max();
    // Refilling twice from the same snapshot must leave the axis ranges alone, so a repeated fill
    // never rescales.
    for (int i = 0; i < 2; ++i) form->FillFromSamples(ChartSamplesSnapshot(), 2, 2);
    EXPECT_EQ(time->max(), timeMax);
    EXPECT_EQ(volume->max(), volumeMax);

    // Filling leaves the samples as they were.
    ASSERT_TRUE(ChartSamplesSnapshot().has_value());
    EXPECT_EQ(ChartSamplesSnapshot()->size(), kRun.size());

    // No list at all: the window opens with empty charts.
    FreeChartSamples();
    QTimer::singleShot(0, form.get(), [&] { form->reject(); });
    // With the list freed, the snapshot holds no value; the window still opens, with all four
    // series empty.
    ShowDispensingCharts(form.get(), 0, 0);
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(Points(i).isEmpty()) << i;
}

TEST_F(ChartWindowTest, TheViewItemShowsAndHidesTheValuesOfAllFourSeries)
{
    auto* n13 = form->findChild<QAction*>("N13");
    // Each trigger flips the checked state and applies it to the point labels of all four series
    // together.
    n13->trigger();
    EXPECT_FALSE(n13->isChecked());
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(form->series(i)->pointLabelsVisible()) << i;
    n13->trigger();
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(form->series(i)->pointLabelsVisible()) << i;
}

TEST_F(ChartWindowTest, PicturesAsBitmapOrMetafileUnderTheFiltersExtension)
{
    form->FillFromSamples(kRun, 2, 2);
    form->show();
    QApplication::processEvents();
    DialogScript script;
    script.install(form->SaveDialog1);

    // A name typed with ".wmf" under the bitmap filter becomes a bitmap.
    script.answers.push_back({dir.filePath("density.wmf"), 1});
    form->findChild<QAction*>("N3")->trigger();
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].title, QStringLiteral("Сохранить график плотности как"));
    EXPECT_EQ(script.shown[0].proposed, DefaultPictureName("Density (", form->ChartTime));
    EXPECT_FALSE(QFile::exists(dir.filePath("density.wmf")));
    QImageReader reader(dir.filePath("density.bmp"));
    EXPECT_EQ(reader.format(), "bmp");
    const QImage bitmap = reader.read();
    ASSERT_FALSE(bitmap.isNull());
    // The bitmap has the chart view's pixel size and a white corner pixel.
    EXPECT_EQ(bitmap.size(), form->chartView(1)->size());
    EXPECT_EQ(bitmap.pixelColor(0, 0), QColor(Qt::white));

    // The proposed name keeps the dots of its date and gets the metafile's extension.
    const QString massName = dir.filePath(DefaultPictureName("Mass (", form->ChartTime));
    // Filter 2 is the metafile. The proposed name ends in the date's dots, which must not be taken
    // for an extension, so .wmf is appended after them.
    script.answers.push_back({massName, 2});
    form->findChild<QAction*>("N5")->trigger();
    QFile metafile(massName + ".wmf");
    ASSERT_TRUE(metafile.open(QIODevice::ReadOnly));
    QString error;
    // The metafile is read back as shapes and texts, so the titles, legend labels and the value
    // written as 34,1 can all be looked up.
    const auto svg = ReadBackWmf(metafile.readAll(), &error);
    ASSERT_TRUE(svg) << error.toStdString();
    const std::vector<QString> texts = svg->texts();
    for (const char* expected : {"Зависимость массы от времени", "Время, с", "Масса, кг",
                                 "Масса, вычисленная программно, кг", "Масса по данным ОУ, кг", "34,1"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), QString::fromUtf8(expected)), texts.end()) << expected;
    // Both curves are there as lines of their colours, left to right through the points.
    for (const char* colour : {"red", "green"}) {
        bool found = false;
        for (const SvgShape& line : svg->of("polyline")) {
            // A curve counts only as a polyline of its stroke colour with exactly one vertex per
            // sample and x rising through all three.
            if (line.stroke != QLatin1String(colour) || line.points.size() != kRun.size()) continue;
            found = line.points[0].x() < line.points[1].x() && line.points[1].x() < line.points[2].x();
            if (found) break;
        }
        EXPECT_TRUE(found) << colour;
    }

    // All three: three dialogs in order, three files; a cancelled dialog writes nothing.
    script.shown.clear();
    // The queue answers the three dialogs of the all-pictures item in order, with alternating
    // filters, giving a.bmp, b.wmf and c.bmp.
    script.answers = {{dir.filePath("a"), 1}, {dir.filePath("b"), 2}, {dir.filePath("c"), 1}};
    form->findChild<QAction*>("nm1")->trigger();
    ASSERT_EQ(script.shown.size(), 3u);
    EXPECT_EQ(script.shown[1].title, QStringLiteral("Сохранить график объема как"));
    EXPECT_EQ(script.shown[2].title, QStringLiteral("Сохранить график массы как"));
    EXPECT_TRUE(script.shown[1].proposed.startsWith("Volume ("));
    for (const char* name : {"a.bmp", "b.wmf", "c.bmp"}) EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name;
    // The queue is empty now, so this dialog is cancelled: it is shown, but neither a file nor a
    // message follows.
    form->findChild<QAction*>("N4")->trigger();
    EXPECT_EQ(script.shown.size(), 4u);
    EXPECT_EQ(prompt.count(ScriptedPrompt::Type::Message), 0);

    // A file that cannot be written: the message, and nothing else.
    script.answers = {{dir.filePath("missing/x"), 1}, {dir.filePath("missing/y"), 2}};
    form->findChild<QAction*>("N3")->trigger();
    form->findChild<QAction*>("N4")->trigger();
    EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::Message),
              (std::vector<QString>{"Не удалось сохранить файл", "Не удалось сохранить файл"}));
    EXPECT_EQ(prompt.calls().back().kind, Prompt::Kind::Plain);
}

TEST_F(ChartWindowTest, ThePictureDialogKeepsTheProposedNameWhenTheFilterChanges)
{
    // The real dialog: the operator picks the metafile filter and saves under the name proposed.
    ChartFileDialog& d = form->SaveDialog1;
    // Sets a title, a proposed name with a fixed date, and the bitmap filter preselected before
    // the real dialog runs.
    d.title = QStringLiteral("Сохранить график массы как");
    d.fileName = dir.filePath(DefaultPictureName("Mass (", QDateTime(QDate(2024, 2, 1), QTime(10, 20, 30))));
    d.filterIndex = 1;
    QString nameAfterFilter;
    // Runs once the real QFileDialog is modal. It finds the combo and the edit by their Qt object
    // names and plays back the signals that a mouse choice emits.
    QTimer::singleShot(0, form.get(), [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(combo && edit);
        // What a choice in the list sends, in the order the list sends it.
        combo->setCurrentIndex(1);
        emit combo->activated(1);
        emit combo->textActivated(combo->itemText(1));
        nameAfterFilter = edit->text();
        QMetaObject::invokeMethod(dialog, "accept");
    });
    ASSERT_TRUE(d.Execute(form.get()));
    // After the filter change the edit still holds the bare proposed name: the date's dots are not
    // cut as an extension, and no .wmf is added yet.
    EXPECT_EQ(nameAfterFilter, "Mass (01.02.2024 10 20 30)");
    EXPECT_EQ(d.fileName, dir.filePath("Mass (01.02.2024 10 20 30)"));
    // The chosen filter reads back counting from 1, so the second entry gives 2.
    EXPECT_EQ(d.filterIndex, 2);
    EXPECT_EQ(PictureFileName(d.fileName, ".wmf"), dir.filePath("Mass (01.02.2024 10 20 30).wmf"));
}

TEST_F(ChartWindowTest, CurvesSavedAndLoadedThroughTheirDialogs)
{
    // Filled under formats 1 and 1. The other window receives no formats, yet it must load exactly
    // these points from the file.
    form->FillFromSamples(kRun, 1, 1);
    DialogScript save, open;
    save.install(form->SaveDialog2);
    const QString path = dir.filePath("run.ini");
    save.answers.push_back({path, 1});
    form->findChild<QAction*>("N15")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !form->filesBusy(); }));  // written off the window thread
    ASSERT_TRUE(QFile::exists(path));

    TForm8 other;
    open.install(other.OpenDialog1);
    open.answers.push_back({path, 1});
    other.findChild<QAction*>("N14")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !other.filesBusy(); }));  // read off the window thread
    // A fresh window loads the file and must show the very points this window holds.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(other.series(i)->points(), Points(i)) << i;
    // Loaded curves are drawn in their series' own colours.
    EXPECT_EQ(other.series(1)->color(), QColor(255, 0, 0));
    EXPECT_EQ(other.series(2)->color(), QColor(255, 0, 0));
    EXPECT_EQ(other.series(4)->color(), QColor(0, 128, 0));

    // Cancelled, unreadable or unwritable: the curves stay.
    const QList<QPointF> before = other.series(2)->points();
    // The queue is empty, so this open is cancelled. The next open chooses a directory, which
    // cannot be read as a file.
    other.findChild<QAction*>("N14")->trigger();
    open.answers.push_back({dir.path(), 1});
    other.findChild<QAction*>("N14")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !other.filesBusy(); }));
    EXPECT_EQ(other.series(2)->points(), before);
    save.answers.push_back({dir.filePath("missing/run.ini"), 1});
    form->findChild<QAction*>("N15")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !form->filesBusy(); }));
    // Only the unreadable directory and the unwritable path raise messages; the cancel raises
    // none.
    EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::Message),
              (std::vector<QString>{"Не удалось открыть файл", "Не удалось сохранить файл"}));
}

namespace {

// The samples of `count` polling cycles at 67 a second through a dispensing.
std::vector<DispensingSample> LongRun(int count)
{
    // Sample i is taken at i/67 s, so 40000 cycles span about 597 s. Volume grows by about 3 per
    // cycle with a wobble of i % 5, and mass grows by 2.
    std::vector<DispensingSample> run;
    for (int i = 0; i < count; ++i) {
        const float t = float(i / 67.0);
        // A density that jitters from cycle to cycle: each pixel column of its chart spans a
        // good part of the height.
        run.push_back({t, float(750.0 + 3.0 * std::sin(i / 500.0) + (i % 7) * 0.5), std::int32_t(i * 3 + (i % 5)),
                       std::int32_t(i * 2)});
    }
    return run;
}

std::vector<QPointF> SeriesPoints(const TForm8& form, int series)
{
    // Copies a series' points into a vector so they can be compared with the curves the window
    // keeps.
    const QList<QPointF> pts = form.series(series)->points();
    return std::vector<QPointF>(pts.begin(), pts.end());
}

// Where the chart of `series` puts each of `points`.
std::vector<QPointF> Positions(const TForm8& form, int series, const std::vector<QPointF>& points)
{
    std::vector<QPointF> at;
    // mapToPosition gives the pixel each value lands on in the chart, which is the mapping the
    // marks must follow.
    for (const QPointF& p : points) at.push_back(form.series(series)->chart()->mapToPosition(p, form.series(series)));
    return at;
}

// The filled shapes of a colour in a metafile: the marks.
size_t FilledShapes(const SvgPicture& svg, const char* colour)
{
    size_t n = 0;
    // Counts the polygons filled in the given colour; in these pictures each drawn mark is one
    // such polygon.
    for (const SvgShape& shape : svg.of("polygon")) n += shape.fill == QLatin1String(colour);
    return n;
}

std::optional<SvgPicture> Metafile(QChartView* view, const QString& path)
{
    // Returns no value when saving or reopening fails; otherwise it returns whatever ReadBackWmf
    // yields for the bytes.
    if (!SaveChartMetafile(view, path)) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return ReadBackWmf(file.readAll());
}

bool Contains(const std::vector<QString>& texts, const char* text)
{
    return std::find(texts.begin(), texts.end(), QString::fromUtf8(text)) != texts.end();
}

}  // namespace

TEST_F(ChartWindowTest, AShortRunShowsEveryPointWithItsMarkAndItsValue)
{
    const std::vector<DispensingSample> run = {{0, 750.0f, 0, 0}, {1, 749.5f, 1250, 936}, {2, 749.0f, 4567, 3410},
                                               {0.5f, 749.75f, 600, 450}};  // taken out of order
    form->show();
    SetSamples(run);
    // The window sorts the samples by time, so the 0.5 s sample becomes the second point of every
    // curve.
    form->FillFromSamples(ChartSamplesSnapshot(), 2, 2);
    QApplication::processEvents();
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const std::vector<QPointF>& curve = form->curves()[size_t(i - 1)].points;
        ASSERT_EQ(curve.size(), run.size());
        EXPECT_EQ(curve[1].x(), 0.5);  // in ascending time
        EXPECT_EQ(SeriesPoints(*form, i), curve);
        // Marks sit exactly where the chart maps each kept point.
        EXPECT_EQ(form->markPositions(i), Positions(*form, i, curve));
        EXPECT_TRUE(form->series(i)->pointLabelsVisible());
    }
    const QString path = dir.filePath("mass.wmf");
    auto picture = Metafile(form->chartView(3), path);
    ASSERT_TRUE(picture);
    // Four samples give four red and four green marks on the mass chart. The texts include 34,1
    // and 4,5, the latter being mass 450 under format 2.
    EXPECT_EQ(FilledShapes(*picture, "red"), run.size());
    EXPECT_EQ(FilledShapes(*picture, "green"), run.size());
    EXPECT_TRUE(Contains(picture->texts(), "34,1"));
    EXPECT_TRUE(Contains(picture->texts(), "4,5"));

    // The values go and come back with the view item; the marks stay.
    auto* n13 = form->findChild<QAction*>("N13");
    n13->trigger();
    QApplication::processEvents();
    for (int i = 1; i <= 4; ++i) {
        EXPECT_FALSE(form->series(i)->pointLabelsVisible()) << i;
        EXPECT_EQ(form->markPositions(i).size(), run.size()) << i;
    }
    // Redrawn with the values off, the marks remain but the value texts are gone.
    picture = Metafile(form->chartView(3), path);
    ASSERT_TRUE(picture);
    EXPECT_EQ(FilledShapes(*picture, "green"), run.size());
    EXPECT_FALSE(Contains(picture->texts(), "34,1"));
    n13->trigger();
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(form->series(i)->pointLabelsVisible()) << i;
}

TEST_F(ChartWindowTest, ALongRunKeepsEveryPointAndDrawsWhatItsPixelColumnsShow)
{
    const std::vector<DispensingSample> run = LongRun(40000);  // ten minutes of polling
    form->show();
    SetSamples(run);
    form->FillFromSamples(ChartSamplesSnapshot(), 2, 2);
    QApplication::processEvents();

    // Every point is kept as the samples give it.
    ChartCurves expected = EmptyChartCurves();
    FillChartCurves(expected, run, 2, 2);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(form->curves()[i].points, expected[i].points) << i;

    // Each line runs from the first point to the last through at most four points a pixel
    // column, left to right; marks and values wait for a zoom.
    auto* n13 = form->findChild<QAction*>("N13");
    ASSERT_TRUE(n13->isChecked());
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const std::vector<QPointF> shown = SeriesPoints(*form, i);
        const std::vector<QPointF>& curve = expected[size_t(i - 1)].points;
        // The plot area's width in pixels is the number of columns. Four points per column, plus
        // the first and last point, bound what the series holds.
        const double columns = form->series(i)->chart()->plotArea().width();
        EXPECT_GT(columns, 100);
        EXPECT_LE(shown.size(), size_t(4 * std::ceil(columns) + 2));
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), curve.front());
        EXPECT_EQ(shown.back(), curve.back());
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
        // With this many points, marks are left out and labels hidden even though the values item
        // is checked.
        EXPECT_TRUE(form->markPositions(i).empty());
        EXPECT_FALSE(form->series(i)->pointLabelsVisible());
    }

    // The pictures of the density and the volume are the ones their every point would draw: the
    // same pixels are painted, give or take the shades of antialiased edges.
    for (int series : {1, 2}) {
        SCOPED_TRACE(series);
        QChartView* view = form->chartView(series);  // Series1 and Series2 have a chart each
        // Renders the view into a white image, so that pictures of the thinned line, the full line
        // and no line can be compared pixel by pixel.
        const auto picture = [view] {
            QImage image(view->size(), QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            view->render(&p);
            return image;
        };
        const QImage drawn = picture();
        const QList<QPointF> shown = form->series(series)->points();
        const std::vector<QPointF>& all = expected[size_t(series - 1)].points;
        // The full curve is swapped in only for this picture, and the thinned points are put back
        // afterwards.
        form->series(series)->replace(QList<QPointF>(all.begin(), all.end()));
        const QImage full = picture();
        form->series(series)->setVisible(false);
        const QImage none = picture();
        form->series(series)->setVisible(true);
        form->series(series)->replace(shown);
        // A pixel counts as painted by the series where it differs from the picture drawn without
        // it; positions outside the image count as unpainted.
        const auto paintedAt = [&none](const QImage& image, int x, int y) {
            return x >= 0 && y >= 0 && x < image.width() && y < image.height() && image.pixel(x, y) != none.pixel(x, y);
        };
        // Pixels one picture paints with nothing painted at or next to them in the other.
        const auto strays = [&](const QImage& a, const QImage& b) {
            int n = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x) {
                    if (!paintedAt(a, x, y)) continue;
                    bool near = false;
                    for (int dy = -1; dy <= 1 && !near; ++dy)
                        for (int dx = -1; dx <= 1 && !near; ++dx) near = paintedAt(b, x + dx, y + dy);
                    // A painted pixel is accepted when the other picture has a painted pixel
                    // within one step of it, which absorbs the small shifts of antialiased edges.
                    n += !near;
                }
            return n;
        };
        int painted = 0;
        for (int y = 0; y < full.height(); ++y)
            for (int x = 0; x < full.width(); ++x) painted += paintedAt(full, x, y);
        // Requiring more than 500 painted pixels makes sure the comparison is not between two
        // blank pictures.
        EXPECT_GT(painted, 500);
        EXPECT_EQ(strays(drawn, full), 0);
        EXPECT_EQ(strays(full, drawn), 0);
    }

    // Zoomed to one second: every point of it, with marks and values; the view item switches
    // the values; back out, the columns again.
    QChart* chart = form->chartView(2)->chart();
    // The span from 100 s to 101 s is mapped to pixels and zoomed into over the full plot height.
    const QPointF from = chart->mapToPosition(QPointF(100, 0), form->series(2));
    const QPointF to = chart->mapToPosition(QPointF(101, 0), form->series(2));
    chart->zoomIn(QRectF(from.x(), chart->plotArea().top(), to.x() - from.x(), chart->plotArea().height()));
    QApplication::processEvents();
    const auto* time = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).value(0));
    std::vector<QPointF> inSecond;
    const std::vector<QPointF>& curve = expected[kVolumeCurve].points;
    for (size_t k = 0; k < curve.size(); ++k)
        if (curve[k].x() >= time->min() && curve[k].x() <= time->max()) inSecond.push_back(curve[k]);
    ASSERT_GT(inSecond.size(), 50u);
    const std::vector<QPointF> zoomed = SeriesPoints(*form, 2);
    ASSERT_EQ(zoomed.size(), inSecond.size() + 2);  // and a neighbour on each side
    // The extra neighbour beyond each end lets the line run to the edges of the zoomed plot.
    EXPECT_TRUE(std::equal(inSecond.begin(), inSecond.end(), zoomed.begin() + 1));
    EXPECT_EQ(form->markPositions(2), Positions(*form, 2, inSecond));
    EXPECT_TRUE(form->series(2)->pointLabelsVisible());
    EXPECT_FALSE(form->series(1)->pointLabelsVisible());  // the density chart was not zoomed
    n13->trigger();
    EXPECT_FALSE(form->series(2)->pointLabelsVisible());
    EXPECT_EQ(form->markPositions(2).size(), inSecond.size());
    n13->trigger();
    EXPECT_TRUE(form->series(2)->pointLabelsVisible());
    // Resetting the zoom brings back the column thinning, so the marks disappear again while the
    // last point is still shown.
    chart->zoomReset();
    QApplication::processEvents();
    EXPECT_TRUE(form->markPositions(2).empty());
    EXPECT_EQ(SeriesPoints(*form, 2).back(), curve.back());

    // Saved, the file holds every point; opened, the charts hold them again.
    const QString path = dir.filePath("long.ini");
    DialogScript save, open;
    save.install(form->SaveDialog2);
    save.answers.push_back({path, 1});
    form->findChild<QAction*>("N15")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !form->filesBusy(); }));
    ChartCurves saved = EmptyChartCurves();
    // Loaded directly, the file must hold all 40000 points of each curve, compared as the text
    // that FloatToText gives.
    ASSERT_TRUE(LoadChartData(path, saved));
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(saved[i].points.size(), run.size()) << i;
        for (size_t k = 0; k < run.size(); ++k) {
            ASSERT_EQ(FloatToText(saved[i].points[k].x()), FloatToText(expected[i].points[k].x())) << i << " " << k;
            ASSERT_EQ(FloatToText(saved[i].points[k].y()), FloatToText(expected[i].points[k].y())) << i << " " << k;
        }
    }
    TForm8 other;
    other.resize(800, 700);
    open.install(other.OpenDialog1);
    open.answers.push_back({path, 1});
    other.findChild<QAction*>("N14")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !other.filesBusy(); }));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(other.curves()[i].points, saved[i].points) << i;
    // The loaded window thins too: at most four points per column of its 800-pixel width, plus
    // two.
    EXPECT_LE(other.series(2)->points().size(), 4 * 800 + 2);
}

TEST_F(ChartWindowTest, OpeningAFileLeavesTheWindowFreeAndTheLastChoiceWins)
{
    const QString longFile = dir.filePath("long.ini"), shortFile = dir.filePath("short.ini");
    ChartCurves curves = EmptyChartCurves();
    // Writes a long file of 30000 samples and a short one of kRun's three. `curves` keeps kRun's
    // values afterwards and is reused below.
    FillChartCurves(curves, LongRun(30000), 0, 0);
    ASSERT_TRUE(SaveChartData(longFile, curves));
    FillChartCurves(curves, kRun, 0, 0);
    ASSERT_TRUE(SaveChartData(shortFile, curves));
    DialogScript open;
    open.install(form->OpenDialog1);
    form->show();
    form->FillFromSamples(kRun, 2, 2);
    const std::vector<QPointF> filled = form->curves()[kVolumeCurve].points;
    auto* n14 = form->findChild<QAction*>("N14");

    // "Открыть" returns before the file is read: the window goes on meanwhile.
    open.answers.push_back({longFile, 1});
    n14->trigger();
    // Right after the trigger the read is still running: the curves are unchanged and the cursor
    // is busy.
    EXPECT_TRUE(form->filesBusy());
    EXPECT_EQ(form->curves()[kVolumeCurve].points, filled);
    EXPECT_EQ(form->cursor().shape(), Qt::BusyCursor);
    ASSERT_TRUE(WaitUntil([&] { return !form->filesBusy(); }));
    EXPECT_EQ(form->curves()[kVolumeCurve].points.size(), 30000u);
    EXPECT_NE(form->cursor().shape(), Qt::BusyCursor);

    // A second "Открыть" while the first reads: the second file is shown.
    open.answers.push_back({longFile, 1});
    open.answers.push_back({shortFile, 1});
    // Two opens are made back to back, and only the result of the later one is shown.
    n14->trigger();
    n14->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !form->filesBusy(); }));
    // `curves` was last filled from kRun, so this is the short file's volume curve.
    EXPECT_EQ(form->curves()[kVolumeCurve].points, curves[kVolumeCurve].points);

    // Closed, or filled from the samples, while a file reads: the file is not shown.
    open.answers.push_back({longFile, 1});
    n14->trigger();
    // Closing the window during the read discards its result, so the curves stay as the short file
    // left them.
    form->reject();
    ASSERT_TRUE(WaitUntil([&] { return !form->filesBusy(); }));
    EXPECT_EQ(form->curves()[kVolumeCurve].points, curves[kVolumeCurve].points);
    open.answers.push_back({longFile, 1});
    n14->trigger();
    // A fill from samples made during a read also takes precedence over the read.
    form->FillFromSamples(kRun, 2, 2);
    ASSERT_TRUE(WaitUntil([&] { return !form->filesBusy(); }));
    EXPECT_EQ(form->curves()[kVolumeCurve].points, filled);

    // Gone while a file reads: nothing is left to hand it to.
    open.answers.push_back({longFile, 1});
    n14->trigger();
    // Destroying the window mid-read must neither deliver the result nor raise a message.
    form.reset();
    QApplication::processEvents();
    EXPECT_EQ(prompt.count(ScriptedPrompt::Type::Message), 0);
}

TEST_F(ChartWindowTest, SwitchingTheValuesRepaintsWhereTheyAreWritten)
{
    // A level curve: its values are written above its line, outside the part of the chart that
    // the line itself covers.
    const std::vector<DispensingSample> level = {{0, 750.0f, 1200, 900}, {1, 750.0f, 1200, 900}, {2, 750.0f, 1200, 900}};
    form->show();
    form->FillFromSamples(level, 0, 0);
    QChartView* volume = form->chartView(2);
    // Grabs the screen pixels under the volume chart, to catch any area left unrepainted.
    const auto onScreen = [&] {
        QApplication::processEvents();
        const QPoint at = volume->mapTo(form.get(), QPoint(0, 0));
        return form->screen()
            ->grabWindow(form->winId(), at.x(), at.y(), volume->width(), volume->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // Renders the view off screen, which is what the screen should show once all repaints are
    // done.
    const auto rendered = [&] { return volume->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    // WaitUntil polls until the screen and the off-screen picture agree, since repaints arrive
    // through the event loop.
    const auto screenShowsTheChart = [&] { return WaitUntil([&] { return onScreen() == rendered(); }); };
    ASSERT_TRUE(screenShowsTheChart());
    const QImage withValues = rendered();
    form->findChild<QAction*>("N13")->trigger();
    // Turning the values off changes the picture, and the screen must follow, including above the
    // line where the values were written.
    EXPECT_NE(rendered(), withValues);
    EXPECT_TRUE(screenShowsTheChart());  // nothing of the values is left on the screen
    form->findChild<QAction*>("N13")->trigger();
    EXPECT_EQ(rendered(), withValues);
    EXPECT_TRUE(screenShowsTheChart());  // and they are all back
}

TEST(ChartWindowInMainWindow, MadeWithTheOtherWindowsAndTheSamplesFreedOnClose)
{
    ScriptedPrompt prompt;
    ScopedPrompts scoped(prompt);
    TForm1 main;
    // Makes the secondary windows, and the chart window becomes a child of the main window.
    main.CreateSecondaryWindows();
    ASSERT_NE(main.windows.form8, nullptr);
    EXPECT_EQ(main.windows.form8->parent(), &main);
    main.CreateSecondaryWindows();  // once only
    EXPECT_EQ(main.findChildren<TForm8*>().size(), 1);
    SetSamples(kRun);
    // The close step frees the global samples, so no list is left.
    main.closeSteps.freeChartSamples();
    EXPECT_FALSE(ChartSamplesSnapshot().has_value());
}

// The window is filled before it shows: each value axis still leaves room for its title and
// its widest label (the density's "1000,0" was cut to "1..." after a first fill around 600).
TEST_F(ChartWindowTest, EachValueAxisLeavesRoomForItsLabels)
{
    std::vector<DispensingSample> run;
    // Gives 18 samples at density 600 and then 8 at 1000, so the widest density label comes from
    // the later, higher values.
    for (int i = 0; i < 26; ++i)
        run.push_back({float(i), i < 18 ? 600.0f : 1000.0f, i * 1250, i * 900});
    form->FillFromSamples(run, 0, 0);
    form->resize(1000, 900);
    form->show();
    QApplication::processEvents();
    for (int c = 1; c <= 3; ++c) {
        QChart* chart = form->chartView(c)->chart();
        auto* axis = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
        ASSERT_NE(axis, nullptr);
        // The widest label is taken to be the axis maximum, written in the chart's locale with one
        // decimal.
        const QString widest = chart->locale().toString(axis->max(), 'f', 1);
        // The room needed left of the plot is that label's advance plus one line height of the
        // title's font.
        const int room = QFontMetrics(axis->labelsFont()).horizontalAdvance(widest) +
                         QFontMetrics(axis->titleFont()).height();
        EXPECT_GE(chart->plotArea().left(), room) << "chart " << c << ", label " << qPrintable(widest);
    }
}
