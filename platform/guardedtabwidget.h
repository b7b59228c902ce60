#pragma once
// A tab widget whose page change can be refused. Every change - a click, the arrow keys or
// the wheel on the tab bar, Ctrl+Tab, a call from code - first asks `canLeave(from, to)`;
// a refused change leaves the current page as it is: the other page is never shown.

#include <functional>

#include <QTabWidget>

class GuardedTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit GuardedTabWidget(QWidget* parent = nullptr);

    // Asked before the current page changes; none set: every change is allowed.
    std::function<bool(int from, int to)> canLeave;

    // Asks canLeave and changes the page when it agrees. True when `index` is the current
    // page afterwards.
    bool setCurrentIndexGuarded(int index);

public slots:
    // Hide QTabWidget's own: from code through this class the change is guarded as well.
    void setCurrentIndex(int index) { setCurrentIndexGuarded(index); }
    void setCurrentWidget(QWidget* widget) { setCurrentIndexGuarded(indexOf(widget)); }

signals:
    // After the current page has changed; `from` is -1 when there was no page.
    void pageChanged(int from, int to);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class GuardedTabBar;
    // Runs an input handler of the tab bar or of this widget with the tab bar's signals
    // held back, so the page stack never hears of the change it makes; the change is then
    // undone, asked for, and applied only when allowed.
    void guardInput(const std::function<void()>& handler);
    bool allowed(int from, int to);

    bool probing_ = false;
    bool asking_ = false;
    int lastIndex_ = -1;
};
