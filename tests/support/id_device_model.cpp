/*
 * Emulates the device's side of ID-addressed, density, service, mode-write and pairing frames for
 * the tests. install routes the digit commands, 'Z', 'O', 'M' and every unmatched command to
 * handle, and unframed bytes to notePairing. handle answers the frames it knows from posts_ while
 * holding m_, passes every other frame to rest_ (or acknowledges it when the checksum is good),
 * and then records any text write. Tests configure posts and replies through the setters and read
 * what was seen through getters that return copies; m_ guards all of it because the handlers run
 * on the emulator's thread.
 */
#include "support/id_device_model.h"

#include "support/device_model.h"

namespace {

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;

// `count` digits at the even indexes from `from`; -1 when one is no digit.
int64_t DigitsAt(const Bytes& b, size_t from, int count)
{
    int64_t v = 0;
    for (int i = 0; i < count; ++i) {
        // Digits sit at from, from+2, and so on, and the odd bytes between them are the
        // complements that ComplementsFrom checks; e.g. from 4 with count 3 reads indexes 4, 6 and
        // 8.
        const size_t at = from + 2 * static_cast<size_t>(i);
        if (at >= b.size() || b[at] < '0' || b[at] > '9')
            return -1;
        v = v * 10 + (b[at] - '0');
    }
    return v;
}

// The ID number as the ID-number reply carries it, most significant digit first.
Bytes IdDigits(uint32_t id)
{
    // IDs above 99999 take ten digits and the rest are padded to five with leading zeros: 42 gives
    // '00042' and 123456 gives '0000123456'. The loop stops at zero, so an ID of 0 gives '00000'.
    const int count = id > 99999 ? 10 : 5;
    Bytes digits(static_cast<size_t>(count), '0');
    for (int i = count - 1; i >= 0 && id > 0; --i, id /= 10)
        digits[static_cast<size_t>(i)] = static_cast<uint8_t>('0' + id % 10);
    return digits;
}

// Each digit at from+2i must be followed by its bitwise NOT cut to 7 bits, e.g. '1' (0x31) by
// 0x4E; a missing byte fails the check.
bool ComplementsFrom(const Bytes& b, size_t from, int count)
{
    for (int i = 0; i < count; ++i) {
        const size_t at = from + 2 * static_cast<size_t>(i);
        if (at + 1 >= b.size() || b[at + 1] != static_cast<uint8_t>(~b[at] & 0x7F))
            return false;
    }
    return true;
}

}  // namespace

// Every handler captures this, so the model must outlive the emulator's use of them. rest_ is set
// under m_ because handle reads it on the emulator's thread.
void IdDeviceModel::install(DeviceEmulator& emu, DeviceModel* rest)
{
    {
        std::lock_guard<std::mutex> l(m_);
        rest_ = rest;
    }
    auto handler = [this](const EmulatedRequest& r) { return handle(r); };
    for (uint8_t c = '0'; c <= '9'; ++c)
        emu.setHandler(c, handler);
    emu.setHandler('Z', handler);
    emu.setHandler('O', handler);
    emu.setHandler('M', handler);  // text writes, noted on their way to `rest`
    emu.setDefaultHandler(handler);
    // The pairing frame has no DEL to start it: the emulator hands it over as stray bytes.
    emu.setStrayHandler([this, &emu](const Bytes& bytes) {
        // The speed is the last entry of strayBauds, or 0 when there is none, which notePairing
        // then rejects; the device answers nothing either way.
        const std::vector<unsigned> bauds = emu.strayBauds();
        notePairing(bytes, bauds.empty() ? 0 : bauds.back());
        return Bytes{};
    });
}

void IdDeviceModel::notePairing(const Bytes& bytes, unsigned baud)
{
    // Only this exact byte sequence counts as pairing; any other stray bytes are ignored.
    static const Bytes kPairing = {0x01, '0', '0', '3', 0x02, 'E', 'E', 'E', 'E', 'E', 'E', 'E',
                                   'E',  'E', 'E', 'E', 'E',  'E', 'E', 'E', 'E',  0x03, '2'};
    // At another speed the device would only see noise.
    if (bytes != kPairing || baud != 9600)
        return;
    std::lock_guard<std::mutex> l(m_);
    pairingBauds_.push_back(baud);
}

// A text-protocol write ('M'), post-addressed or by ID number ('^' and ten digits).
void IdDeviceModel::noteTextWrite(const EmulatedRequest& request, const EmulatedReply& reply)
{
    const Bytes& f = request.bytes;
    // The first byte of each pair, from index 4 up to the ETX, is taken and the complement bytes
    // are dropped, so firsts holds the frame's text.
    Bytes firsts;
    for (size_t i = 4; i + 1 < f.size() && f[i] != 0x03; i += 2)
        firsts.push_back(f[i]);
    TextWrite w;
    size_t at = 0;
    // In an ID-addressed frame the first ten text bytes are the ID, each read by its low nibble,
    // and the parameter text starts after them.
    if (request.group == 0x02 && request.address == '^') {
        if (firsts.size() < 11)
            return;
        for (size_t i = 0; i < 10; ++i)
            w.id = w.id * 10 + (firsts[i] & 0x0F);
        at = 10;
    } else {
        w.post = request.post;
    }
    // The text must begin 'MQ'. The digits after it are the parameter number and the rest are its
    // values, e.g. 'MQ301A1234' gives number 301 and values 'A1234'.
    if (at + 1 >= firsts.size() || firsts[at] != 'M' || firsts[at + 1] != 'Q')
        return;
    at += 2;
    while (at < firsts.size() && firsts[at] >= '0' && firsts[at] <= '9')
        w.number = w.number * 10 + (firsts[at++] - '0');
    w.values.assign(firsts.begin() + static_cast<long>(at), firsts.end());
    // Only a reply that is exactly one ACK byte counts as acknowledged.
    w.acknowledged = reply.bytes == Bytes{kAck};
    // rest_ is copied under the lock and used after it, so rest->setPassword never runs while m_
    // is held.
    DeviceModel* rest = nullptr;
    {
        std::lock_guard<std::mutex> l(m_);
        textWrites_.push_back(w);
        rest = rest_;
    }
    // A new administrator password: one positive whole number, 0 for none.
    if (w.number == 301 && w.acknowledged && rest && w.values.size() > 1 && w.values[0] == 'A') {
        int password = 0;
        // Digits after 'A' are read up to the first non-digit: 'A1234' sets 1234, and 'A' followed
        // by a non-digit sets 0.
        for (size_t i = 1; i < w.values.size() && w.values[i] >= '0' && w.values[i] <= '9'; ++i)
            password = password * 10 + (w.values[i] - '0');
        rest->setPassword(password);
    }
}

// A repeated id replaces its entry, so each ID appears at most once in posts_.
void IdDeviceModel::setPost(uint32_t id, uint32_t address, uint32_t mode)
{
    std::lock_guard<std::mutex> l(m_);
    for (auto& p : posts_)
        if (p.first == id) {
            p.second = {address, mode};
            return;
        }
    posts_.push_back({id, {address, mode}});
}

std::optional<IdDeviceModel::Post> IdDeviceModel::post(uint32_t id) const
{
    std::lock_guard<std::mutex> l(m_);
    for (const auto& p : posts_)
        if (p.first == id)
            return p.second;
    return std::nullopt;
}

void IdDeviceModel::setExtraGroups(int n) { std::lock_guard<std::mutex> l(m_); extraGroups_ = n; }
void IdDeviceModel::setSetAddressReply(uint8_t b) { std::lock_guard<std::mutex> l(m_); setAddressReply_ = b; }
void IdDeviceModel::setModeWriteRefused(bool refused) { std::lock_guard<std::mutex> l(m_); modeWriteRefused_ = refused; }
void IdDeviceModel::setDensityReply(uint8_t b) { std::lock_guard<std::mutex> l(m_); densityReply_ = b; }

std::vector<IdDeviceModel::Density> IdDeviceModel::densities() const { std::lock_guard<std::mutex> l(m_); return densities_; }
std::vector<IdDeviceModel::Service> IdDeviceModel::services() const { std::lock_guard<std::mutex> l(m_); return services_; }
std::vector<uint32_t> IdDeviceModel::idRequests() const { std::lock_guard<std::mutex> l(m_); return idRequests_; }
std::vector<IdDeviceModel::TextWrite> IdDeviceModel::textWrites() const { std::lock_guard<std::mutex> l(m_); return textWrites_; }
std::vector<unsigned> IdDeviceModel::pairingBauds() const { std::lock_guard<std::mutex> l(m_); return pairingBauds_; }

// Frames this model owns are answered under m_ and return early. Every other frame is passed to
// rest_ after the lock is released, so the classic model never runs under m_.
EmulatedReply IdDeviceModel::handle(const EmulatedRequest& request)
{
    DeviceModel* rest = nullptr;
    {
        std::lock_guard<std::mutex> l(m_);
        if (request.group == 0x02 && request.address == ']')
            return idFrame(request);
        if (request.group == 0x02 && request.address == 'W') {
            if (request.bytes.size() > 4)
                services_.push_back({request.bytes[4], request.payload});
            // The ID-number request ('W' with 1 and 15) is answered with the lowest post ID:
            // 5 digits up to 99999, else 10. The other service frames are not answered.
            if (request.checksumOk && request.bytes.size() > 4 && request.bytes[4] == '1' &&
                request.payload == Bytes{'?'} && !posts_.empty()) {
                // The lowest ID wins: posts 70000 and 123 give the reply '00123'.
                uint32_t id = posts_.front().first;
                for (const auto& p : posts_)
                    id = p.first < id ? p.first : id;
                return {DeviceEmulator::BodyReply(IdDigits(id))};
            }
            return EmulatedReply::None();
        }
        if (request.post > 0 && request.command == 'Z')
            return densityFrame(request);
        // A mode write is a two-byte 'O' payload that starts with 0x32 and is followed by the mode
        // digit, e.g. {0x32, '3'} sets mode 3 on the post whose address equals the frame's post.
        // When no post has that address, the frame falls through to rest_.
        if (request.post > 0 && request.command == 'O' && request.payload.size() == 2 && request.payload[0] == 0x32) {
            for (auto& p : posts_)
                if (p.second.address == static_cast<uint32_t>(request.post)) {
                    if (modeWriteRefused_)
                        return EmulatedReply::Byte(kNak);
                    p.second.mode = static_cast<uint32_t>(request.payload[1] - '0');
                    return EmulatedReply::Byte(kAck);
                }
        }
        rest = rest_;
        // Every post of the device answers text frames addressed by its own ID number.
        if (rest && request.group == 0x02 && request.address == '^' && request.bytes.size() >= 24) {
            const int64_t id = DigitsAt(request.bytes, 4, 10);
            for (const auto& p : posts_)
                if (static_cast<int64_t>(p.first) == id)
                    rest->setIdNumber(p.first);
        }
    }
    // Without rest_, a frame with a good checksum gets an ACK and a bad one gets no reply.
    const EmulatedReply reply =
        rest ? rest->handle(request) : request.checksumOk ? EmulatedReply::Byte(kAck) : EmulatedReply::None();
    if (request.checksumOk)
        noteTextWrite(request, reply);
    return reply;
}

// Under m_.
EmulatedReply IdDeviceModel::idFrame(const EmulatedRequest& request)
{
    const Bytes& b = request.bytes;
    // Two lengths are accepted. 23 bytes hold 8 digit pairs (a five-digit ID and a three-digit
    // address); 33 bytes hold 13 pairs, with five more ID digits after the address.
    if (!request.checksumOk || (b.size() != 23 && b.size() != 33))
        return EmulatedReply::None();
    const bool longId = b.size() == 33;
    const int digitPairs = longId ? 13 : 8;
    if (!ComplementsFrom(b, 4, digitPairs))
        return EmulatedReply::None();
    int64_t id = DigitsAt(b, 4, 5);
    const int64_t address = DigitsAt(b, 14, 3);
    if (longId)
        id = id * 100000 + DigitsAt(b, 20, 5);
    if (id < 0 || address < 0)
        return EmulatedReply::None();
    // Every well-formed ']' frame is logged, including one with an unknown ID, which then gets no
    // reply.
    idRequests_.push_back(static_cast<uint32_t>(id));

    Post* post = nullptr;
    for (auto& p : posts_)
        if (p.first == static_cast<uint32_t>(id))
            post = &p.second;
    if (!post)
        return EmulatedReply::None();
    // Address 000 asks for the post's data: three address digits and the mode digit, e.g. address
    // 57 with mode 2 gives '0572'. With two extra groups, '2' and 'ABCD' follow.
    if (address == 0) {
        Bytes payload{static_cast<uint8_t>('0' + post->address / 100), static_cast<uint8_t>('0' + post->address / 10 % 10),
                      static_cast<uint8_t>('0' + post->address % 10), static_cast<uint8_t>('0' + post->mode)};
        if (extraGroups_ > 0) {
            payload.push_back(static_cast<uint8_t>('0' + extraGroups_));
            for (int g = 0; g < 2 * extraGroups_; ++g)
                payload.push_back(static_cast<uint8_t>('A' + g));
        }
        return {DeviceEmulator::BodyReply(payload)};
    }
    // Any other address is a change. It is stored only when the configured reply is ACK, and that
    // reply byte is sent either way.
    if (setAddressReply_ == kAck)
        post->address = static_cast<uint32_t>(address);
    return EmulatedReply::Byte(setAddressReply_);
}

// Under m_.
EmulatedReply IdDeviceModel::densityFrame(const EmulatedRequest& request)
{
    const Bytes& b = request.bytes;
    // DEL G A ~A 'Z' '%', then 6 (or 11) digit pairs, ETX ETX CS.
    const size_t pairs = (b.size() - 9) / 2;
    if (!request.checksumOk || (pairs != 6 && pairs != 11))
        return EmulatedReply::None();
    Density d;
    d.post = request.post;
    d.value = DigitsAt(b, 6, 6);
    // The first six digits, from index 6, are the value; with eleven pairs, the next five, from
    // index 18, are the seconds.
    d.seconds = pairs == 11 ? DigitsAt(b, 18, 5) : -1;
    // A bad complement only marks the record, and the frame is still answered with densityReply_.
    d.complements8 = ComplementsFrom(b, 6, static_cast<int>(pairs));
    densities_.push_back(d);
    return EmulatedReply::Byte(densityReply_);
}
