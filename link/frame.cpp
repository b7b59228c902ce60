#include "link/frame.h"

#include "link/deviceport.h"
#include "link/resultids.h"

namespace {
constexpr int kMaxPost = 255;
constexpr int kPostsPerGroup = 15;
constexpr size_t kAddressLength = 4;  // DEL, G, A, ~A
}  // namespace

uint64_t Pow10(int n)
{
    uint64_t p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

bool FitsDigits(int64_t value, int64_t ndigits, int maxDigits)
{
    if (maxDigits > kMaxFieldDigits)
        maxDigits = kMaxFieldDigits;
    return ndigits >= 0 && ndigits <= maxDigits && value >= 0 &&
           static_cast<uint64_t>(value) < Pow10(static_cast<int>(ndigits));
}

// Posts 1 to 15 share group 0x02; from 16 on every 15 posts make a group of their own, from
// 0x07 upwards. A post outside 1 to 255 has no address: it gets 02 20, which no device answers,
// instead of bytes computed from an overflowing formula.
PostAddress EncodePostAddress(int post)
{
    if (post < 1 || post > kMaxPost)
        return {ctl::STX, 0x20};
    if (post < 16)
        return {ctl::STX, static_cast<uint8_t>(0x20 + post)};
    return {static_cast<uint8_t>(6 + (post - 1) / kPostsPerGroup),
            static_cast<uint8_t>(0x21 + (post - 1) % kPostsPerGroup)};
}

FrameBuilder::FrameBuilder(uint8_t* buffer, size_t capacity) : buf_(buffer), cap_(buffer ? capacity : 0) {}

void FrameBuilder::put(uint8_t b)
{
    if (overflow_)
        return;
    if (len_ >= cap_) {
        overflow_ = true;
        return;
    }
    buf_[len_++] = b;
}

FrameBuilder& FrameBuilder::start(int post)
{
    const PostAddress a = EncodePostAddress(post);
    len_ = 0;
    overflow_ = false;
    put(ctl::DEL);
    put(a.group);
    payload(a.address);
    // No device answers outside 1 to 255; such a frame is refused like one that does not fit.
    if (post < 1 || post > kMaxPost)
        overflow_ = true;
    return *this;
}

FrameBuilder& FrameBuilder::start(int post, uint8_t command) { return start(post).payload(command); }

FrameBuilder& FrameBuilder::startFixed(uint8_t address)
{
    len_ = 0;
    overflow_ = false;
    put(ctl::DEL);
    put(ctl::STX);
    return payload(address);
}

FrameBuilder& FrameBuilder::startFixed(uint8_t address, uint8_t command)
{
    return startFixed(address).payload(command);
}

FrameBuilder& FrameBuilder::payload(uint8_t b)
{
    put(b);
    put(Complement7(b));
    return *this;
}

FrameBuilder& FrameBuilder::payload8(uint8_t b)
{
    put(b);
    put(Complement8(b));
    return *this;
}

FrameBuilder& FrameBuilder::paramCode(uint8_t code)
{
    if (code < kCodeEscape)
        return payload(code);
    payload(kCodeEscape);
    return payload(static_cast<uint8_t>(code - 0x2E));
}

FrameBuilder& FrameBuilder::digits(int64_t value, int ndigits, bool complement8)
{
    if (!FitsDigits(value, ndigits)) {
        overflow_ = true;
        return *this;
    }
    uint64_t rest = static_cast<uint64_t>(value);
    for (int i = ndigits - 1; i >= 0; --i) {
        const uint64_t p = Pow10(i);
        const uint8_t digit = static_cast<uint8_t>('0' + rest / p);
        rest %= p;
        if (complement8)
            payload8(digit);
        else
            payload(digit);
    }
    return *this;
}

size_t FrameBuilder::finish()
{
    // Without an address part there is no address to sum: refuse rather than read stale bytes.
    if (len_ < kAddressLength)
        overflow_ = true;
    if (overflow_)
        return 0;
    const size_t firstEtx = len_;
    put(ctl::ETX);
    put(ctl::ETX);
    if (overflow_)
        return 0;
    put(RequestChecksum(buf_, firstEtx));
    return overflow_ ? 0 : len_;
}

size_t BuildParamWriteFrame(uint8_t* buffer, size_t capacity, int post, int code, int ndigits, int64_t value)
{
    // A code outside the classic range would leave the 7-bit line as another parameter's.
    if (!IsClassicCode(code))
        return 0;
    FrameBuilder f(buffer, capacity);
    f.start(post, 'O').paramCode(static_cast<uint8_t>(code)).digits(value, ndigits);
    return f.finish();
}

size_t BuildParamWriteFrame(int post, int code, int ndigits, int64_t value)
{
    return BuildParamWriteFrame(TxBuffer, kPortBufferSize, post, code, ndigits, value);
}

std::optional<uint64_t> ReplyDigits(const uint8_t* pairs, int count)
{
    if (count < 1 || count > kMaxFieldDigits)
        return std::nullopt;
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t c = pairs[2 * i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

uint8_t RequestChecksum(const uint8_t* frame, size_t firstEtx)
{
    uint8_t cs = frame[2];
    for (size_t i = 4; i <= firstEtx; i += 2)
        cs ^= frame[i];
    return static_cast<uint8_t>(cs | 0x40);
}

uint8_t ReplyChecksum(const uint8_t* body, size_t firstEtx)
{
    // The STX is no part of the sum: the pairs start after it.
    return firstEtx == 0 ? uint8_t(0x40) : ReplyPairsChecksum(body + 1, firstEtx - 1);
}

uint8_t ReplyPairsChecksum(const uint8_t* pairs, size_t last)
{
    uint8_t cs = 0;
    for (size_t i = 0; i <= last; i += 2)
        cs ^= pairs[i];
    return static_cast<uint8_t>(cs | 0x40);
}

int SendFrame(size_t length)
{
    if (length == 0 || length > kPortBufferSize)
        return kResultBadFormat;
    TransmitBytes(static_cast<uint32_t>(length));
    return BytesDone.load() < length ? kResultWriteError : kResultOk;
}

int ReadFirstReplyByte(int delAllowance)
{
    ReceiveBytes(1, 0);
    if (BytesDone.load() == 0)
        return -1;
    int b = RxBuffer[0];
    while (b == ctl::DEL && delAllowance > 0) {
        --delAllowance;
        ReceiveBytes(1, 0);
        if (BytesDone.load() == 0)
            return -1;
        b = RxBuffer[0];
    }
    return b;
}
