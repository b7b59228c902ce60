#pragma once
// A hold on the main window's close for what waits inside a nested event loop without knowing
// the main window (a long run, the link waiting for the line): a close that arrives while a hold
// stands asks its questions at once, but its steps wait until the last hold has gone, so the port
// is never closed under a running exchange. The main window says how it is held while it lives;
// without it a hold holds nothing.

#include <functional>
#include <memory>

// One hold on the close, for as long as it is kept.
std::shared_ptr<void> HoldMainWindowClose();

// Installed by the main window while it lives; an empty holder takes it away.
void SetMainWindowCloseHolder(std::function<std::shared_ptr<void>()> holder);
