#include "dispensing/chartwindow.h"

#include <QBrush>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileDialog>
#include <QGraphicsItem>
#include <QGraphicsLayout>
#include <QImage>
#include <QLineEdit>
#include <QLineSeries>
#include <QLocale>
#include <QPainter>
#include <QSaveFile>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/prompt.h"
#include "platform/russianfiledialog.h"
#include "platform/safeapplication.h"
#include "platform/wmfwriter.h"
#include "ui_chartwindow.h"

namespace {

const QString kSaveFailed = QStringLiteral("Не удалось сохранить файл");
const QString kOpenFailed = QStringLiteral("Не удалось открыть файл");

struct ChartLook {
    const char* title;
    const char* valueAxis;
};
const ChartLook kCharts[3] = {
    {"Зависимость плотности от времени", "Плотность, кг/м^3"},
    {"Зависимость объема от времени", "Объем, л"},
    {"Зависимость массы от времени", "Масса, кг"},
};
// Which chart shows each curve.
constexpr int kChartOfCurve[4] = {0, 1, 2, 2};
const char* const kCurveNames[4] = {"", "", "Масса, вычисленная программно, кг", "Масса по данным ОУ, кг"};

// Qt's own save dialog takes whatever follows the last "." of the typed name for an extension
// and replaces it when another filter is chosen, so the proposed "Density (01.02.2024 10 20 30)"
// would become "Density (01.02.wmf". The name stays as typed; the filter decides the extension
// when the picture is saved.
void KeepNameAcrossFilters(QFileDialog& dialog)
{
    auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!combo || !edit) return;  // a dialog of the desktop's own keeps the name anyway
    auto typed = std::make_shared<QString>();
    // The combo reports the new index before the dialog rewrites the name, and the dialog
    // reports the filter after it.
    QObject::connect(combo, &QComboBox::currentIndexChanged, &dialog, [edit, typed] { *typed = edit->text(); });
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [edit, typed] { edit->setText(*typed); });
}

bool RunFileDialog(QWidget* parent, ChartFileDialog& d)
{
    QFileDialog dialog(parent, d.title);
    MakeFileDialogRussian(dialog);
    dialog.setNameFilters(d.filters);
    if (d.filterIndex >= 1 && d.filterIndex <= d.filters.size()) dialog.selectNameFilter(d.filters[d.filterIndex - 1]);
    switch (d.kind) {
    case ChartFileDialog::Kind::SavePicture:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        break;
    case ChartFileDialog::Kind::SaveData:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        break;
    case ChartFileDialog::Kind::OpenData:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    }
    if (!d.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(d.defaultSuffix);
    if (!d.fileName.isEmpty()) dialog.selectFile(d.fileName);
    KeepNameAcrossFilters(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    d.fileName = dialog.selectedFiles().first();
    d.filterIndex = int(d.filters.indexOf(dialog.selectedNameFilter())) + 1;
    return true;
}

// Numbers in the charts with the decimal comma and no group separators.
QLocale ChartLocale()
{
    QLocale locale(QLocale::Russian, QLocale::Russia);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

bool WriteFileAtomically(const QString& path, const std::function<bool(QIODevice&)>& write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!write(file)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// The pixel columns of a chart's plot area, or of the whole chart before its first layout.
int PlotColumns(QChartView* view)
{
    const double width = view->chart()->plotArea().width();
    return std::max(1, width >= 1 ? int(std::ceil(width)) : view->width());
}

}  // namespace

// The diamond marks of a chart's curves, drawn over its plot area for each curve whose line
// holds its points one by one (an item of the chart's own: the scatter series of the chart
// component grows the cost of a mark with the number of marks).
class ChartMarks : public QGraphicsItem {
public:
    explicit ChartMarks(QChart* chart) : QGraphicsItem(chart), chart_(chart)
    {
        setZValue(kAboveCurves);
        setAcceptedMouseButtons(Qt::NoButton);  // the zoom by dragging stays the view's
    }

    void addCurve(QLineSeries* series, const CurveView* view) { curves_.push_back({series, view}); }

    // After a change of the curves, the zoom or the plot area.
    void refresh()
    {
        const QRectF bounds = chart_->plotArea().adjusted(-kHalf - 1, -kHalf - 1, kHalf + 1, kHalf + 1);
        if (bounds != bounds_) {
            prepareGeometryChange();
            bounds_ = bounds;
        }
        update();
    }

    // Where the marks of `series` are drawn: each of its points inside the plot area.
    std::vector<QPointF> positions(const QLineSeries* series) const
    {
        std::vector<QPointF> at;
        for (const Curve& c : curves_) {
            if (c.series != series || !c.view->everyPoint || !c.series->isVisible()) continue;
            const QRectF plot = chart_->plotArea();
            for (const QPointF& p : c.view->points) {
                const QPointF pos = chart_->mapToPosition(p, c.series);
                if (plot.contains(pos)) at.push_back(pos);
            }
        }
        return at;
    }

    QRectF boundingRect() const override { return bounds_; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        painter->setClipRect(chart_->plotArea());
        for (const Curve& c : curves_) {
            const QColor colour = c.series->color();
            painter->setPen(QPen(colour, 1));
            painter->setBrush(colour);
            for (const QPointF& p : positions(c.series)) {
                const QPointF diamond[4] = {p + QPointF(0, -kHalf), p + QPointF(kHalf, 0), p + QPointF(0, kHalf),
                                            p + QPointF(-kHalf, 0)};
                painter->drawPolygon(diamond, 4);
            }
        }
    }

private:
    static constexpr double kAboveCurves = 4.5;  // the chart draws its curves at 4, its legend at 5
    static constexpr double kHalf = 3.5;         // a diamond 7 pixels across
    struct Curve {
        QLineSeries* series;
        const CurveView* view;
    };
    QChart* chart_;
    std::vector<Curve> curves_;
    QRectF bounds_;
};

TForm8::TForm8(QWidget* parent)
    : QDialog(parent), ui(new Ui_TForm8), curves_(std::make_shared<const ChartCurves>(EmptyChartCurves()))
{
    ui->setupUi(this);

    for (int c = 0; c < 3; ++c) {
        QChartView* view = chartView(c + 1);
        auto* chart = new QChart;
        chart->setTitle(QString::fromUtf8(kCharts[c].title));
        chart->setLocalizeNumbers(true);
        chart->setLocale(ChartLocale());
        chart->setAnimationOptions(QChart::NoAnimation);
        // Room for the curves: thin margins, square corners, and no minimum size of the chart's
        // own, so that the window divides its height as it likes.
        chart->setMargins(QMargins(4, 2, 4, 2));
        chart->layout()->setContentsMargins(0, 0, 0, 0);
        chart->setBackgroundRoundness(0);
        chart->setMinimumSize(1, 1);
        auto* x = new QValueAxis;
        x->setTitleText(QStringLiteral("Время, с"));
        auto* y = new QValueAxis;
        y->setTitleText(QString::fromUtf8(kCharts[c].valueAxis));
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        if (c == 2) {
            chart->setBackgroundBrush(QColor(192, 192, 192));
            chart->legend()->setAlignment(Qt::AlignBottom);
        } else {
            chart->legend()->hide();
        }
        view->setChart(chart);
        view->setFrameShape(QFrame::NoFrame);
        view->setRenderHint(QPainter::Antialiasing);
        view->setRubberBand(QChartView::RectangleRubberBand);
    }
    for (int i = 0; i < 4; ++i) {
        QChart* chart = chartView(kChartOfCurve[i] + 1)->chart();
        auto* line = new QLineSeries;
        line->setObjectName(QStringLiteral("Series%1").arg(i + 1));
        line->setName(QString::fromUtf8(kCurveNames[i]));
        line->setPointLabelsFormat(QStringLiteral("@yPoint"));
        line->setPointLabelsVisible(true);
        chart->addSeries(line);
        for (QAbstractAxis* axis : chart->axes()) line->attachAxis(axis);
        lines_[i] = line;
    }
    for (int c = 0; c < 3; ++c) {
        QChart* chart = chartView(c + 1)->chart();
        marks_[c] = new ChartMarks(chart);
        for (int i = 0; i < 4; ++i)
            if (kChartOfCurve[i] == c) marks_[c]->addCurve(lines_[i], &views_[i]);
        // What the lines are drawn through follows the zoom and the width of the plot area.
        connect(timeAxis(c), &QValueAxis::rangeChanged, this, [this, c] { scheduleRefresh(c); });
        connect(chart, &QChart::plotAreaChanged, this, [this, c] { scheduleRefresh(c); });
    }
    files_ = std::make_unique<ChartFileJobs>([this] { showFilesBusy(); });
    showCurves(curves_, ExtentsOf(*curves_));

    SaveDialog1.kind = ChartFileDialog::Kind::SavePicture;
    SaveDialog1.filters = {QStringLiteral("Bitmaps (*.bmp)"), QStringLiteral("Metafiles (*.wmf)")};
    SaveDialog2.kind = ChartFileDialog::Kind::SaveData;
    SaveDialog2.filters = {QStringLiteral("Ini-файлы (*.ini)")};
    SaveDialog2.defaultSuffix = QStringLiteral("ini");
    OpenDialog1.kind = ChartFileDialog::Kind::OpenData;
    OpenDialog1.filters = {QStringLiteral("ini-файлы (*.ini)"), QStringLiteral("Все файлы (*)")};
    for (ChartFileDialog* d : {&SaveDialog1, &SaveDialog2, &OpenDialog1}) d->execute = RunFileDialog;

    connect(ui->N3, &QAction::triggered, this, Handler([this] { N3Click(); }));
    connect(ui->N4, &QAction::triggered, this, Handler([this] { N4Click(); }));
    connect(ui->N5, &QAction::triggered, this, Handler([this] { N5Click(); }));
    connect(ui->nm1, &QAction::triggered, this, Handler([this] { nm1Click(); }));
    connect(ui->N13, &QAction::toggled, this, Handler([this] { N13Click(); }));
    connect(ui->N14, &QAction::triggered, this, Handler([this] { N14Click(); }));
    connect(ui->N15, &QAction::triggered, this, Handler([this] { N15Click(); }));
    FormResize();
}

TForm8::~TForm8()
{
    files_.reset();  // a save under way is finished first
    delete ui;
}

QChartView* TForm8::chartView(int number) const
{
    switch (number) {
    case 1: return ui->Chart1;
    case 2: return ui->Chart2;
    case 3: return ui->Chart3;
    default: return nullptr;
    }
}

QLineSeries* TForm8::series(int number) const { return number >= 1 && number <= 4 ? lines_[number - 1] : nullptr; }

QValueAxis* TForm8::timeAxis(int chart) const
{
    return qobject_cast<QValueAxis*>(chartView(chart + 1)->chart()->axes(Qt::Horizontal).value(0));
}

std::vector<QPointF> TForm8::markPositions(int number) const
{
    if (number < 1 || number > 4) return {};
    return marks_[kChartOfCurve[number - 1]]->positions(lines_[number - 1]);
}

void TForm8::setCurves(ChartCurves curves)
{
    files_->dropLoads();  // what the operator did last is shown
    const CurveExtents extents = ExtentsOf(curves);
    showCurves(std::make_shared<const ChartCurves>(std::move(curves)), extents);
}

void TForm8::FillFromSamples(const std::optional<std::vector<DispensingSample>>& samples, int formatIndex,
                             int formatDecimals)
{
    ChartCurves curves = EmptyChartCurves();
    FillChartCurves(curves, samples, formatIndex, formatDecimals);
    setCurves(std::move(curves));
}

bool TForm8::filesBusy() const { return files_->pending() > 0; }

void TForm8::showFilesBusy()
{
    if (filesBusy())
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TForm8::showCurves(std::shared_ptr<const ChartCurves> curves, const CurveExtents& extents)
{
    curves_ = std::move(curves);
    extents_ = extents;
    // The lines are drawn anew once the axes are set: a line left in place would be laid out
    // again at every step of the axes.
    for (QLineSeries* line : lines_) line->clear();
    for (int i = 0; i < 4; ++i) {
        const QColor colour = (*curves_)[size_t(i)].color;
        lines_[i]->setColor(colour);
        lines_[i]->setPointLabelsColor(colour);
    }
    fitAxes();
    for (int c = 0; c < 3; ++c) refreshChart(c);
}

void TForm8::scheduleRefresh(int chart)
{
    // A zoom or a resize moves the axes and the plot area in several steps: one refresh after
    // them all.
    if (refreshPending_[chart]) return;
    refreshPending_[chart] = true;
    QMetaObject::invokeMethod(
        this, [this, chart] { if (refreshPending_[chart]) refreshChart(chart); }, Qt::QueuedConnection);
}

void TForm8::refreshChart(int chart)
{
    refreshPending_[chart] = false;
    const QValueAxis* time = timeAxis(chart);
    const int columns = PlotColumns(chartView(chart + 1));
    const bool values = ui->N13->isChecked();
    for (int i = 0; i < 4; ++i) {
        if (kChartOfCurve[i] != chart) continue;
        views_[i] = ViewOfCurve((*curves_)[size_t(i)].points, time->min(), time->max(), columns);
        lines_[i]->replace(QList<QPointF>(views_[i].points.begin(), views_[i].points.end()));
        lines_[i]->setPointLabelsVisible(values && views_[i].everyPoint);
    }
    marks_[chart]->refresh();
    chartView(chart + 1)->chart()->update();  // values that come or go beside the lines
}

void TForm8::fitAxes()
{
    // Time from 0; volume and mass from 0; density where its values are.
    for (int c = 0; c < 3; ++c) {
        QChart* chart = chartView(c + 1)->chart();
        chart->zoomReset();
        double maxX = 0, minY = std::numeric_limits<double>::max(), maxY = std::numeric_limits<double>::lowest();
        bool any = false;
        for (int i = 0; i < 4; ++i) {
            const CurveExtent& e = extents_[size_t(i)];
            if (kChartOfCurve[i] != c || !e.any) continue;
            any = true;
            maxX = std::max(maxX, e.lastX);
            minY = std::min(minY, e.minY);
            maxY = std::max(maxY, e.maxY);
        }
        if (!any) minY = maxY = 0;
        if (c != 0) minY = 0;
        if (maxY <= minY) {
            const double margin = std::max(1.0, std::abs(minY) * 0.01);
            maxY = minY + margin;
            if (c == 0) minY -= margin;
        }
        if (maxX <= 0) maxX = 1;
        auto* x = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).value(0));
        auto* y = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
        // The nice numbers change the tick count; starting from the same count keeps a
        // refill of the same curves on the same scale.
        x->setTickCount(5);
        y->setTickCount(5);
        x->setRange(0, maxX);
        y->setRange(minY, maxY);
        x->applyNiceNumbers();
        y->applyNiceNumbers();
        if (x->min() < 0) x->setMin(0);
        if (c != 0 && y->min() < 0) y->setMin(0);
        // The chart measures an axis's labels again on a new tick count, font or visibility,
        // but not on a new range while the window is hidden (it is filled before it shows):
        // the density axis kept the width of its first labels and cut "1000,0" to "1...".
        for (QValueAxis* axis : {x, y}) {
            axis->setLabelsVisible(false);
            axis->setLabelsVisible(true);
        }
    }
}

void TForm8::FormShow() { ChartTime = QDateTime::currentDateTime(); }

void TForm8::FormResize()
{
    const int top = ui->MainMenu1->sizeHint().height();
    ui->MainMenu1->setGeometry(0, 0, width(), top);
    const int client = std::max(0, height() - top);
    const int third = client / 3;
    ui->Chart1->setGeometry(0, top, width(), third);
    ui->Chart2->setGeometry(0, top + third, width(), client - 2 * third);
    ui->Chart3->setGeometry(0, top + client - third, width(), third);
}

void TForm8::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Guarded([this] { FormShow(); });
}

void TForm8::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FormResize();
}

void TForm8::savePicture(QChartView* view, const QString& title, const QString& prefix)
{
    SaveDialog1.title = title;
    SaveDialog1.fileName = DefaultPictureName(prefix, ChartTime);
    if (!SaveDialog1.Execute(this)) return;
    bool saved = true;
    if (SaveDialog1.filterIndex == 1)
        saved = SaveChartBitmap(view, PictureFileName(SaveDialog1.fileName, QStringLiteral(".bmp")));
    else if (SaveDialog1.filterIndex == 2)
        saved = SaveChartMetafile(view, PictureFileName(SaveDialog1.fileName, QStringLiteral(".wmf")));
    if (!saved) Prompts().message(kSaveFailed);
}

void TForm8::N3Click() { savePicture(ui->Chart1, QStringLiteral("Сохранить график плотности как"), QStringLiteral("Density (")); }

void TForm8::N4Click() { savePicture(ui->Chart2, QStringLiteral("Сохранить график объема как"), QStringLiteral("Volume (")); }

void TForm8::N5Click() { savePicture(ui->Chart3, QStringLiteral("Сохранить график массы как"), QStringLiteral("Mass (")); }

void TForm8::nm1Click()
{
    N3Click();
    N4Click();
    N5Click();
}

void TForm8::N13Click()
{
    // Values are written where the points are drawn one by one.
    const bool on = ui->N13->isChecked();
    for (int i = 0; i < 4; ++i) lines_[i]->setPointLabelsVisible(on && views_[i].everyPoint);
    // The chart component repaints only where the lines run; the values stand beside them.
    for (int c = 1; c <= 3; ++c) chartView(c)->chart()->update();
}

void TForm8::N14Click()
{
    if (!OpenDialog1.Execute(this)) return;
    // Read off the window thread: the window stays usable while a long file loads; a second
    // "Открыть" replaces this one.
    files_->load(OpenDialog1.fileName, [this](bool ok, ChartCurves&& curves, const CurveExtents& extents) {
        if (!ok) {
            Prompts().message(kOpenFailed);
            return;
        }
        showCurves(std::make_shared<const ChartCurves>(std::move(curves)), extents);
    });
    showFilesBusy();
}

void TForm8::N15Click()
{
    if (!SaveDialog2.Execute(this)) return;
    // The curves shown now, written off the window thread.
    files_->save(SaveDialog2.fileName, curves_, [](bool ok) {
        if (!ok) Prompts().message(kSaveFailed);
    });
    showFilesBusy();
}

void TForm8::done(int result)
{
    files_->dropLoads();
    QDialog::done(result);
}

bool SaveChartBitmap(QChartView* view, const QString& path)
{
    QImage image(view->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        view->render(&painter);
    }
    return WriteFileAtomically(path, [&image](QIODevice& file) { return image.save(&file, "BMP"); });
}

bool SaveChartMetafile(QChartView* view, const QString& path)
{
    WmfPaintDevice device(view->size());
    {
        QPainter painter(&device);
        painter.fillRect(QRect(QPoint(0, 0), view->size()), Qt::white);
        view->render(&painter);
    }
    const QByteArray bytes = device.data();
    return WriteFileAtomically(path, [&bytes](QIODevice& file) { return file.write(bytes) == bytes.size(); });
}

void ShowDispensingCharts(TForm8* form, int formatIndex, int formatDecimals)
{
    if (!form) return;
    form->FillFromSamples(ChartSamplesSnapshot(), formatIndex, formatDecimals);
    form->exec();
}
