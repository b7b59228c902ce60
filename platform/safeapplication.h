#pragma once
// No exception leaves a handler: each handler boundary runs its work through Guarded, and
// SafeApplication::notify catches whatever still escapes an event. Either shows the critical
// box with the exception's message (empty for an unknown one) and the program goes on.

#include <functional>
#include <utility>

#include <QApplication>

class SafeApplication : public QApplication {
    Q_OBJECT
public:
    SafeApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs `fn`; an exception it throws is shown in the critical box instead of passed on.
void Guarded(const std::function<void()>& fn);

// Wraps a slot or handler so that it runs through Guarded:
//   connect(button, &QPushButton::clicked, this, GuardedSlot([this] { ... }));
template <class F>
auto GuardedSlot(F fn)
{
    return [fn = std::move(fn)](auto&&... args) { Guarded([&] { fn(std::forward<decltype(args)>(args)...); }); };
}

// The same for a handler that ignores what the signal carries:
//   connect(action, &QAction::triggered, this, Handler([this] { ... }));
template <class F>
auto Handler(F fn)
{
    return [fn = std::move(fn)](auto&&...) { Guarded(fn); };
}

// Shows the critical box for the exception being handled; call only inside a catch block.
void ShowCurrentException();
