/*
 * Decodes each 'O' write the emulator passes in and keeps it as a Write. It then answers from the
 * queue of scripted replies, with CAN for a value that is not all digits, through the classic
 * model given to install, or with the single byte 0x06 when no model was given. One mutex guards
 * the queue, the records and the model pointer, because the emulator's thread calls handle while
 * the test thread scripts replies and reads the records.
 */
#include "support/bycode_device_model.h"

#include "support/device_model.h"

namespace {
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kEscape = '^';
}

void ByCodeDeviceModel::install(DeviceEmulator& emu, DeviceModel* rest)
{
    {
        std::lock_guard<std::mutex> l(m_);
        rest_ = rest;
    }
    // The handler captures this, so the model must stay alive for as long as the emulator can
    // deliver 'O' requests.
    emu.setHandler('O', [this](const EmulatedRequest& r) { return handle(r); });
}

void ByCodeDeviceModel::pushWriteReply(const Bytes& bytes)
{
    std::lock_guard<std::mutex> l(m_);
    replies_.push_back(bytes);
}

std::vector<ByCodeDeviceModel::Write> ByCodeDeviceModel::writes() const
{
    std::lock_guard<std::mutex> l(m_);
    return writes_;
}

EmulatedReply ByCodeDeviceModel::handle(const EmulatedRequest& request)
{
    DeviceModel* rest = nullptr;
    {
        std::lock_guard<std::mutex> l(m_);
        Write w;
        w.post = request.post;
        w.complementsOk = request.complementsOk;
        w.checksumOk = request.checksumOk;
        const Bytes& p = request.payload;
        size_t at = 0;
        // An escaped code arrives as '^' followed by the code less 0x2E, so a payload of '^', 0x30
        // decodes to code 0x5E with the digits starting at the third byte; an empty payload leaves
        // code at -1.
        if (!p.empty() && p[0] == kEscape && p.size() >= 2) {
            w.escaped = true;
            w.code = p[1] + 0x2E;
            at = 2;
        } else if (!p.empty()) {
            w.code = p[0];
            at = 1;
        }
        w.digits.assign(p.begin() + static_cast<long>(at), p.end());
        writes_.push_back(w);
        // Every write is recorded first, even a garbled one; only a failed checksum, no post
        // number or an empty payload skips the reply queue.
        if (!request.checksumOk || request.post < 0 || w.code < 0)
            return EmulatedReply::None();  // a garbled frame goes unanswered
        // A scripted reply is taken before the digit check, so it answers even a value the device
        // would refuse.
        if (!replies_.empty()) {
            EmulatedReply r{replies_.front()};
            replies_.pop_front();
            return r;
        }
        // A value the device cannot take as digits is no command it knows.
        for (char c : w.digits)
            if (c < '0' || c > '9')
                return EmulatedReply::Byte(kCan);
        // The model pointer is read under the lock but called after the lock is released, so the
        // model's own handling never runs while m_ is held.
        rest = rest_;
    }
    if (rest)
        return rest->handle(request);
    return EmulatedReply::Byte(0x06);
}
