/*
 * Emulates the device's totals and password-guarded commands on a DeviceEmulator. install routes
 * commands '6', 'N', 'O' and 'M' to handle, which serves preset, totals read, password entry,
 * reading, result query and guarded parameter writes. Anything else goes to the fallback handler,
 * else to the rest model, else gets a bare ACK. All state sits under m_. A password entered with
 * 0x4A waits in entered_ until takeResult spends it on one guarded operation, whose result code is
 * then read back with N 0x4A.
 */
#include "support/totals_device_model.h"

#include <algorithm>
#include <string>

#include "support/device_model.h"

namespace {

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCalibPassword = 0x4A;
constexpr uint8_t kReading = 0x4B;
constexpr int kReadingParam = 75;
constexpr int kDiscretenessParam = 710;
constexpr uint64_t kLowPart = 100000000;
constexpr uint64_t kWrongPassword = 2;
constexpr uint64_t kWrongSequence = 13;

// Zero-pads to `count` digits and keeps only the last `count`, so a longer value loses its leading
// digits: 5 with count 4 gives "0005", 123 with count 2 gives "23".
void AppendDigits(Bytes& out, uint64_t value, int count)
{
    std::string s = std::to_string(value);
    if (s.size() < static_cast<size_t>(count))
        s.insert(0, static_cast<size_t>(count) - s.size(), '0');
    out.insert(out.end(), s.end() - count, s.end());
}

}  // namespace

// Eight digits of litres modulo 1e8, eight of `other`, and in the long layout the billions digit
// and then the hundred-millions digit: 1234567890 gives "34567890", the other eight, then '1' and
// '2'.
Bytes TotalsDeviceModel::TotalsBody(uint64_t litres, bool longLayout, uint64_t other)
{
    Bytes body;
    AppendDigits(body, litres % kLowPart, 8);
    AppendDigits(body, other % kLowPart, 8);
    if (longLayout) {
        body.push_back(static_cast<uint8_t>('0' + litres / 1000000000 % 10));
        body.push_back(static_cast<uint8_t>('0' + litres / kLowPart % 10));
    }
    return body;
}

void TotalsDeviceModel::install(DeviceEmulator& emu, DeviceModel* rest)
{
    {
        std::lock_guard<std::mutex> l(m_);
        rest_ = rest;
    }
    auto handler = [this](const EmulatedRequest& r) { return handle(r); };
    // The four commands share one handler; handle tells them apart by request.command.
    for (uint8_t c : Bytes{'6', 'N', 'O', 'M'})
        emu.setHandler(c, handler);
}

void TotalsDeviceModel::setLitres(uint64_t litres, bool longLayout)
{
    std::lock_guard<std::mutex> l(m_);
    litres_ = litres;
    longLayout_ = longLayout;
}

void TotalsDeviceModel::setTotalsBody(const std::optional<Bytes>& body)
{
    std::lock_guard<std::mutex> l(m_);
    totalsBody_ = body;
}

void TotalsDeviceModel::setCalibPassword(int password) { std::lock_guard<std::mutex> l(m_); password_ = password; }
void TotalsDeviceModel::setPresetReply(uint8_t b) { std::lock_guard<std::mutex> l(m_); presetReply_ = b; }
void TotalsDeviceModel::setNextResultCode(uint64_t code) { std::lock_guard<std::mutex> l(m_); nextCode_ = code; }
void TotalsDeviceModel::setReadingByText(bool on) { std::lock_guard<std::mutex> l(m_); readingByText_ = on; }
void TotalsDeviceModel::setReadingReply(uint8_t b) { std::lock_guard<std::mutex> l(m_); readingReply_ = b; }
void TotalsDeviceModel::setFallback(DeviceEmulator::Handler handler) { std::lock_guard<std::mutex> l(m_); fallback_ = std::move(handler); }
std::vector<TotalsDeviceModel::Guarded> TotalsDeviceModel::guarded() const { std::lock_guard<std::mutex> l(m_); return guarded_; }
int TotalsDeviceModel::calibPassword() const { std::lock_guard<std::mutex> l(m_); return password_; }
std::vector<TotalsDeviceModel::Preset> TotalsDeviceModel::presets() const { std::lock_guard<std::mutex> l(m_); return presets_; }
std::vector<int> TotalsDeviceModel::passwords() const { std::lock_guard<std::mutex> l(m_); return passwords_; }
uint64_t TotalsDeviceModel::litres() const { std::lock_guard<std::mutex> l(m_); return litres_; }
uint64_t TotalsDeviceModel::kilograms() const { std::lock_guard<std::mutex> l(m_); return kilograms_; }

EmulatedReply TotalsDeviceModel::handle(const EmulatedRequest& request)
{
    DeviceModel* rest = nullptr;
    DeviceEmulator::Handler fallback;
    {
        std::lock_guard<std::mutex> l(m_);
        const Bytes& p = request.payload;
        // A password opens the very next request only for the new password and the sibling's
        // calibration; the other guarded operations find it however late they come.
        const bool afterPassword = afterPassword_ && entered_.has_value();
        // Cleared on every request, so only the request directly after a password entry sees it,
        // whether or not that request is served here.
        afterPassword_ = false;
        // Only frames with a good checksum and a positive post are served here; the rest fall
        // through to the fallback or rest model.
        if (request.checksumOk && request.post > 0) {
            if (request.command == '6') {
                if (!p.empty())
                    return preset(request);
                return {DeviceEmulator::BodyReply(totalsBody_ ? *totalsBody_ : TotalsBody(litres_, longLayout_))};
            }
            if (request.command == 'O' && !p.empty() && p[0] == kCalibPassword) {
                // A password frame is 0x4A and four digits with correct complements; each digit is
                // read from its low nibble.
                if (p.size() != 5 || !request.complementsOk)
                    return EmulatedReply::Byte(kNak);
                int pw = 0;
                for (size_t i = 1; i < p.size(); ++i)
                    pw = pw * 10 + (p[i] & 0x0F);
                passwords_.push_back(pw);
                // A second password right after the first is a change: with stored 1234, entering
                // 1234 then 5678 makes 5678 the password, but only when no result code was
                // scripted; takeResult still logs the outcome.
                if (afterPassword) {
                    const bool opened = !nextCode_ && *entered_ == password_;
                    const uint64_t r = takeResult();
                    if (opened)
                        password_ = pw;
                    guarded_.push_back({kCalibPassword, std::string(p.begin() + 1, p.end()), r});
                    return EmulatedReply::Byte(kAck);
                }
                // A first password only remembers the entry and answers ACK whatever its digits.
                entered_ = pw;
                afterPassword_ = true;
                return EmulatedReply::Byte(kAck);
            }
            if (request.command == 'O' && !p.empty() && p[0] == kReading) {
                // A scripted non-ACK reply is sent before any check and logs nothing.
                if (readingReply_ != kAck)
                    return EmulatedReply::Byte(readingReply_);
                if (p.size() != 9 || !request.complementsOk)
                    return EmulatedReply::Byte(kNak);
                guarded_.push_back({kReading, std::string(p.begin() + 1, p.end()), takeResult()});
                return EmulatedReply::Byte(kAck);
            }
            if (request.command == 'N' && p.size() == 1 && p[0] == kCalibPassword) {
                // Only directly after a password does the query spend it, logging a record of type
                // 0, before the code is formatted.
                if (afterPassword)
                    guarded_.push_back({0, std::string(), takeResult()});
                Bytes body{kCalibPassword};
                // At least four digits, wider for longer codes so nothing is cut: 2 gives "0002",
                // 13 gives "0013".
                AppendDigits(body, resultCode_, std::max<int>(4, static_cast<int>(std::to_string(resultCode_).size())));
                return {DeviceEmulator::BodyReply(body)};
            }
            if (request.command == 'M' && p.size() > 1 && p[0] == 'Q') {
                size_t i = 1;
                int number = 0;
                // The parameter number is read from the digits after 'Q', stopping at a non-digit
                // or once it reaches 100000; the remaining bytes are its values, so "Q710..."
                // gives 710.
                while (i < p.size() && p[i] >= '0' && p[i] <= '9' && number < 100000)
                    number = number * 10 + (p[i++] - '0');
                const std::string values(p.begin() + static_cast<long>(i), p.end());
                if (number == kDiscretenessParam || (number == kReadingParam && readingByText_)) {
                    const uint64_t r = takeResult();
                    guarded_.push_back({number, values, r});
                    // The sibling model takes the new value only when the operation succeeded.
                    if (r == 0 && number == kDiscretenessParam && rest_)
                        rest_->setExtended(number, values);
                    return EmulatedReply::Byte(kAck);
                }
            }
        }
        // Copied under the lock so the fallback or rest model runs without m_ held.
        rest = rest_;
        fallback = fallback_;
    }
    if (fallback)
        return fallback(request);
    if (rest)
        return rest->handle(request);
    return request.checksumOk ? EmulatedReply::Byte(kAck) : EmulatedReply::None();
}

// Under m_.
uint64_t TotalsDeviceModel::takeResult()
{
    // A scripted code wins once; with no entered password the code is 13, otherwise 0 on a match
    // and 2 on a mismatch. The entry is dropped in every case.
    if (nextCode_) {
        resultCode_ = *nextCode_;
        nextCode_.reset();
    } else if (!entered_) {
        resultCode_ = kWrongSequence;
    } else {
        resultCode_ = *entered_ == password_ ? 0 : kWrongPassword;
    }
    entered_.reset();
    return resultCode_;
}

// Under m_.
EmulatedReply TotalsDeviceModel::preset(const EmulatedRequest& request)
{
    const Bytes& p = request.payload;
    Preset rec;
    // With eleven payload bytes the last two are the high digits: "12345678" then "09" gives 9 *
    // 1e8 + 12345678 = 912345678.
    rec.type = p[0] - '0';
    rec.frameLength = request.bytes.size();
    rec.complementsOk = request.complementsOk;
    const bool digitsOk = p.size() == 9 || p.size() == 11;
    if (digitsOk) {
        uint64_t low = 0;
        for (size_t i = 1; i <= 8; ++i)
            low = low * 10 + (p[i] & 0x0F);
        const uint64_t high = p.size() == 11 ? (p[9] & 0x0F) * 10 + (p[10] & 0x0F) : 0;
        rec.value = high * kLowPart + low;
    }
    // Each preset is logged, malformed or not, before its reply is decided.
    presets_.push_back(rec);
    if (presetReply_ != kAck)
        return EmulatedReply::Byte(presetReply_);
    // Only types 1 (litres) and 3 (kilograms) are accepted, with 8 or 10 digits and correct
    // complements.
    if (!digitsOk || !rec.complementsOk || (rec.type != 1 && rec.type != 3))
        return EmulatedReply::Byte(kNak);
    // The result waits in 0x4A; the password opens one operation only.
    takeResult();
    // Totals change only on result 0; a wrong or missing password still gets ACK, and the failure
    // shows only in the N 0x4A query.
    if (resultCode_ == 0) {
        if (rec.type == 1) {
            litres_ = rec.value;
        } else {
            kilograms_ = rec.value;
            // The classic kilogram read answers the new total in 10 digits.
            if (rest_) {
                Bytes digits;
                AppendDigits(digits, rec.value, 10);
                rest_->setClassic(0x46, std::string(digits.begin(), digits.end()));
            }
        }
    }
    return EmulatedReply::Byte(kAck);
}
