#pragma once
// Another user of the device line: a thread that takes PortBusy as soon as it can and holds it
// until released (or while the work it was given runs), so that a user on this thread has to
// wait for the line. The caller waits for holding() its own way: with events flowing where the
// line's owner may need them, or with waitUntilHolding().

#include <atomic>
#include <functional>
#include <thread>

class LineHolder {
public:
    // Holds the line until released.
    LineHolder();
    // Holds the line while `whileHeld` runs on the holder's thread, then lets it go.
    explicit LineHolder(std::function<void()> whileHeld);
    ~LineHolder();  // releases the line and waits for the thread
    LineHolder(const LineHolder&) = delete;
    LineHolder& operator=(const LineHolder&) = delete;

    bool holding() const { return holding_.load(); }
    // Whether the holder's guard got the line; known once holding().
    bool owns() const { return owns_.load(); }
    // Waits, serving no events, until the thread holds the line.
    void waitUntilHolding() const;
    void release() { release_ = true; }  // from any thread
    void join();                         // waits for the thread once released

private:
    std::atomic<bool> holding_{false};
    std::atomic<bool> owns_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
};
