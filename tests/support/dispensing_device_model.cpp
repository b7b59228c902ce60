/*
 * Plays the device's dispensing cycle as a state machine driven by command frames. handle() takes
 * each frame on the emulator's thread under m_. It moves state_ from '0'/'1' idle to sanctioned
 * '2', running '3' and finished '4', and back. Each status or full-data poll runs flowLocked,
 * which grows volume and mass while running and ends the run at the dose. The stop reason (560)
 * and dose refusal code (750) are written as TextNumber text into the classic model through
 * setParamLocked. That model's lock is taken while m_ is held.
 */
#include "support/dispensing_device_model.h"

#include <utility>

#include "dispensing/statusrequest.h"
#include "link/volumeformat.h"
#include "support/device_model.h"

namespace {

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kCan = 0x18;

// Values written to parameter 560: 1 when the dose was reached, 5 when '3' aborted the run.
constexpr int kStopDoseComplete = 1;
constexpr int kStopCommand = 5;
// Values written to parameter 750 when a 'T' is refused; 0 is written when one is accepted.
constexpr int kRefusedState = 1;
constexpr int kRefusedBelowMin = 2;
constexpr int kRefusedAboveMax = 3;
constexpr int kRefusedType = 7;

// `count` digits of `text` from `first`; -1 when one is missing or no digit.
int64_t DigitsOf(const std::string& text, size_t first, size_t count)
{
    if (first + count > text.size())
        return -1;
    int64_t v = 0;
    for (size_t i = first; i < first + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// The last `width` decimal digits of `value`.
std::string Digits(int64_t value, int width)
{
    std::string s(static_cast<size_t>(width), '0');
    for (int i = width - 1; i >= 0; --i, value /= 10)
        s[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    return s;
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

// Only the dispensing letters are registered here; every other command is left to the handlers the
// emulator already has.
void DispensingDeviceModel::install(DeviceEmulator& emu, DeviceModel* rest)
{
    {
        std::lock_guard<std::mutex> l(m_);
        rest_ = rest;
    }
    auto handler = [this](const EmulatedRequest& r) { return handle(r); };
    for (uint8_t c : Bytes{'1', '2', '3', '5', '8', 'T', 'U', 'V', 'X'})
        emu.setHandler(c, handler);
}

void DispensingDeviceModel::setDoseLimits(int64_t min, int64_t max)
{
    std::lock_guard<std::mutex> l(m_);
    min_ = min;
    max_ = max;
}

void DispensingDeviceModel::setFlowPerPoll(int64_t units) { std::lock_guard<std::mutex> l(m_); flow_ = units; }
void DispensingDeviceModel::setDensity(int64_t density) { std::lock_guard<std::mutex> l(m_); density_ = density; }
void DispensingDeviceModel::setDataLayout(int characters) { std::lock_guard<std::mutex> l(m_); layout_ = characters; }
void DispensingDeviceModel::setError(int code) { std::lock_guard<std::mutex> l(m_); error_ = code; }

void DispensingDeviceModel::setSensors(int flagsA, int flagsB)
{
    std::lock_guard<std::mutex> l(m_);
    // Only the sensor bits are kept (A bits 0-1, B bits 1-2), since statusLocked sets the other
    // bits itself. setSensors(15, 15) keeps 3 and 6.
    sensorA_ = flagsA & 3;
    sensorB_ = flagsB & 6;
}

void DispensingDeviceModel::setConsole(int post, int flagsA, int flagsB)
{
    std::lock_guard<std::mutex> l(m_);
    consoles_[post] = {flagsA, flagsB};
}

void DispensingDeviceModel::setEchoOverride(const std::optional<std::string>& characters)
{
    std::lock_guard<std::mutex> l(m_);
    echoOverride_ = characters;
}

void DispensingDeviceModel::refuseSanctions(int n) { std::lock_guard<std::mutex> l(m_); refusals_ = n; }
void DispensingDeviceModel::setOverfill(int64_t units) { std::lock_guard<std::mutex> l(m_); overfill_ = units; }
void DispensingDeviceModel::setState(char state) { std::lock_guard<std::mutex> l(m_); state_ = state; }

char DispensingDeviceModel::state() const { std::lock_guard<std::mutex> l(m_); return state_; }
int64_t DispensingDeviceModel::volume() const { std::lock_guard<std::mutex> l(m_); return volume_; }
int64_t DispensingDeviceModel::mass() const { std::lock_guard<std::mutex> l(m_); return mass_; }
std::string DispensingDeviceModel::doseText() const { std::lock_guard<std::mutex> l(m_); return doseText_; }
std::string DispensingDeviceModel::commands() const { std::lock_guard<std::mutex> l(m_); return commands_; }

void DispensingDeviceModel::setParamLocked(int number, int64_t value)
{
    // Without a classic model, parameter writes are dropped; with one, 750 = 2 is stored as "A2".
    if (rest_)
        rest_->setExtended(number, "A" + std::to_string(value));
}

void DispensingDeviceModel::finishRunLocked(int stopReason)
{
    state_ = '4';
    setParamLocked(560, stopReason);
}

void DispensingDeviceModel::flowLocked()
{
    if (state_ != '3')
        return;
    // With flow 100 and density 750, one poll while running gives volume 100 and mass 75.
    volume_ += flow_;
    mass_ = volume_ * density_ / 1000;
    const int64_t measured = massUnit_ ? mass_ : volume_;
    if (measured < dose_)
        return;
    // The valve closes at the dose, or past it by the overfill.
    if (massUnit_) {
        mass_ = dose_ + overfill_;
        volume_ = mass_ * 1000 / density_;
    } else {
        volume_ = dose_ + overfill_;
        mass_ = volume_ * density_ / 1000;
    }
    doseResult_ = overfill_ > 0 ? '1' : '0';
    finishRunLocked(kStopDoseComplete);
}

Bytes DispensingDeviceModel::statusLocked(int post) const
{
    auto flag = [](int bits) { return static_cast<uint8_t>('0' + (bits & 0x0F)); };
    auto console = consoles_.find(post);
    // A configured console post answers only '0' and its two flags, whatever the dispenser's
    // state.
    if (console != consoles_.end())
        return Bytes{'0', flag(console->second.first), flag(console->second.second)};
    int a = sensorA_;
    int b = sensorB_;
    // Running sets A bit 3, and both sanctioned and running set A bit 2. With sensorA_ 1 while
    // running, a is 13, sent as '0' + 13.
    if (state_ == '3')
        a |= 8;
    if (state_ == '2' || state_ == '3')
        a |= 4;
    if (error_ >= 0)
        b |= 8;
    const int64_t measured = massUnit_ ? mass_ : volume_;
    // Low flow starts once what remains is at most a tenth of the dose: dose 1000 and measured 900
    // gives 100 * 10 <= 1000.
    if (state_ == '3' && (dose_ - measured) * 10 <= dose_)
        b |= 1;  // low flow near the end of the dose
    Bytes reply = state_ == '4' ? Bytes{'4', static_cast<uint8_t>(doseResult_), '0', flag(a), flag(b)}
                                : Bytes{static_cast<uint8_t>(state_), flag(a), flag(b)};
    if (error_ >= 0) {
        // Only the last two decimal digits of the error go out: 7 as "07", 123 as "23".
        reply.push_back(static_cast<uint8_t>('0' + error_ / 10 % 10));
        reply.push_back(static_cast<uint8_t>('0' + error_ % 10));
    }
    return reply;
}

Bytes DispensingDeviceModel::dataLocked() const
{
    // Layout 16 is five volume digits and eleven zeros. 21 adds five mass digits; 23 and 25 add
    // the two digits above those of volume and then of mass, so volume 1234567 sends "34567" and
    // later "12".
    std::string s = Digits(volume_, 5) + std::string(11, '0');
    if (layout_ >= 21)
        s += Digits(mass_, 5);
    if (layout_ >= 23)
        s += Digits(volume_ / 100000, 2);
    if (layout_ >= 25)
        s += Digits(mass_ / 100000, 2);
    return ToBytes(s);
}

EmulatedReply DispensingDeviceModel::handle(const EmulatedRequest& request)
{
    if (!request.checksumOk || request.bytes.size() < 9)
        return EmulatedReply::None();
    const uint8_t cmd = request.command;
    const Bytes payload = DeviceEmulator::PairFirsts(request.bytes, 6);
    std::lock_guard<std::mutex> l(m_);
    // Every command is logged before it is checked, so refused ones also appear in commands().
    commands_.push_back(static_cast<char>(cmd));
    const bool idle = state_ == '0' || state_ == '1';
    switch (cmd) {
    case '1':
        flowLocked();
        return {DeviceEmulator::BodyReply(statusLocked(request.post))};
    case '5':
        flowLocked();
        return {DeviceEmulator::BodyReply(dataLocked())};
    case 'T': {
        const std::string text(payload.begin(), payload.end());
        const int64_t low = DigitsOf(text, 0, 5);
        // The text is checked for form first, then for state, then for the limits. With length 14
        // or 19 the high two digits at index 12 add hundreds of thousands: low 500 and high 02
        // make 200500.
        const bool lengthOk = text.size() == 7 || text.size() == 12 || text.size() == 14 || text.size() == 19;
        const int64_t high = text.size() >= 14 ? DigitsOf(text, 12, 2) : 0;
        if (!lengthOk || low < 0 || high < 0) {
            setParamLocked(750, kRefusedType);
            return EmulatedReply::Byte(kCan);
        }
        if (!idle) {
            setParamLocked(750, kRefusedState);
            return EmulatedReply::Byte(kCan);
        }
        const int64_t dose = high * 100000 + low;
        if (dose < min_ || dose > max_) {
            setParamLocked(750, dose < min_ ? kRefusedBelowMin : kRefusedAboveMax);
            return EmulatedReply::Byte(kCan);
        }
        doseSet_ = true;
        dose_ = dose;
        // Index 6 is the mass-unit flag; every accepted length is at least 7, so indexes 5 and 6
        // exist here and in the echo.
        massUnit_ = text[6] == '1';
        doseText_ = text;
        // A new dose restarts the count from zero and clears both 560 and 750.
        volume_ = 0;
        mass_ = 0;
        setParamLocked(750, 0);
        setParamLocked(560, 0);
        return EmulatedReply::Byte(kAck);
    }
    case 'X': {
        // doseText_ is never cleared after a dose is accepted, so 'X' still echoes the last dose
        // after '8'.
        if (doseText_.empty())
            return EmulatedReply::Byte(kCan);
        // The echo repeats the dose text with its two flags the other way round: the mass
        // unit first, then full tank.
        std::string echo = doseText_;
        std::swap(echo[5], echo[6]);
        return {DeviceEmulator::BodyReply(ToBytes("0" + echoOverride_.value_or(echo)))};
    }
    case '2':
        // A queued refusal is used up even when the sanction would have been refused anyway.
        if (refusals_ > 0) {
            --refusals_;
            return EmulatedReply::Byte(kCan);
        }
        if (!idle || !doseSet_)
            return EmulatedReply::Byte(kCan);
        state_ = '2';
        return EmulatedReply::Byte(kAck);
    case 'V':
        if (state_ != '2')
            return EmulatedReply::Byte(kCan);
        state_ = '3';
        return EmulatedReply::Byte(kAck);
    case '3':
        if (state_ != '2' && state_ != '3')
            return EmulatedReply::Byte(kCan);
        doseResult_ = '0';
        finishRunLocked(kStopCommand);
        return EmulatedReply::Byte(kAck);
    case '8':
        if (state_ != '4')
            return EmulatedReply::Byte(kCan);
        // Clearing doseSet_ here is what lets 'U' later take up a dose that stopped short.
        state_ = '0';
        doseSet_ = false;
        return EmulatedReply::Byte(kAck);
    case 'U': {
        // Only a dose that stopped short can go on; volume and mass keep counting.
        const int64_t measured = massUnit_ ? mass_ : volume_;
        // After '3', '4' and then '8', the state is idle with no dose set. 'U' sets the dose
        // again, and the next '2' and 'V' go on from the volume already counted, since only 'T'
        // resets it.
        if (!idle || doseSet_ || doseText_.empty() || measured >= dose_)
            return EmulatedReply::Byte(kCan);
        doseSet_ = true;
        return EmulatedReply::Byte(kAck);
    }
    default:
        return EmulatedReply::Byte(kAck);
    }
}

void SetPolledValues(DeviceModel& model)
{
    model.setClassic(0x4F, "085025");
    model.setClassic(0x40, "084010");
    model.setClassic(0x48, "0045");
    model.setExtended(560, "A5");
}

void ResetDispensingState()
{
    ContinuousPolling = false;
    ContinueDispensing = false;
    PumpOnSeen = false;
    DispensingResultText.clear();
    DoseResultPart.clear();
    SetDisplayFormatIndex(0);
}
