#include "platform/guardedtabwidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QWheelEvent>

// The tab bar whose input handlers go through the owner's guard.
class GuardedTabBar : public QTabBar {
public:
    explicit GuardedTabBar(GuardedTabWidget* owner) : QTabBar(owner), owner_(owner) {}

protected:
    void mousePressEvent(QMouseEvent* e) override { owner_->guardInput([&] { QTabBar::mousePressEvent(e); }); }
    void mouseReleaseEvent(QMouseEvent* e) override { owner_->guardInput([&] { QTabBar::mouseReleaseEvent(e); }); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { owner_->guardInput([&] { QTabBar::mouseDoubleClickEvent(e); }); }
    void wheelEvent(QWheelEvent* e) override { owner_->guardInput([&] { QTabBar::wheelEvent(e); }); }
    void keyPressEvent(QKeyEvent* e) override { owner_->guardInput([&] { QTabBar::keyPressEvent(e); }); }

private:
    GuardedTabWidget* owner_;
};

namespace {

// Sets a flag for a scope, exceptions included.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

} // namespace

GuardedTabWidget::GuardedTabWidget(QWidget* parent) : QTabWidget(parent)
{
    setTabBar(new GuardedTabBar(this));
    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        const int from = lastIndex_;
        lastIndex_ = index;
        if (from != index) emit pageChanged(from, index);
    });
}

bool GuardedTabWidget::allowed(int from, int to)
{
    if (from < 0 || from == to || !canLeave) return true;
    FlagScope asking(asking_);
    return canLeave(from, to);
}

bool GuardedTabWidget::setCurrentIndexGuarded(int index)
{
    const int from = currentIndex();
    if (index == from) return true;
    if (index < 0 || index >= count() || asking_) return false;
    if (!allowed(from, index)) return false;
    // The question may have run an event loop: look at the tabs again.
    if (index >= count()) return false;
    QTabWidget::setCurrentIndex(index);
    return currentIndex() == index;
}

void GuardedTabWidget::guardInput(const std::function<void()>& handler)
{
    if (probing_) {  // a handler that calls another one (double click -> press)
        handler();
        return;
    }
    if (asking_) return;  // no second change while the first one is being asked about
    QTabBar* bar = tabBar();
    const int from = bar->currentIndex();
    int to = from;
    {
        FlagScope probing(probing_);
        const bool wasBlocked = bar->blockSignals(true);
        handler();
        to = bar->currentIndex();
        if (to != from) bar->setCurrentIndex(from);
        bar->blockSignals(wasBlocked);
    }
    if (to != from) setCurrentIndexGuarded(to);
}

void GuardedTabWidget::keyPressEvent(QKeyEvent* event)
{
    guardInput([&] { QTabWidget::keyPressEvent(event); });
}
