#include "platform/guardedtabwidget.h"

#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>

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
    // QTabWidget shows the page of whatever tab its bar makes current, and the bar changes its
    // tab from many places (its input handlers, QTabWidget's keys and setters, the
    // accessibility layer's press action). The guard therefore sits on the change itself:
    // Qt's link from the bar to the page stack is replaced by one that asks first.
    pages_ = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    QTabBar* bar = tabBar();
    if (pages_) {
        disconnect(bar, &QTabBar::currentChanged, this, nullptr);
        connect(bar, &QTabBar::currentChanged, this, &GuardedTabWidget::tabBarChanged);
    }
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

void GuardedTabWidget::showPage(int index)
{
    if (index >= 0 && index < pages_->count()) pages_->setCurrentIndex(index);
    emit currentChanged(index);
}

void GuardedTabWidget::tabBarChanged(int to)
{
    QWidget* target = widget(to);
    QWidget* shown = pages_->currentWidget();
    // Our own change after the question, the first tab, or a tab added or removed around
    // the page shown: nothing is left, so nothing is asked.
    if (applying_ || !target || !shown || target == shown) {
        showPage(to);
        return;
    }
    const int from = pages_->currentIndex();
    QTabBar* bar = tabBar();
    {
        const QSignalBlocker hold(bar);
        bar->setCurrentIndex(from);
    }
    if (asking_) return;  // no second change while the first one is being asked about
    if (!allowed(from, to)) return;
    // The question may have run an event loop: look at the tabs again.
    const int index = indexOf(target);
    if (index < 0 || pages_->currentIndex() != from) return;
    FlagScope applying(applying_);
    bar->setCurrentIndex(index);
}

bool GuardedTabWidget::setCurrentIndexGuarded(int index)
{
    if (index == currentIndex()) return true;
    if (index < 0 || index >= count()) return false;
    // The bar's change goes through tabBarChanged, which asks.
    tabBar()->setCurrentIndex(index);
    return currentIndex() == index;
}
