#include "workbench/longrun.h"

#include <QAction>

#include <atomic>
#include <memory>

#include "workbench/closehold.h"

namespace {

int activeRuns = 0;
// Read by the line worker and the meter's reading thread too.
std::atomic<bool> stopForClose{false};

struct Follower {
    QPointer<QObject> owner;
    std::function<void(bool)> follow;
};

std::vector<Follower>& Followers()
{
    static std::vector<Follower> followers;
    return followers;
}

// Tells every follower still there; ones whose owner is gone are dropped. A follower may
// register another meanwhile: the list is walked by index.
void TellFollowers(bool running)
{
    auto& followers = Followers();
    for (size_t i = 0; i < followers.size();) {
        if (!followers[i].owner) {
            followers.erase(followers.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        const std::function<void(bool)> follow = followers[i].follow;
        follow(running);
        ++i;
    }
}

}  // namespace

struct LongRunScope::Busy {
    std::shared_ptr<void> hold = HoldMainWindowClose();
};

const std::vector<const char*>& ExchangeActionNames()
{
    // The display formats too: on the dispensing page a change of format redraws the digits
    // with a status request.
    static const std::vector<const char*> names = {
        "aComPort", "aLog", "aSoprMode", "aUst", "aEmul", "aSetTotals", "acChangeAdminPass", "acSoprMode2",
        "acChangeProto20", "acChangeProto2N", "acChangeProtoPDE", "acChangeProtoZoren", "ac50", "ac41", "ac32"};
    return names;
}

bool LongRunActive() { return activeRuns > 0; }

void RequestStopForClose() { stopForClose = true; }
bool StopForCloseRequested() { return stopForClose.load(); }
void ClearStopForClose() { stopForClose = false; }

void FollowLongRuns(QObject* owner, std::function<void(bool running)> follow)
{
    if (!owner || !follow)
        return;
    Followers().push_back({owner, follow});
    if (activeRuns > 0)
        follow(true);
}

namespace {

// Whether a control is switched on by itself (a widget's parent may hold it off).
bool OwnEnabled(const QAction* a) { return a->isEnabled(); }
bool OwnEnabled(const QWidget* w) { return !w->testAttribute(Qt::WA_ForceDisabled); }

template <class T>
void FollowWithControls(QObject* owner, const std::vector<T*>& controls)
{
    auto saved = std::make_shared<std::vector<std::pair<QPointer<T>, bool>>>();
    std::vector<QPointer<T>> all(controls.begin(), controls.end());
    FollowLongRuns(owner, [saved, all](bool running) {
        if (running) {
            saved->clear();
            for (const QPointer<T>& c : all) {
                if (!c)
                    continue;
                saved->emplace_back(c, OwnEnabled(c.data()));
                c->setEnabled(false);
            }
            return;
        }
        for (auto& [control, was] : *saved)
            if (control)
                control->setEnabled(was);
        saved->clear();
    });
}

}  // namespace

void FollowLongRunsWithActions(QObject* owner, const std::vector<QAction*>& actions)
{
    FollowWithControls(owner, actions);
}

void FollowLongRunsWithWidgets(QObject* owner, const std::vector<QWidget*>& widgets)
{
    FollowWithControls(owner, widgets);
}

LongRunScope::LongRunScope(QWidget* area)
{
    if (activeRuns > 0 || StopForCloseRequested()) return;
    started_ = true;
    ++activeRuns;
    busy_ = std::make_unique<Busy>();
    TellFollowers(true);
    // The area's own switch (a page the windows turned off already keeps its own).
    area_ = area;
    if (area) {
        areaWasEnabled_ = OwnEnabled(area);
        area->setEnabled(false);
    }
}

LongRunScope::~LongRunScope()
{
    if (!started_) return;
    if (area_) area_->setEnabled(areaWasEnabled_);
    --activeRuns;
    TellFollowers(false);
    busy_.reset();  // last: a close held back runs only once everything is back
}
