#pragma once
// The warning note: a borderless, rounded, pale-yellow window that pops up over the main
// window for five seconds and goes away at a click, Esc, or when another window is
// activated. A caller may replace its text for one showing; the default comes back when
// it closes.

#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

class QLabel;
namespace Ui { class TfWarning; }

// Where a window of `own` size stands centred on `main` (halves rounded toward zero).
QPoint CenteredTopLeft(const QRect& main, const QSize& own);
// The window's outline: a rectangle whose corners are quarter ellipses 10 wide, 20 high.
QRegion RoundedOutline(const QSize& size);

class TfWarning : public QWidget {
    Q_OBJECT
public:
    static constexpr int DefaultFontSize = 12;
    static QString DefaultCaption();

    explicit TfWarning(QWidget* parent = nullptr);
    ~TfWarning() override;

    // Shows the note non-modally. A null `caption` keeps the text it holds; otherwise the
    // current text is kept in SavedCaption (restored when the note closes) and replaced.
    // `fontSize` in points, 0: as is. Showing it again while visible only brings it to the
    // front: it is not moved and its five seconds go on counting.
    // Shown while a modal window runs, the note stands on that window, else the modal window
    // would block its clicks and keys; it is centred on the main window (the parent it was
    // made with) all the same, and goes back to that parent, still showing, when the modal
    // window closes.
    void showWithCaption(const QString& caption, int fontSize);

    // The text to put back when the note closes; empty unless a caller replaced it.
    QString SavedCaption;

    QLabel* label() const;
    QLabel* image() const;
    QTimer* closeTimer() { return &timer_; }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void setFontSize(int points);
    // Makes `owner` the parent, keeping the note a frameless window.
    void standOn(QWidget* owner);

    Ui::TfWarning* ui;
    QTimer timer_;
    QPointer<QWidget> home_;    // the main window the note belongs to
    bool handingBack_ = false;  // moving to home_ while showing
};
