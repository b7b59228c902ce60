#pragma once
// Watches a page while a long run started from it goes on: a timer, served by the events the
// run lets through, notes at each tick whether the page was on or off, and at the third tick
// does `atThirdTick` (a second click while the first run goes on, say).

#include <functional>
#include <utility>

#include <QTimer>
#include <QWidget>

class RunWatch {
public:
    RunWatch(const QWidget& page, std::function<void()> atThirdTick, int intervalMs)
        : page_(page), atThirdTick_(std::move(atThirdTick))
    {
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            ++ticks;
            (page_.isEnabled() ? sawPageOn : sawPageOff) = true;
            if (ticks == 3 && atThirdTick_)
                atThirdTick_();
        });
        ticker_.start(intervalMs);
    }
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

    void stop() { ticker_.stop(); }

    bool sawPageOff = false;
    bool sawPageOn = false;
    int ticks = 0;

private:
    const QWidget& page_;
    std::function<void()> atThirdTick_;
    QTimer ticker_;
};
