#pragma once
// Another user of the device line: a thread that takes PortBusy as soon as it can and holds it
// until released, so that a user on this thread has to wait for the line. The caller waits for
// holding() its own way (with events flowing where the line's owner may need them).

#include <atomic>
#include <thread>

class LineHolder {
public:
    LineHolder();
    ~LineHolder();  // releases the line and waits for the thread
    LineHolder(const LineHolder&) = delete;
    LineHolder& operator=(const LineHolder&) = delete;

    bool holding() const { return holding_.load(); }
    void release() { release_ = true; }  // from any thread
    void join();                         // waits for the thread once released

private:
    std::atomic<bool> holding_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
};
