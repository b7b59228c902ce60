/*
 * Each paint draws the slider in three passes: the style's tick marks, a channel and selection
 * band drawn here, then the style's handle only while the thumb is visible. valuePixel turns a
 * value into the thumb-centre pixel from the style's groove and handle rectangles, so the channel
 * ends, the band and the scale's labels all line up with where the style would place the thumb.
 * TrackBarScale watches its bar through an event filter and repaints its labels when the bar moves
 * or is resized.
 */
#include "platform/trackbar.h"

#include <algorithm>

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStylePainter>

TrackBar::TrackBar(QWidget* parent) : QSlider(parent) {}

void TrackBar::setSelection(int start, int end)
{
    // Unchanged values return early, so repeated calls cause no repaint.
    if (start == selStart_ && end == selEnd_)
        return;
    selStart_ = start;
    selEnd_ = end;
    update();
}

void TrackBar::setThumbVisible(bool visible)
{
    if (visible == thumbVisible_)
        return;
    thumbVisible_ = visible;
    update();
}

int TrackBar::valuePixel(int value) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const bool vertical = orientation() == Qt::Vertical;
    const int length = vertical ? handle.height() : handle.width();
    const int start = vertical ? groove.top() : groove.left();
    // The span is the travel of the handle's leading edge; adding half the handle gives its
    // centre. Example: groove from x 10, 110 wide, handle 10 wide, range 0..100, value 50: span
    // 100, offset 50, result 10 + 5 + 50 = 65.
    const int span = (vertical ? groove.height() : groove.width()) - length;
    // Out-of-range values pin to the ends, and a groove shorter than the handle gives a span of 0
    // rather than a negative one.
    return start + length / 2 +
           QStyle::sliderPositionFromValue(minimum(), maximum(), std::clamp(value, minimum(), maximum()),
                                           std::max(span, 0), opt.upsideDown);
}

void TrackBar::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // Only the tick marks are asked of the style here, so its groove is never drawn.
    if (tickPosition() != NoTicks) {
        opt.subControls = QStyle::SC_SliderTickmarks;
        p.drawComplexControl(QStyle::CC_Slider, opt);
    }

    // The channel is drawn here: some styles fill the groove up to the handle, which would
    // say something other than the selection does.
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const bool vertical = orientation() == Qt::Vertical;
    const int thickness = 6;
    const int first = valuePixel(minimum());
    const int last = valuePixel(maximum());
    // The channel reaches half its thickness past both end centres: with first 15 and last 115, lo
    // is 12 and length 106.
    const int lo = std::min(first, last) - thickness / 2;
    const int length = std::abs(last - first) + thickness;
    const QRect channel = vertical ? QRect(groove.center().x() - thickness / 2, lo, thickness, length)
                                   : QRect(lo, groove.center().y() - thickness / 2, length, thickness);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    p.setPen(palette().color(group, QPalette::Mid));
    p.setBrush(palette().color(group, QPalette::Base));
    // Shrunk by one pixel so the pen's outline stays inside the channel rectangle.
    p.drawRect(channel.adjusted(0, 0, -1, -1));

    // The default selection (0, -1) has start above end and draws no band.
    if (selStart_ <= selEnd_) {
        const int a = valuePixel(selStart_);
        const int b = valuePixel(selEnd_);
        // The band sits one pixel inside the channel's border; the +1 keeps a one-value selection
        // visible as a one-pixel line.
        const QRect band = vertical ? QRect(channel.left() + 1, std::min(a, b), thickness - 2, std::abs(b - a) + 1)
                                    : QRect(std::min(a, b), channel.top() + 1, std::abs(b - a) + 1, thickness - 2);
        p.fillRect(band, palette().color(group, QPalette::Highlight));
    }

    if (thumbVisible_) {
        // Drawn last so the handle covers the band.
        opt.subControls = QStyle::SC_SliderHandle;
        p.drawComplexControl(QStyle::CC_Slider, opt);
    }
}

TrackBarScale::TrackBarScale(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void TrackBarScale::setTrackBar(TrackBar* bar, std::function<QString(int value)> label)
{
    // bar_ is a QPointer, so a destroyed bar reads as null here and is not touched.
    if (bar_)
        bar_->removeEventFilter(this);
    bar_ = bar;
    label_ = std::move(label);
    if (bar_)
        bar_->installEventFilter(this);
    updateGeometry();
    update();
}

QSize TrackBarScale::sizeHint() const
{
    int width = 0;
    if (bar_ && label_) {
        // A tick interval of 0 is taken as 1 so the loop advances; the widest label over the tick
        // values sets the width.
        const int step = std::max(1, bar_->tickInterval());
        for (int v = bar_->minimum(); v <= bar_->maximum(); v += step)
            width = std::max(width, fontMetrics().horizontalAdvance(label_(v)));
    }
    return QSize(width + 4, 0);
}

bool TrackBarScale::eventFilter(QObject* watched, QEvent* event)
{
    // The event goes on to the base class, so the bar still receives it.
    if (watched == bar_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        update();
    return QWidget::eventFilter(watched, event);
}

void TrackBarScale::paintEvent(QPaintEvent*)
{
    if (!bar_ || !label_ || bar_->orientation() != Qt::Vertical)
        return;
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const int step = std::max(1, bar_->tickInterval());
    const int h = fontMetrics().height();
    // The bar may sit lower or higher than this widget: its pixels are mapped across.
    const int offset = bar_->mapTo(window(), QPoint(0, 0)).y() - mapTo(window(), QPoint(0, 0)).y();
    for (int v = bar_->minimum(); v <= bar_->maximum(); v += step) {
        const int y = offset + bar_->valuePixel(v);
        p.drawText(QRect(0, y - h / 2, width() - 2, h), Qt::AlignRight | Qt::AlignVCenter, label_(v));
    }
}
