#pragma once
// A tab widget whose page change can be refused. Every change of the current page - a click,
// the arrow keys or the wheel on the tab bar, Ctrl+Tab, a call from code, the accessibility
// layer's press on a tab - first asks `canLeave(from, to)`; a refused change leaves the current
// page as it is: the other page is never shown.

#include <functional>

#include <QTabWidget>

class QStackedWidget;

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
    // Hide QTabWidget's own (the change is guarded either way; these say so).
    void setCurrentIndex(int index) { setCurrentIndexGuarded(index); }
    void setCurrentWidget(QWidget* widget) { setCurrentIndexGuarded(indexOf(widget)); }

signals:
    // After the current page has changed; `from` is -1 when there was no page.
    void pageChanged(int from, int to);

private:
    // The tab bar's current tab changed, for whatever reason: the page stack follows only
    // when the change is allowed, else the tab bar goes back.
    void tabBarChanged(int to);
    void showPage(int index);
    bool allowed(int from, int to);

    QStackedWidget* pages_ = nullptr;
    bool applying_ = false;
    bool asking_ = false;
    int lastIndex_ = -1;
};
