#pragma once
// Process-wide hooks that a window fills with calls into itself. A hook left behind when its
// window goes would call into freed memory, and emptying it blindly would cut off the window
// that filled it since. So each filling remembers its window: the hook is emptied when that
// window is destroyed, or earlier when it lets go (ReleaseOwnedHook, first thing in a
// destructor whose parts the hook reaches), and only while it still holds that filling.
// Window thread only, as the hooks themselves.

#include <functional>
#include <utility>

#include <QObject>

namespace ownedhook {

template <class R, class... A>
struct Owned {
    const QObject* owner;
    std::function<R(A...)> fn;
    R operator()(A... args) const { return fn(std::forward<A>(args)...); }
};

}  // namespace ownedhook

// True when `hook` holds what `owner` filled it with.
template <class R, class... A>
bool HookOwnedBy(const std::function<R(A...)>& hook, const QObject* owner)
{
    const auto* owned = hook.template target<ownedhook::Owned<R, A...>>();
    return owned && owned->owner == owner;
}

// Empties `hook` when it still holds what `owner` filled it with.
template <class R, class... A>
void ReleaseOwnedHook(std::function<R(A...)>& hook, const QObject* owner)
{
    if (HookOwnedBy(hook, owner))
        hook = nullptr;
}

// Fills `hook` with `fn` on behalf of `owner` (an empty `fn` empties it).
template <class R, class... A, class F>
void SetOwnedHook(std::function<R(A...)>& hook, QObject* owner, F&& fn)
{
    std::function<R(A...)> call(std::forward<F>(fn));
    if (!call) {
        hook = nullptr;
        return;
    }
    hook = ownedhook::Owned<R, A...>{owner, std::move(call)};
    // Its memory still stands while `destroyed` is emitted: no later filling can carry its address.
    QObject::connect(owner, &QObject::destroyed, [&hook, owner] { ReleaseOwnedHook(hook, owner); });
}
