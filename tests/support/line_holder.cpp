/*
 * A thread constructs a PortBusyGuard, publishes whether it owns the line and that it holds it,
 * and then either runs the given work or polls release_ every millisecond. The guard ends with the
 * lambda, so the line is let go when the thread finishes.
 */
#include "support/line_holder.h"

#include <chrono>
#include <utility>

#include "link/deviceport.h"

LineHolder::LineHolder() : LineHolder(nullptr) {}

LineHolder::LineHolder(std::function<void()> whileHeld)
    : thread_([this, whileHeld = std::move(whileHeld)] {
          PortBusyGuard line;
          owns_ = line.owns();
          holding_ = true;
          if (whileHeld) {
              whileHeld();
              return;
          }
          while (!release_)
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
      })
{
}

LineHolder::~LineHolder()
{
    release();
    join();
}

void LineHolder::waitUntilHolding() const
{
    while (!holding_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LineHolder::join()
{
    if (thread_.joinable())
        thread_.join();
}
