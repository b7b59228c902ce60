#include "support/device_model.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <QString>

#include "link/deviceport.h"
#include "link/exchangelog.h"
#include "link/messages.h"
#include "support/recording_ui.h"

namespace {

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCanary = 0xA5;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

// Starts with three classic codes, extended parameter 50, the supported lists, a status body and
// an 18-pair totals body, so reads work without any setup in a test.
DeviceModel::DeviceModel()
{
    classic_[0x31] = "1";
    classic_[0x32] = "2";
    classic_[0x39] = "00907";
    extended_[50] = "A1";
    supportedClassic_ = {0x31, 0x32, 0x39, 0x3A, 0x48, 0x5A};
    supportedExtended_ = Bytes{50, 57, 90};
    status_ = ToBytes("10000000");
    totals_ = ToBytes("000012345000006789");  // 18 pairs: the longer layout
}

void DeviceModel::install(DeviceEmulator& emu)
{
    // Every handler calls back into this model, so the model must stay alive while the emulator's
    // thread can still run it.
    auto handler = [this](const EmulatedRequest& r) { return handle(r); };
    for (uint8_t c : Bytes{'N', 'O', 'L', 'M', '1', '2', '3', '4', '5', '6', '8', 'T', 'U', 'V', 'X',
                           '0', '7', '9'})
        emu.setHandler(c, handler);
    // Also the default handler, so command letters not in the list above reach handle() too, and
    // its switch ACKs them.
    emu.setDefaultHandler(handler);
}

void DeviceModel::setClassic(uint8_t code, const std::string& digits)
{
    std::lock_guard<std::mutex> l(m_);
    classic_[code] = digits;
}

std::optional<std::string> DeviceModel::classic(uint8_t code) const
{
    std::lock_guard<std::mutex> l(m_);
    auto it = classic_.find(code);
    if (it == classic_.end())
        return std::nullopt;
    return it->second;
}

void DeviceModel::setExtended(int number, const std::string& textNumbers)
{
    std::lock_guard<std::mutex> l(m_);
    extended_[number] = textNumbers;
}

std::optional<std::string> DeviceModel::extended(int number) const
{
    std::lock_guard<std::mutex> l(m_);
    auto it = extended_.find(number);
    if (it == extended_.end())
        return std::nullopt;
    return it->second;
}

void DeviceModel::setExtendedReply(int number, const std::string& replyText)
{
    std::lock_guard<std::mutex> l(m_);
    fixedReplies_[number] = replyText;
}

void DeviceModel::setReadOnly(int number)
{
    std::lock_guard<std::mutex> l(m_);
    readOnly_[number] = true;
}

void DeviceModel::setClassicStoredOnWrite(uint8_t code, const std::string& digits)
{
    std::lock_guard<std::mutex> l(m_);
    classicStoredOnWrite_[code] = digits;
}

void DeviceModel::setExtendedStoredOnWrite(int number, const std::string& textNumbers)
{
    std::lock_guard<std::mutex> l(m_);
    extendedStoredOnWrite_[number] = textNumbers;
}

void DeviceModel::setTextProtocol(bool on)
{
    std::lock_guard<std::mutex> l(m_);
    textProtocol_ = on;
}

void DeviceModel::setIdNumber(uint32_t id)
{
    std::lock_guard<std::mutex> l(m_);
    id_ = id;
}

void DeviceModel::setPassword(int password)
{
    std::lock_guard<std::mutex> l(m_);
    password_ = password;
}

void DeviceModel::setSupportedClassic(const Bytes& codes)
{
    std::lock_guard<std::mutex> l(m_);
    supportedClassic_ = codes;
}

void DeviceModel::setSupportedExtended(const std::optional<Bytes>& values)
{
    std::lock_guard<std::mutex> l(m_);
    supportedExtended_ = values;
}

void DeviceModel::setStatus(const Bytes& payload)
{
    std::lock_guard<std::mutex> l(m_);
    status_ = payload;
}

void DeviceModel::setTotals(const Bytes& payload)
{
    std::lock_guard<std::mutex> l(m_);
    totals_ = payload;
}

std::string DeviceModel::lastDose() const
{
    std::lock_guard<std::mutex> l(m_);
    return dose_;
}

std::vector<int> DeviceModel::posts() const
{
    std::lock_guard<std::mutex> l(m_);
    return posts_;
}

EmulatedReply DeviceModel::handle(const EmulatedRequest& request)
{
    const Bytes& f = request.bytes;
    // Frames shorter than 9 bytes are dropped here, before f[4] and the pair walks below index
    // into them.
    if (!request.checksumOk || f.size() < 9)
        return EmulatedReply::None();  // a garbled request goes unanswered

    // Text frames addressed by ID number: 0x02 '^', ten digits, then the command.
    if (f[1] == 0x02 && f[2] == '^') {
        // For an ID frame the pairs begin at index 4: ten ID digits, then the command letter, then
        // its body, so at least 11 bytes are needed.
        const Bytes body = DeviceEmulator::PairFirsts(f, 4);
        if (body.size() < 11)
            return EmulatedReply::None();
        uint64_t id = 0;
        // Each digit is reduced to its low nibble, so '7' (0x37) adds 7; ten digits can hold any
        // uint32_t ID.
        for (size_t i = 0; i < 10; ++i)
            id = id * 10 + (body[i] & 0x0F);
        {
            std::lock_guard<std::mutex> l(m_);
            // The post is logged before the ID check, so a frame for another ID still appears in
            // posts() as -1.
            posts_.push_back(-1);
            if (id != id_)
                return EmulatedReply::None();
        }
        const uint8_t cmd = body[10];
        if (cmd != 'L' && cmd != 'M')
            return EmulatedReply::None();
        // The first lock is scoped and released above, because taking the non-recursive mutex
        // twice would deadlock; this one stays held through textRequestLocked.
        std::lock_guard<std::mutex> l(m_);
        return textRequestLocked(Bytes(body.begin() + 11, body.end()), cmd == 'M');
    }

    const uint8_t cmd = f[4];
    const Bytes payload = DeviceEmulator::PairFirsts(f, 6);
    // Held until return, covering the post log, every map read or write below and the text
    // request.
    std::lock_guard<std::mutex> l(m_);
    posts_.push_back(request.post);
    if (cmd == 'L' || cmd == 'M')
        return textRequestLocked(payload, cmd == 'M');
    switch (cmd) {
    case 'N': {
        // 'N' with no payload lists the supported classic codes.
        if (payload.empty())
            return {DeviceEmulator::BodyReply(supportedClassic_)};
        if (payload.size() == 1 && payload[0] == '^') {
            if (!supportedExtended_)
                return EmulatedReply::Byte(kNak);
            // The extended list goes back as '^' followed by its values, so {50, 57, 90} becomes
            // '^', 50, 57, 90.
            Bytes list(1 + supportedExtended_->size(), '^');
            std::copy(supportedExtended_->begin(), supportedExtended_->end(), list.begin() + 1);
            return {DeviceEmulator::BodyReply(list)};
        }
        Bytes echo{payload[0]};
        uint8_t code = payload[0];
        // An escaped read such as '^', 0x30 looks up code 0x5E and echoes both bytes. A plain read
        // of 0x39 echoes '9', so the body is "900907".
        if (payload[0] == '^' && payload.size() >= 2) {
            code = static_cast<uint8_t>(payload[1] + 0x2E);
            echo.push_back(payload[1]);
        }
        auto it = classic_.find(code);
        if (it == classic_.end())
            return EmulatedReply::Byte(kNak);
        Bytes body(echo.size() + it->second.size());
        std::copy(echo.begin(), echo.end(), body.begin());
        std::copy(it->second.begin(), it->second.end(), body.begin() + static_cast<long>(echo.size()));
        return {DeviceEmulator::BodyReply(body)};
    }
    case 'O': {
        // Codes from 0x5E travel as '^' and code - 0x2E, as in a read.
        const bool escaped = payload.size() >= 2 && payload[0] == '^';
        const uint8_t code = escaped ? static_cast<uint8_t>(payload[1] + 0x2E) : (payload.empty() ? 0 : payload[0]);
        // Only codes that already hold a value can be written; an unknown code or an empty payload
        // gets NAK.
        if (payload.empty() || classic_.find(code) == classic_.end())
            return EmulatedReply::Byte(kNak);
        classic_[code] = std::string(payload.begin() + (escaped ? 2 : 1), payload.end());
        // A configured stored-on-write value replaces what was just written, though the reply is
        // still ACK.
        if (auto other = classicStoredOnWrite_.find(code); other != classicStoredOnWrite_.end())
            classic_[code] = other->second;
        return EmulatedReply::Byte(kAck);
    }
    case '1':
    case '5':
    case 'X':
        return {DeviceEmulator::BodyReply(status_)};
    case '6':
        return {DeviceEmulator::BodyReply(totals_)};
    case 'T':
        // The dose is the whole payload as text; no check is made on its form.
        dose_.assign(payload.begin(), payload.end());
        return EmulatedReply::Byte(kAck);
    default:
        return EmulatedReply::Byte(kAck);
    }
}

// `body`: 'Q', the parameter number, then for a write the TextNumber values.
EmulatedReply DeviceModel::textRequestLocked(const Bytes& body, bool write)
{
    // With the text protocol off, every 'L' and 'M' request gets NAK before the body is looked at.
    if (!textProtocol_)
        return EmulatedReply::Byte(kNak);
    if (body.empty() || body[0] != 'Q')
        return {DeviceEmulator::BodyReply(ToBytes("T1"))};
    size_t i = 1;
    int number = 0;
    // Parsing stops at the first non-digit or once the number reaches 100000. For "Q501A123456"
    // number is 501 and values is "A123456".
    while (i < body.size() && body[i] >= '0' && body[i] <= '9' && number < 100000)
        number = number * 10 + (body[i++] - '0');
    const std::string values(body.begin() + static_cast<long>(i), body.end());
    const std::string numberText = std::to_string(number);

    // A fixed reply wins over everything else, for reads and writes alike, including parameter
    // 501.
    auto fixed = fixedReplies_.find(number);
    if (fixed != fixedReplies_.end())
        return {DeviceEmulator::BodyReply(ToBytes(fixed->second))};
    if (!write) {
        auto it = extended_.find(number);
        if (it == extended_.end())
            return {DeviceEmulator::BodyReply(ToBytes("T9"))};
        // A read of parameter 50 holding "A1" answers "QA1".
        return {DeviceEmulator::BodyReply(ToBytes("Q" + it->second))};
    }
    // The password is checked before the existence test, so parameter 501 need not be in
    // extended_. With password 123456 only "A123456" is accepted.
    if (number == 501) {
        // The password travels as one positive whole number.
        if (values != "A" + std::to_string(password_))
            return {DeviceEmulator::BodyReply(ToBytes("S501A6"))};
        return EmulatedReply::Byte(kAck);
    }
    if (extended_.find(number) == extended_.end())
        return {DeviceEmulator::BodyReply(ToBytes("T9"))};
    // Read-only is checked only after existence, so an unknown number answers "T9" even when it is
    // marked read-only; a write to read-only 50 answers "S50A2".
    if (readOnly_.count(number))
        return {DeviceEmulator::BodyReply(ToBytes("S" + numberText + "A2"))};
    extended_[number] = values;
    if (auto other = extendedStoredOnWrite_.find(number); other != extendedStoredOnWrite_.end())
        extended_[number] = other->second;
    return EmulatedReply::Byte(kAck);
}

// ---- EmulatedLink -----------------------------------------------------------------------


EmulatedLink::EmulatedLink() : ui(new RecordingUi)
{
    // The message table and the recording UI are in place before the port opens, since opening can
    // report through them.
    EnsureMessageTable();
    SetLinkUi(ui);
    LogEnabled = false;
    EchoSuppression = false;
    OpenThroughConverter = false;
    // The handlers are installed before the port opens, so the first byte the program sends
    // already has someone to answer it.
    model.install(emu);
    open_ = OpenDevicePort(QString::fromStdString(emu.portPath()));
    // Replies come in one piece, so a short interval only ends reads sooner; the total stays
    // generous for a loaded machine.
    if (open_)
        DevicePortHandle.setTimeouts({100, 0, 1000, 0, 1000});
}

EmulatedLink::~EmulatedLink()
{
    // The port closes first while the UI is still set; the link's UI pointer is then cleared
    // before the object is freed.
    CloseDevicePortNow();
    SetLinkUi(nullptr);
    delete ui;
}

std::vector<EmulatedRequest> EmulatedLink::requests(size_t n)
{
    // The result of the wait is ignored: after 10 s whatever has arrived is returned, which may be
    // fewer than n requests.
    emu.waitForRequests(n, std::chrono::seconds(10));
    return emu.requests();
}

// The whole buffer becomes 0xA5, so firstChange can find the first byte a read wrote, provided
// that byte is not itself 0xA5.
void EmulatedLink::fillCanary() { std::memset(RxBuffer, kCanary, kPortBufferSize); }

size_t EmulatedLink::firstChange(size_t from)
{
    for (size_t i = from; i < kPortBufferSize; ++i)
        if (RxBuffer[i] != kCanary)
            return i;
    return kPortBufferSize;
}
