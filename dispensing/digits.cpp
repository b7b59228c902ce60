/*
 * Draws and fills the two seven-digit readouts and switches the display format. Each DigitPanel
 * registers itself under its prefix in a shared map when setPrefix runs. ShowDigits finds the
 * panel there, and showValue turns the value into seven characters with DigitTexts, gives each
 * changed image its cached picture from DigitBitmap and rebuilds the accessible name from those
 * characters. ac50Execute, run by the format actions, stores the new format index, applies the
 * matching DigitLayout to every registered panel and reaches the window only through the
 * FormatHooks callbacks, any of which may be empty.
 */
#include "dispensing/digits.h"

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPolygonF>

#include "dispensing/statusrequest.h"
#include "link/volumeformat.h"
#include "platform/prompt.h"

// Set by ac50Execute when a format change is accepted; a refused change checks this action again.
// The QPointer reads null once the action is deleted.
QPointer<QAction> CurrentFormatAction;

const QString kFormatChangeRefused =
    QStringLiteral("Для смены формата необходимо отключить непрерывный опрос на вкладке \"Налив\"");

namespace {

constexpr int kDigitWidth = 26;
constexpr int kDigitHeight = 42;
constexpr int kDigitTop = 3;
constexpr int kPanelHeight = 48;
constexpr int kPointSize = 4;
constexpr int kPointTop = 38;
constexpr int kDigitLefts[7] = {3, 28, 53, 78, 103, 128, 153};

// Counts the pictures showValue gives to digit images; DigitBitmapLoads reports it.
int g_bitmapLoads = 0;

// Registry of panels by prefix, filled by setPrefix and emptied by the destructor. An entry reads
// null after its panel is destroyed, so every user tests it first.
QHash<QString, QPointer<DigitPanel>>& Panels()
{
    static QHash<QString, QPointer<DigitPanel>> panels;
    return panels;
}

// Segments a to g of each digit, as bits 0 to 6.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// One segment as a stretched hexagon from `a` to `b` (horizontal or vertical), `t` thick.
QPolygonF Segment(QPointF a, QPointF b, double t)
{
    // h is half the thickness, and the side points sit h along and h across from each end, which
    // gives pointed tips at a and b. For a = (6, 4), b = (20, 4), t = 4 the hexagon is (6,4),
    // (8,2), (18,2), (20,4), (18,6), (8,6).
    const double h = t / 2;
    if (a.y() == b.y())
        return QPolygonF({a, {a.x() + h, a.y() - h}, {b.x() - h, b.y() - h}, b, {b.x() - h, b.y() + h},
                          {a.x() + h, a.y() + h}});
    // Any pair that is not horizontal is drawn as vertical with a above b: the same shape turned a
    // quarter.
    return QPolygonF({a, {a.x() + h, a.y() + h}, {b.x() + h, b.y() - h}, b, {b.x() - h, b.y() - h},
                      {a.x() - h, a.y() + h}});
}

QPixmap DrawDigit(int digit)
{
    QPixmap pm(kDigitWidth, kDigitHeight);
    pm.fill(Qt::black);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Segment frame inside the 26 x 42 picture; gap shortens each segment by one pixel at both
    // ends so neighbouring tips do not touch.
    const double l = 5, r = 21, top = 4, mid = 21, bottom = 38, t = 4, gap = 1;
    const QPolygonF segs[7] = {
        Segment({l + gap, top}, {r - gap, top}, t),           // a
        Segment({r, top + gap}, {r, mid - gap}, t),           // b
        Segment({r, mid + gap}, {r, bottom - gap}, t),        // c
        Segment({l + gap, bottom}, {r - gap, bottom}, t),     // d
        Segment({l, mid + gap}, {l, bottom - gap}, t),        // e
        Segment({l, top + gap}, {l, mid - gap}, t),           // f
        Segment({l + gap, mid}, {r - gap, mid}, t),           // g
    };
    // Anything outside 0 to 9, such as the -1 DigitBitmap passes for a blank position, lights no
    // segment.
    const uint8_t lit = digit >= 0 && digit <= 9 ? kSegments[digit] : 0;
    for (int s = 0; s < 7; ++s) {
        // Unlit segments are still drawn in a dim colour, so a blank position shows a dark 8.
        p.setBrush((lit >> s) & 1 ? QColor(0xFF, 0x3C, 0x1E) : QColor(0x2A, 0x0A, 0x08));
        p.drawPolygon(segs[s]);
    }
    return pm;
}

}  // namespace

// ---- Display format -----------------------------------------------------------------------

int FormatIndex() { return DisplayFormatIndex(); }

QString FormatCaption(int index)
{
    switch (index) {
    case 0: return QStringLiteral("5 / 0");
    case 1: return QStringLiteral("4 / 1");
    case 2: return QStringLiteral("3 / 2");
    default: return QString();
    }
}

FormatHooks& FormatActionHooks()
{
    static FormatHooks hooks;
    return hooks;
}

bool DigitLayoutFor(int formatIndex, DigitLayout* out)
{
    switch (formatIndex) {
    // Fields in declaration order are pointVisible, pointLeft, panelWidth, volumeLeft, massLeft,
    // digit6Left, digit7Left. Format 0 hides the point and keeps the constructor's width and digit
    // positions. Formats 1 and 2 widen the panel to 186 and shift the point and the last two
    // digits.
    case 0: *out = {false, 0, 181, 8, 200, 128, 153}; return true;
    case 1: *out = {true, 154, 186, 5, 198, 128, 158}; return true;
    case 2: *out = {true, 129, 186, 5, 198, 133, 158}; return true;
    default: return false;
    }
}

void ac50Execute(QAction* sender)
{
    if (!sender)
        return;
    FormatHooks& hooks = FormatActionHooks();
    // With no hook installed the page counts as not shown, so the change is never refused.
    const bool tabActive = hooks.dispensingTabActive && hooks.dispensingTabActive();
    // A refusal needs both polling and the shown page; the last accepted action is checked again
    // and the format stays as it was.
    if (ContinuousPolling.load() && tabActive) {
        if (CurrentFormatAction)
            CurrentFormatAction->setChecked(true);
        Prompts().message(kFormatChangeRefused, Prompt::Kind::Plain);
        return;
    }
    // QVariant::toInt gives 0 for data that is not a number.
    const int tag = sender->data().toInt();
    SetDisplayFormatIndex(tag);
    CurrentFormatAction = sender;
    DigitLayout layout;
    // An index outside 0 to 2 still becomes the format in force but leaves every panel as it is.
    if (DigitLayoutFor(tag, &layout)) {
        for (const QPointer<DigitPanel>& panel : std::as_const(Panels()))
            if (panel)
                panel->applyLayout(layout);
    }
    if (hooks.setStatusPanel) {
        const QString caption = FormatCaption(tag);
        // An index without a caption shows the action's icon text instead.
        hooks.setStatusPanel(1, caption.isEmpty() ? sender->iconText() : caption);
    }
    if (tabActive && hooks.enterDispensingTab)
        hooks.enterDispensingTab();
}

// ---- Digits -------------------------------------------------------------------------------

QString DigitTexts(int64_t value, int decimals, bool pointShown)
{
    // -1 or any other negative value gives no digits, so all seven positions end up 'S'. A value
    // with more than seven digits keeps only the last seven: 12345678 shows as 2345678.
    QString text = value > -1 ? QString::number(value) : QString();
    if (text.size() > 7)
        text = text.right(7);
    // unit is 10 to the power decimals, the smallest value with a digit before the point.
    int64_t unit = 1;
    for (int i = 0; i < decimals; ++i)
        unit *= 10;
    // Zeros are added only while the point is shown. With decimals 0, unit is 1 and no zero is
    // added, even for 0.
    if (value > -1 && value < unit && pointShown)
        text.prepend(QString(decimals, QLatin1Char('0')));
    // Padding on the left with 'S' right-aligns the digits in the seven positions.
    while (text.size() < 7)
        text.prepend(QLatin1Char('S'));
    return text;
}

QString DigitValueText(const QString& chars, int decimals)
{
    QString text;
    bool digits = false;
    // The comma goes before the character `decimals` places from the end, and blanks are dropped
    // only after that: "SSSS005" with 2 gives "0,05".
    for (int i = 0; i < chars.size(); ++i) {
        if (decimals > 0 && i == chars.size() - decimals)
            text += QLatin1Char(',');
        if (chars.at(i) != QLatin1Char('S')) {
            text += chars.at(i);
            digits = true;
        }
    }
    // A panel of blanks gives "", even when a comma was added.
    return digits ? text : QString();
}

const QPixmap& DigitBitmap(QChar c)
{
    // All eleven pictures are drawn on the first call and kept from then on; index 10 is the blank
    // position.
    static const QPixmap* const bitmaps = [] {
        auto* all = new QPixmap[11];
        for (int d = 0; d < 10; ++d)
            all[d] = DrawDigit(d);
        all[10] = DrawDigit(-1);
        return all;
    }();
    // digitValue is -1 for any character that is not a digit, so 'S' gets the blank picture.
    const int d = c.digitValue();
    return bitmaps[d >= 0 && d <= 9 ? d : 10];
}

int DigitBitmapLoads() { return g_bitmapLoads; }

PointBox::PointBox(QWidget* parent) : QWidget(parent) { setFixedSize(kPointSize, kPointSize); }

void PointBox::setColor(const QColor& color)
{
    // Repaints only on a real change, because showValue sets the colour for every value.
    if (color_ == color)
        return;
    color_ = color;
    update();
}

void PointBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), color_);
}

DigitPanel::DigitPanel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    // autoFillBackground makes the black Window colour paint the panel behind the images.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    // The starting width of 181 is the format 0 width. The point waits hidden at the seventh
    // digit's left edge until applyLayout moves it.
    resize(181, kPanelHeight);
    setFixedHeight(kPanelHeight);
    for (int i = 0; i < 7; ++i) {
        images_[i] = new QLabel(this);
        images_[i]->setGeometry(kDigitLefts[i], kDigitTop, kDigitWidth, kDigitHeight);
    }
    point_ = new PointBox(this);
    point_->move(153, kPointTop);
    point_->hide();
}

DigitPanel::~DigitPanel()
{
    // The entry is removed only while it still names this panel; a later panel registered under
    // the same prefix keeps its entry.
    auto it = Panels().find(prefix_);
    if (it != Panels().end() && it.value() == this)
        Panels().erase(it);
}

void DigitPanel::setPrefix(const QString& prefix)
{
    prefix_ = prefix;
    for (int i = 0; i < 7; ++i)
        images_[i]->setObjectName(prefix + QString::number(i + 1));
    point_->setObjectName(QStringLiteral("pb") + prefix + QStringLiteral("Point"));
    // Registers the panel under the prefix and replaces any panel that had it; ShowDigits and
    // ac50Execute can reach the panel only from now on.
    Panels().insert(prefix, this);
}

void DigitPanel::showValue(int64_t value)
{
    // -1 darkens the point so a blank panel shows none; any other value lights it.
    // updateAccessibleName counts decimals only while the point is lit.
    point_->setColor(value == -1 ? Qt::black : Qt::white);
    const QString text = DigitTexts(value, FormatDecimals(FormatIndex()), !point_->isHidden());
    for (int i = 0; i < 7; ++i) {
        const QString c(text.at(i));
        // Only a digit whose character changed gets its picture again. The character is the
        // image's accessible description, where a screen reader finds it.
        if (images_[i]->accessibleDescription() == c)
            continue;
        images_[i]->setPixmap(DigitBitmap(c.at(0)));
        images_[i]->setAccessibleDescription(c);
        // Counted only for images that get a new picture, so repeating a value adds nothing.
        ++g_bitmapLoads;
    }
    updateAccessibleName();
}

void DigitPanel::setCaption(const QString& caption)
{
    caption_ = caption;
    updateAccessibleName();
}

void DigitPanel::updateAccessibleName()
{
    // The point sits before the digits to its right, and only while it is shown and lit.
    int decimals = 0;
    // Decimals are the images to the right of the point. Under 4 / 1 the point at 154 has only the
    // digit at 158 after it, giving 1. Under 3 / 2 the point at 129 has the digits at 133 and 158
    // after it, giving 2.
    if (!point_->isHidden() && point_->color() != QColor(Qt::black)) {
        for (const QLabel* image : images_)
            decimals += image->x() > point_->x();
    }
    QString chars;
    // An image that never got a picture has an empty description and counts as blank.
    for (int i = 1; i <= 7; ++i) {
        const QString c = digitChar(i);
        chars += c.isEmpty() ? QStringLiteral("S") : c;
    }
    const QString value = DigitValueText(chars, decimals);
    const QString name = value.isEmpty() ? caption_ : caption_ + QLatin1Char(' ') + value;
    // Set only when it differs, so a repeated value causes no name change in the accessibility
    // layer.
    if (accessibleName() != name)
        setAccessibleName(name);
}

void DigitPanel::applyLayout(const DigitLayout& layout)
{
    // Hiding the point makes showValue drop the leading zeros and the accessible name drop the
    // comma.
    point_->setVisible(layout.pointVisible);
    if (layout.pointVisible)
        point_->move(layout.pointLeft, kPointTop);
    resize(layout.panelWidth, kPanelHeight);
    setFixedWidth(layout.panelWidth);
    // The "kg" panel goes to massLeft and any other panel to volumeLeft; the vertical position
    // stays.
    move(prefix_ == QLatin1String("kg") ? layout.massLeft : layout.volumeLeft, y());
    // Only the sixth and seventh images move; the first five keep their constructor positions.
    images_[5]->move(layout.digit6Left, kDigitTop);
    images_[6]->move(layout.digit7Left, kDigitTop);
    // Recomputed because moving the point can change how many digits lie after it.
    updateAccessibleName();
}

// Images are numbered from 1 to 7; any other number gives null.
QLabel* DigitPanel::digitImage(int i) const { return i >= 1 && i <= 7 ? images_[i - 1] : nullptr; }

QString DigitPanel::digitChar(int i) const
{
    const QLabel* image = digitImage(i);
    return image ? image->accessibleDescription() : QString();
}

DigitPanel* FindDigitPanel(const QString& prefix) { return Panels().value(prefix).data(); }

void ShowDigits(const QString& prefix, int64_t value)
{
    // Nothing happens when no live panel has this prefix.
    if (DigitPanel* panel = FindDigitPanel(prefix))
        panel->showValue(value);
}
