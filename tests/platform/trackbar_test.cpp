#include <gtest/gtest.h>

#include <QImage>
#include <QStyle>
#include <QStyleOptionSlider>

#include "platform/trackbar.h"
#include "support/test_app.h"

namespace {

// A bar that opens its channel from the top, as the density bar does.
class Bar : public TrackBar {
public:
    Bar()
    {
        setOrientation(Qt::Vertical);
        setRange(600, 1200);
        setInvertedAppearance(true);
        setTickInterval(50);
        setTickPosition(TicksBothSides);
        resize(30, 300);
    }
    QRect handle()
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    }
};

TEST(TrackBar, ValuesStandWhereTheThumbWouldAndTheSelectionIsDrawnThere)
{
    EnsureTestApplication();
    Bar bar;
    EXPECT_LT(bar.valuePixel(600), bar.valuePixel(1200));  // the minimum at the top
    EXPECT_LT(bar.valuePixel(600), bar.valuePixel(900));
    EXPECT_LT(bar.valuePixel(900), bar.valuePixel(1200));
    for (int v : {600, 777, 1200}) {
        bar.setValue(v);
        EXPECT_NEAR(bar.valuePixel(v), bar.handle().center().y(), 1) << v;
    }
    EXPECT_EQ(bar.valuePixel(5000), bar.valuePixel(1200));  // kept on the bar

    // The selection's colour shows between its ends only; a hidden thumb leaves the channel.
    bar.setValue(900);
    bar.setThumbVisible(false);
    bar.setSelection(900, 1200);
    const QColor highlight = bar.palette().color(QPalette::Active, QPalette::Highlight);
    const QImage picture = bar.grab().toImage();
    const int x = bar.width() / 2;
    EXPECT_EQ(picture.pixelColor(x, bar.valuePixel(1050)), highlight);
    EXPECT_NE(picture.pixelColor(x, bar.valuePixel(750)), highlight);
    bar.setSelection(1, 0);
    EXPECT_NE(bar.grab().toImage().pixelColor(x, bar.valuePixel(1050)), highlight);
}

}  // namespace
