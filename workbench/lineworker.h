#pragma once
// One exchange of a long run, done off the window thread. A read with the text protocol ends
// only by the line's interval time-out and a silent device by the total one: done on the window
// thread, either would hold every event for hundreds of milliseconds. Here a worker thread does
// the exchange, holding PortBusy for it (timer users skip their tick meanwhile), while the
// window thread keeps serving events.

#include <functional>

// Runs `exchange` as above and returns when it has finished; an exception it throws comes back
// here. Off the window thread, or without an application, it runs in place under the same hold.
// False, with nothing run, when the calling thread already holds the line (a nested event loop
// under a holder): the worker would wait for it for ever; and once the program is closing
// (StopForCloseRequested): a run stops there, at the boundary before its next exchange.
bool RunLineExchange(const std::function<void()>& exchange);
