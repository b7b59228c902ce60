#pragma once
// The charts window "Графики изменения данных налива во времени": density, volume and mass of
// a dispensing over time in three charts, pictures of each chart (BMP or WMF) and the curves
// saved to and loaded from a chart data file. The curves themselves are made in charts.h.

#include <functional>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QStringList>

#include "dispensing/charts.h"

class QChartView;
class QLineSeries;
class QScatterSeries;
class Ui_TForm8;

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

    // The curves shown now (Series1 to Series4).
    const ChartCurves& curves() const { return curves_; }
    // Shows `curves` in the charts.
    void setCurves(const ChartCurves& curves);
    // Fills the four curves from the samples under the display format (index and decimals).
    void FillFromSamples(const std::optional<std::vector<DispensingSample>>& samples, int formatIndex,
                         int formatDecimals);

    // Chart1 to Chart3 and Series1 to Series4.
    QChartView* chartView(int number) const;
    QLineSeries* series(int number) const;

    void FormShow();
    void FormResize();
    void N3Click();   // density picture
    void N4Click();   // volume picture
    void N5Click();   // mass picture
    void nm1Click();  // all three pictures
    void N13Click();  // value marks on or off
    void N14Click();  // load the curves
    void N15Click();  // save the curves

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void savePicture(QChartView* view, const QString& title, const QString& prefix);
    void showCurve(int curve);
    void fitAxes();

    Ui_TForm8* ui;
    ChartCurves curves_;
    QLineSeries* lines_[4] = {};
    QScatterSeries* marks_[4] = {};  // the diamond of each point
};

// A chart as a bitmap on white; false when the file could not be written.
bool SaveChartBitmap(QChartView* view, const QString& path);
// A chart as a placeable Windows metafile; false when the file could not be written.
bool SaveChartMetafile(QChartView* view, const QString& path);

// The chart button of the dispensing page: the charts filled from the samples under the
// display format (index and its decimals), then the window shown modally.
void ShowDispensingCharts(TForm8* form, int formatIndex, int formatDecimals);
