#include "support/line_holder.h"

#include <chrono>

#include "link/deviceport.h"

LineHolder::LineHolder()
    : thread_([this] {
          PortBusyGuard line;
          holding_ = true;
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

void LineHolder::join()
{
    if (thread_.joinable())
        thread_.join();
}
