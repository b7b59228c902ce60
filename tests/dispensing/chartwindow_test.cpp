#include <gtest/gtest.h>

#include <deque>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QValueAxis>

#include "dispensing/chartsamples.h"
#include "dispensing/chartwindow.h"
#include "dispensing/dispensingvalues.h"
#include "platform/codepage.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"
#include "support/window_setup.h"
#include "support/wmf_readback.h"
#include "workbench/mainwindow.h"

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

QStringList MenuTexts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (QAction* a : actions) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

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

const std::vector<DispensingSample> kRun = {{0, 750.0f, 0, 0}, {1, 749.5f, 1250, 936}, {2, 749.0f, 4567, 3410}};

// The picture dialog as an operator answers it: each showing is recorded and answered from a
// queue (an empty queue cancels).
struct DialogScript {
    struct Answer { QString fileName; int filterIndex; };
    struct Shown { QString title, proposed; };
    std::deque<Answer> answers;
    std::vector<Shown> shown;

    void install(ChartFileDialog& dialog)
    {
        dialog.execute = [this](QWidget*, ChartFileDialog& d) {
            shown.push_back({d.title, d.fileName});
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
    void SetUp() override
    {
        SetPrompts(&prompt);
        form = std::make_unique<TForm8>();
        form->resize(800, 700);
    }
    void TearDown() override
    {
        form.reset();
        SetPrompts(nullptr);
        FreeChartSamples();
    }

    QList<QPointF> Points(int series) const { return form->series(series)->points(); }

    ScriptedPrompt prompt;
    std::unique_ptr<TForm8> form;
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
    QStringList legend;
    for (QLegendMarker* m : form->chartView(3)->chart()->legend()->markers())
        if (m->isVisible()) legend << m->label();
    EXPECT_EQ(legend, (QStringList{"Масса, вычисленная программно, кг", "Масса по данным ОУ, кг"}));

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
        EXPECT_EQ(form->chartView(3)->geometry().bottom() + 1, form->height());
        EXPECT_EQ(form->chartView(2)->width(), form->width());
    }
}

TEST_F(ChartWindowTest, TheChartButtonFillsFromTheSamplesAndShowsTheWindowModally)
{
    SetSamples(kRun);
    bool modalWhenShown = false;
    QTimer::singleShot(0, form.get(), [&] {
        modalWhenShown = form->isVisible() && QApplication::activeModalWidget() == form.get();
        form->reject();
    });
    const QDateTime before = QDateTime::currentDateTime();
    ShowDispensingCharts(form.get(), 2, 2);  // display format 3 / 2
    EXPECT_TRUE(modalWhenShown);
    EXPECT_GE(form->ChartTime, before.addMSecs(-1));
    EXPECT_LE(form->ChartTime, QDateTime::currentDateTime());

    EXPECT_EQ(Points(1), (QList<QPointF>{{0, 750}, {1, 749.5}, {2, 749}}));
    EXPECT_EQ(Points(2), (QList<QPointF>{{0, 0}, {1, 12.5}, {2, 45.67}}));
    EXPECT_EQ(Points(4), (QList<QPointF>{{0, 0}, {1, 9.36}, {2, 34.1}}));
    ASSERT_EQ(Points(3).size(), 3);
    EXPECT_EQ(Points(3)[0], QPointF(0, 0));
    EXPECT_NEAR(Points(3)[2].y(), (1250 * 0.001 * 749.5 + 3317 * 0.001 * 749.0) / 100, 1e-4);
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
    for (int i = 0; i < 2; ++i) form->FillFromSamples(ChartSamplesSnapshot(), 2, 2);
    EXPECT_EQ(time->max(), timeMax);
    EXPECT_EQ(volume->max(), volumeMax);

    // Filling leaves the samples as they were.
    ASSERT_TRUE(ChartSamplesSnapshot().has_value());
    EXPECT_EQ(ChartSamplesSnapshot()->size(), kRun.size());

    // No list at all: the window opens with empty charts.
    FreeChartSamples();
    QTimer::singleShot(0, form.get(), [&] { form->reject(); });
    ShowDispensingCharts(form.get(), 0, 0);
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(Points(i).isEmpty()) << i;
}

TEST_F(ChartWindowTest, TheViewItemShowsAndHidesTheValuesOfAllFourSeries)
{
    auto* n13 = form->findChild<QAction*>("N13");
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
    EXPECT_EQ(bitmap.size(), form->chartView(1)->size());
    EXPECT_EQ(bitmap.pixelColor(0, 0), QColor(Qt::white));

    // The proposed name keeps the dots of its date and gets the metafile's extension.
    const QString massName = dir.filePath(DefaultPictureName("Mass (", form->ChartTime));
    script.answers.push_back({massName, 2});
    form->findChild<QAction*>("N5")->trigger();
    QFile metafile(massName + ".wmf");
    ASSERT_TRUE(metafile.open(QIODevice::ReadOnly));
    QString error;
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
            if (line.stroke != QLatin1String(colour) || line.points.size() != kRun.size()) continue;
            found = line.points[0].x() < line.points[1].x() && line.points[1].x() < line.points[2].x();
            if (found) break;
        }
        EXPECT_TRUE(found) << colour;
    }

    // All three: three dialogs in order, three files; a cancelled dialog writes nothing.
    script.shown.clear();
    script.answers = {{dir.filePath("a"), 1}, {dir.filePath("b"), 2}, {dir.filePath("c"), 1}};
    form->findChild<QAction*>("nm1")->trigger();
    ASSERT_EQ(script.shown.size(), 3u);
    EXPECT_EQ(script.shown[1].title, QStringLiteral("Сохранить график объема как"));
    EXPECT_EQ(script.shown[2].title, QStringLiteral("Сохранить график массы как"));
    EXPECT_TRUE(script.shown[1].proposed.startsWith("Volume ("));
    for (const char* name : {"a.bmp", "b.wmf", "c.bmp"}) EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name;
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
    d.title = QStringLiteral("Сохранить график массы как");
    d.fileName = dir.filePath(DefaultPictureName("Mass (", QDateTime(QDate(2024, 2, 1), QTime(10, 20, 30))));
    d.filterIndex = 1;
    QString nameAfterFilter;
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
    EXPECT_EQ(nameAfterFilter, "Mass (01.02.2024 10 20 30)");
    EXPECT_EQ(d.fileName, dir.filePath("Mass (01.02.2024 10 20 30)"));
    EXPECT_EQ(d.filterIndex, 2);
    EXPECT_EQ(PictureFileName(d.fileName, ".wmf"), dir.filePath("Mass (01.02.2024 10 20 30).wmf"));
}

TEST_F(ChartWindowTest, CurvesSavedAndLoadedThroughTheirDialogs)
{
    form->FillFromSamples(kRun, 1, 1);
    DialogScript save, open;
    save.install(form->SaveDialog2);
    const QString path = dir.filePath("run.ini");
    save.answers.push_back({path, 1});
    form->findChild<QAction*>("N15")->trigger();
    ASSERT_TRUE(QFile::exists(path));

    TForm8 other;
    open.install(other.OpenDialog1);
    open.answers.push_back({path, 1});
    other.findChild<QAction*>("N14")->trigger();
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(other.series(i)->points(), Points(i)) << i;
    // Loaded curves are drawn in their series' own colours.
    EXPECT_EQ(other.series(1)->color(), QColor(255, 0, 0));
    EXPECT_EQ(other.series(2)->color(), QColor(255, 0, 0));
    EXPECT_EQ(other.series(4)->color(), QColor(0, 128, 0));

    // Cancelled, unreadable or unwritable: the curves stay.
    const QList<QPointF> before = other.series(2)->points();
    other.findChild<QAction*>("N14")->trigger();
    open.answers.push_back({dir.path(), 1});
    other.findChild<QAction*>("N14")->trigger();
    EXPECT_EQ(other.series(2)->points(), before);
    save.answers.push_back({dir.filePath("missing/run.ini"), 1});
    form->findChild<QAction*>("N15")->trigger();
    EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::Message),
              (std::vector<QString>{"Не удалось открыть файл", "Не удалось сохранить файл"}));
}

TEST(ChartWindowInMainWindow, MadeWithTheOtherWindowsAndTheSamplesFreedOnClose)
{
    ScriptedPrompt prompt;
    ScopedPrompts scoped(prompt);
    TForm1 main;
    main.CreateSecondaryWindows();
    ASSERT_NE(main.windows.form8, nullptr);
    EXPECT_EQ(main.windows.form8->parent(), &main);
    main.CreateSecondaryWindows();  // once only
    EXPECT_EQ(main.findChildren<TForm8*>().size(), 1);
    SetSamples(kRun);
    main.closeSteps.freeChartSamples();
    EXPECT_FALSE(ChartSamplesSnapshot().has_value());
}
