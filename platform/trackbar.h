#pragma once
// A track bar as the program uses it: a slider with tick marks, a selection range drawn in its
// channel, and a thumb that can be hidden (a bar that only shows a value). TrackBarScale
// writes a text beside each tick mark of a vertical track bar, level with the mark.

#include <functional>

#include <QPointer>
#include <QSlider>

class TrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TrackBar(QWidget* parent = nullptr);

    // The range drawn filled in the channel; start above end draws nothing.
    void setSelection(int start, int end);
    int selectionStart() const { return selStart_; }
    int selectionEnd() const { return selEnd_; }

    void setThumbVisible(bool visible);
    bool thumbVisible() const { return thumbVisible_; }

    // Where the centre of the thumb stands for `value`, along the bar, in this widget's
    // coordinates.
    int valuePixel(int value) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int selStart_ = 0;
    int selEnd_ = -1;
    bool thumbVisible_ = true;
};

class TrackBarScale : public QWidget {
    Q_OBJECT
public:
    explicit TrackBarScale(QWidget* parent = nullptr);

    // The bar whose tick marks are labelled, and the text of each tick's value.
    void setTrackBar(TrackBar* bar, std::function<QString(int value)> label);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<TrackBar> bar_;
    std::function<QString(int)> label_;
};
