#pragma once
// The main window's status bar: five fixed panels (port, display format, log state, the
// administrator key, the last message). A plain widget on purpose: menu status tips must
// never overwrite a panel, which QStatusBar would do.
//
// The panel texts live in one process-wide store written through SetStatusPanel, so they
// can be set (and read back) before the bar exists; the bar only paints them. Each panel
// also has a child widget that paints nothing and takes no input: it gives screen readers
// the panel's text (the key panel's hint) as its accessible name, and its place.

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;

constexpr int kStatusPanelCount = 5;

// Sets the text of panel `index` (0 to 4); any other index is ignored. Window thread only.
void SetStatusPanel(int index, const QString& text);
// The text of panel `index`; "" for an index outside 0 to 4.
QString GetStatusPanel(int index);
// Repaints the key picture after the administrator password changed.
void RedrawStatusKey();
// The index of the panel under the mouse cursor, or -1.
int StatusPanelAtCursor();

// The two 16 x 16 key pictures of panel 3: gold while a password is known, grey while none.
QPixmap KeyPicture(bool gold);

class StatusBar : public QWidget {
    Q_OBJECT
public:
    // Nominal widths, in the pixels of the small window font the bar was laid out for; the
    // last panel also takes whatever the bar has left over.
    static constexpr int kWidths[kStatusPanelCount] = {100, 40, 100, 40, 50};
    static constexpr int kKeyPanel = 3;

    explicit StatusBar(QWidget* parent = nullptr);
    ~StatusBar() override;

    // The panel at `pos` (client coordinates), or -1: outside the bar (right and bottom edges
    // count as outside) or right of the nominal end of the last panel.
    int panelAt(const QPoint& pos) const;
    // The rectangle panel `index` is drawn in.
    QRect panelRect(int index) const;
    // The width of panel `index` at the bar's font: the nominal width, widened alike for
    // every panel when the font is too large for "Порт не выбран" to fit panel 0.
    int panelWidth(int index) const;
    // The hint shown at `pos`: the password prompt over the key panel, else nothing.
    QString hintAt(const QPoint& pos) const;
    // Whether the key panel shows the gold key (the password state at the last paint).
    bool keyShownGold() const { return keyGold_; }
    // Gives panel `index`'s text to the accessibility layer (the key panel: its hint).
    void panelTextChanged(int index);

    QSize sizeHint() const override;

signals:
    // A press of any mouse button on a panel.
    void panelClicked(int index);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    // Puts the accessible stand-ins on their panels.
    void placePanels();

    bool keyGold_ = false;
    QLabel* panels_[kStatusPanelCount] = {};
};
