#pragma once
// An in-memory byte mover for the device link: records what is written and serves scripted
// replies, so transfer logic can be tested without a port.
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "link/deviceport.h"

class MemoryIo : public DeviceIo {
public:
    size_t write(const uint8_t* data, size_t count) override
    {
        std::lock_guard<std::mutex> l(m_);
        const size_t n = writeLimit_ < count ? writeLimit_ : count;
        written.insert(written.end(), data, data + n);
        return n;
    }
    // Serves at most `count` of the queued reply bytes; an empty queue reads nothing.
    size_t read(uint8_t* buffer, size_t count) override
    {
        std::lock_guard<std::mutex> l(m_);
        size_t n = 0;
        while (n < count && !input_.empty()) {
            buffer[n++] = input_.front();
            input_.pop_front();
        }
        return n;
    }
    void purge() override { std::lock_guard<std::mutex> l(m_); ++purges; }

    void feed(const std::vector<uint8_t>& bytes)
    {
        std::lock_guard<std::mutex> l(m_);
        input_.insert(input_.end(), bytes.begin(), bytes.end());
    }
    void limitWrites(size_t n) { std::lock_guard<std::mutex> l(m_); writeLimit_ = n; }

    std::vector<uint8_t> written;
    int purges = 0;

private:
    std::mutex m_;
    std::deque<uint8_t> input_;
    size_t writeLimit_ = static_cast<size_t>(-1);
};

// Installs a MemoryIo for the life of the object.
class ScopedMemoryIo : public MemoryIo {
public:
    ScopedMemoryIo() { SetDeviceIo(this); }
    ~ScopedMemoryIo() override { SetDeviceIo(nullptr); }
};
