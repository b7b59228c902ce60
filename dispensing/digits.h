#pragma once
// The two rows of seven-segment digits of the dispensing page (volume "Im", mass "kg") and the
// display format chosen in the menu "Формат": 5 / 0, 4 / 1 or 3 / 2 digits before and after
// the point. The digit pictures are drawn by us once; a digit whose character did not change
// is not touched again.

#include <cstdint>
#include <functional>

#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <QPointer>
#include <QString>

class QAction;
class QLabel;

// --- Display format.

// The format in force: 0 = 5 / 0, 1 = 4 / 1, 2 = 3 / 2 (the volume conversions read the same).
int FormatIndex();
// "5 / 0", "4 / 1", "3 / 2"; "" outside 0 to 2.
QString FormatCaption(int index);
// The format action in force; null until the first format action ran.
extern QPointer<QAction> CurrentFormatAction;

// Where the format actions reach the window. Empty ones do nothing.
struct FormatHooks {
    std::function<bool()> dispensingTabActive;                  // the dispensing page is shown
    std::function<void(int index, const QString&)> setStatusPanel;  // panel 1 gets the caption
    std::function<void()> enterDispensingTab;                   // the page's entering step
};
FormatHooks& FormatActionHooks();

// The refusal while continuous polling runs on the dispensing page.
extern const QString kFormatChangeRefused;

// The handler of the three format actions (their data is the format index). While continuous
// polling is on and the dispensing page is shown, the change is refused and the check mark
// goes back to the format in force; otherwise the format, the panels' layout and status panel
// 1 follow the action, and the page, when shown, is entered again to redraw the digits.
void ac50Execute(QAction* sender);

// --- Digit panels.

// The layout of both panels under a format (pixels, in the parent of the panels).
struct DigitLayout {
    bool pointVisible = false;
    int pointLeft = 0;
    int panelWidth = 181;
    int volumeLeft = 8;  // Panel3
    int massLeft = 200;  // Panel4
    int digit6Left = 128;
    int digit7Left = 153;
};
// False for a format outside 0 to 2 (no layout changes).
bool DigitLayoutFor(int formatIndex, DigitLayout* out);

// The seven characters the images show for `value` (-1: blank): only the last seven digits, a
// value below one unit gets its zeros before the point while the point is shown, 'S' stands
// for a blank position. Under 3 / 2 with the point, 5 gives "SSSS005" (0.05).
QString DigitTexts(int64_t value, int decimals, bool pointShown);

// The value as the seven characters `chars` show it with `decimals` digits after a lit point:
// blanks dropped, the decimal comma, "" for a blank panel. "SSSS125" with 1 gives "12,5".
QString DigitValueText(const QString& chars, int decimals);

// The 26 x 42 picture of a digit '0' to '9' or of the blank position 'S', drawn once.
const QPixmap& DigitBitmap(QChar c);
// How many times a digit image was given a picture (for the cheap-redraw check).
int DigitBitmapLoads();

// The 4 x 4 decimal point: its colour fills it (white while values show, black when blank).
class PointBox : public QWidget {
    Q_OBJECT
public:
    explicit PointBox(QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor color_ = Qt::black;
};

// A black panel of seven digit images prefix1..prefix7 and the point box "pb" + prefix +
// "Point". For the accessibility layer each image's description is its character, and the
// panel's name is its caption with the value as shown ("Литры 300", "Кг 12,5").
class DigitPanel : public QFrame {
    Q_OBJECT
public:
    explicit DigitPanel(QWidget* parent = nullptr);
    ~DigitPanel() override;

    // Names the images and the point box and makes the panel reachable by ShowDigits.
    void setPrefix(const QString& prefix);
    QString prefix() const { return prefix_; }
    // The caption over the panel ("Литры", "Кг"), the start of its accessible name.
    void setCaption(const QString& caption);

    void showValue(int64_t value);
    void applyLayout(const DigitLayout& layout);

    QLabel* digitImage(int i) const;  // 1 to 7
    PointBox* pointBox() const { return point_; }
    // The character image i shows ("" before its first picture).
    QString digitChar(int i) const;

private:
    void updateAccessibleName();

    QString prefix_;
    QString caption_;
    QLabel* images_[7] = {};
    PointBox* point_ = nullptr;
};

// Shows `value` (device units; -1 blanks the panel) on the panel of `prefix` ("Im" or "kg").
void ShowDigits(const QString& prefix, int64_t value);
// The panel of `prefix`, or null.
DigitPanel* FindDigitPanel(const QString& prefix);
