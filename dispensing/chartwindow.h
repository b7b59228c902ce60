#pragma once
// The charts window "Графики изменения данных налива во времени": density, volume and mass of
// a dispensing over time in three charts, pictures of each chart (BMP or WMF) and the curves
// saved to and loaded from a chart data file. The curves themselves are made in charts.h.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QStringList>

#include "dispensing/charts.h"

class QChartView;
class QLineSeries;
class QValueAxis;
class Ui_TForm8;
class ChartMarks;

// A file dialog of the window: its settings and the choice it returns. `execute` shows it
// (a Qt file dialog by default); tests put their own in its place.
struct ChartFileDialog {
    enum class Kind { SavePicture, SaveData, OpenData };
    Kind kind = Kind::SavePicture;
    QString title;
    QString fileName;      // proposed before, chosen after
    QStringList filters;   // name filters, in order
    int filterIndex = 1;   // the chosen filter, counted from 1; kept for the next showing
    QString defaultSuffix;
    std::function<bool(QWidget* parent, ChartFileDialog& dialog)> execute;

    // True when the operator confirmed a file.
    bool Execute(QWidget* parent) { return execute && execute(parent, *this); }
};

class TForm8 : public QDialog {
    Q_OBJECT
public:
    explicit TForm8(QWidget* parent = nullptr);
    ~TForm8() override;

    ChartFileDialog SaveDialog1;  // pictures
    ChartFileDialog SaveDialog2;  // chart data
    ChartFileDialog OpenDialog1;  // chart data
    // When the window was last shown; the pictures' default names carry it.
    QDateTime ChartTime;

    // The curves shown now (Series1 to Series4), every point of them.
    const ChartCurves& curves() const { return *curves_; }
    // Shows `curves` in the charts; a file still being opened is dropped.
    void setCurves(ChartCurves curves);
    // Fills the four curves from the samples under the display format (index and decimals); a
    // file still being opened is dropped.
    void FillFromSamples(const std::optional<std::vector<DispensingSample>>& samples, int formatIndex,
                         int formatDecimals);
    // True while a chart data file is being opened or saved (the window goes on meanwhile).
    bool filesBusy() const;

    // Chart1 to Chart3 and Series1 to Series4. A series holds what its line is drawn through
    // at the chart's present zoom and width (see ViewOfCurve); curves() holds the points.
    QChartView* chartView(int number) const;
    QLineSeries* series(int number) const;
    // Where the diamond marks of Series1 to Series4 are drawn now, in the chart's coordinates.
    std::vector<QPointF> markPositions(int number) const;

    void FormShow();
    void FormResize();
    void N3Click();   // density picture
    void N4Click();   // volume picture
    void N5Click();   // mass picture
    void nm1Click();  // all three pictures
    void N13Click();  // value marks on or off
    void N14Click();  // load the curves
    void N15Click();  // save the curves

    // Closing the window drops a file still being opened: the chart button fills it anew.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void savePicture(QChartView* view, const QString& title, const QString& prefix);
    void showCurves(std::shared_ptr<const ChartCurves> curves, const CurveExtents& extents);
    void fitAxes();
    QValueAxis* timeAxis(int chart) const;
    // Puts into the series of chart 0 to 2 what their lines are drawn through now.
    void refreshChart(int chart);
    void scheduleRefresh(int chart);
    void showFilesBusy();

    Ui_TForm8* ui;
    std::shared_ptr<const ChartCurves> curves_;  // shared with a save under way
    CurveExtents extents_;                       // of curves_
    QLineSeries* lines_[4] = {};
    CurveView views_[4];
    ChartMarks* marks_[3] = {};  // the diamonds of each chart's points
    bool refreshPending_[3] = {};
    std::unique_ptr<ChartFileJobs> files_;
};

// A chart as a bitmap on white; false when the file could not be written.
bool SaveChartBitmap(QChartView* view, const QString& path);
// A chart as a placeable Windows metafile; false when the file could not be written.
bool SaveChartMetafile(QChartView* view, const QString& path);

// The chart button of the dispensing page: the charts filled from the samples under the
// display format (index and its decimals), then the window shown modally.
void ShowDispensingCharts(TForm8* form, int formatIndex, int formatDecimals);
