/*
 * Decodes the two replies in place in the receive buffer, reading only even bytes and nothing at
 * or past `received`. The status decoder finds the ETX pair, maps the state character, then reads
 * the flags from a position that depends on the state. The data decoder reads five-digit fields
 * and optional two-digit high parts. The text helpers map states, dose results and error codes to
 * message numbers, and DoseButtonsFor gives each state its button set.
 */
#include "dispensing/statusdecode.h"

#include "link/frame.h"
#include "link/messages.h"

const QString kUnknownStateText = QStringLiteral("Неизвестное состояние");

namespace {

// Character i of a body, or ETX when its byte did not come in this exchange.
uint8_t CharAt(const uint8_t* body, uint32_t received, int i)
{
    // Example: i 3 is byte 6; with received 6 that byte is from an earlier reply, so ETX is
    // returned.
    const uint32_t at = 2u * static_cast<uint32_t>(i);
    return at < received ? body[at] : ctl::ETX;
}

bool Received(uint32_t received, int i) { return 2u * static_cast<uint32_t>(i) < received; }

// `count` digit characters from character `first`; false when one is missing or no digit.
bool DigitsAt(const uint8_t* body, uint32_t received, int first, int count, int32_t* value)
{
    // Characters lie at rising byte offsets, so if the last one came, all of them did; first 16
    // and count 5 need byte 40 below received.
    if (!Received(received, first + count - 1))
        return false;
    const std::optional<uint64_t> v = ReplyDigits(body + 2 * first, count);
    if (!v)
        return false;
    *value = static_cast<int32_t>(*v);
    return true;
}

// Example: '9' gives 9, and a space (0x20) wraps below '0' and masks to 0.
int FlagMask(uint8_t c) { return (c - '0') & 0x0F; }

}  // namespace

bool DecodeStatusReply(const uint8_t* body, uint32_t received, StatusReply* out)
{
    // The characters end at the first ETX pair; a reply without one is incomplete.
    int n = -1;
    // Example: ETX at bytes 6 and 7 gives n 3; i + 1 < received keeps both bytes inside this
    // reply.
    for (uint32_t i = 0; i + 1 < received; i += 2) {
        if (body[i] == ctl::ETX && body[i + 1] == ctl::ETX) {
            n = static_cast<int>(i / 2);
            break;
        }
    }
    // An ETX pair at the start leaves n 0, so a reply with no characters fails.
    if (n < 1)
        return false;

    StatusReply r;
    r.characters = n;
    r.stateChar = static_cast<char>(body[0]);
    switch (r.stateChar) {
    case '0': r.state = DispensingState::ButtonReleased; break;
    case '1': r.state = DispensingState::ButtonPressed; break;
    case '2': r.state = DispensingState::Sanctioned; break;
    case '3': r.state = DispensingState::Dispensing; break;
    case '4': r.state = DispensingState::Finished; break;
    default: r.state = DispensingState::Unknown; break;
    }
    // State '4' carries the dose result and a spare character before the flags.
    const int flagsAt = r.state == DispensingState::Finished ? 3 : 1;
    if (r.state == DispensingState::Finished && n > 1)
        r.doseResult = static_cast<char>(body[2]);
    // A reply too short for a flag leaves that flag 0.
    if (flagsAt < n)
        r.flagsA = FlagMask(body[2 * flagsAt]);
    if (flagsAt + 1 < n)
        r.flagsB = FlagMask(body[2 * (flagsAt + 1)]);
    // The error code stands only where the reply holds both its characters.
    const int errorAt = flagsAt + 2;
    // Example: state '0' with n 5 has errorAt 3, and 4 < 5 reads characters 3 and 4; with n 4
    // there is no code, yet the reply still decodes.
    if ((r.flagsB & flags::kError) && errorAt + 1 < n) {
        int32_t code = 0;
        // Two non-digit characters fail the whole reply, not just the code.
        if (!DigitsAt(body, received, errorAt, 2, &code))
            return false;
        r.hasErrorCode = true;
        r.errorCode = code;
    }
    *out = r;
    return true;
}

bool DecodeDispensingData(const uint8_t* body, uint32_t received, DispensingData* out)
{
    DispensingData d;
    if (!DigitsAt(body, received, 0, 5, &d.volume))
        return false;
    // With no mass the reply counts as 16 characters, though only the first five are decoded here.
    d.characters = 16;
    // A character 16 that did not come counts as ETX, leaving volume only.
    if (CharAt(body, received, 16) != ctl::ETX) {
        if (!DigitsAt(body, received, 16, 5, &d.mass))
            return false;
        d.hasMass = true;
        d.characters = 21;
        // A high part counts when both its characters came; the mass's only after the volume's.
        if (Received(received, 22) && CharAt(body, received, 21) != ctl::ETX) {
            int32_t high = 0;
            if (!DigitsAt(body, received, 21, 2, &high))
                return false;
            // Example: volume 12345 with high part 3 becomes 312345.
            d.volume += high * 100000;
            d.hasVolumeHigh = true;
            d.characters = 23;
            // The mass high part is read only inside the volume high branch, so it can never stand
            // alone.
            if (Received(received, 24) && CharAt(body, received, 23) != ctl::ETX) {
                if (!DigitsAt(body, received, 23, 2, &high))
                    return false;
                d.mass += high * 100000;
                d.hasMassHigh = true;
                d.characters = 25;
            }
        }
    }
    *out = d;
    return true;
}

QString StateText(DispensingState state)
{
    switch (state) {
    case DispensingState::ButtonReleased: return GetMessage(170);
    case DispensingState::ButtonPressed: return GetMessage(171);
    case DispensingState::Sanctioned: return GetMessage(172);
    case DispensingState::Dispensing: return GetMessage(173);
    case DispensingState::Finished: return GetMessage(174);
    case DispensingState::Unknown: break;
    }
    // Also reached for a value outside the listed enumerators.
    return kUnknownStateText;
}

// Any character other than '0' gives message 176.
QString DoseResultText(char doseResult) { return GetMessage(doseResult == '0' ? 175 : 176); }

QString ErrorCodeText(int code)
{
    switch (code) {
    case 1: return GetMessage(193);
    case 9: return GetMessage(203);
    case 10: return GetMessage(204);
    case 11: return GetMessage(205);
    case 12: return GetMessage(194);
    case 16: return GetMessage(206);
    case 17: return GetMessage(207);
    case 20: return GetMessage(208);
    // Example: code 42 gives "Error 42".
    default: return QStringLiteral("Error ") + QString::number(code);
    }
}

bool DoseButtonsFor(DispensingState state, DoseButtons* out)
{
    switch (state) {
    case DispensingState::ButtonReleased:
    // Released and pressed both enable dose and resume.
    case DispensingState::ButtonPressed: *out = {true, false, true, false}; return true;
    case DispensingState::Sanctioned: *out = {false, true, false, false}; return true;
    case DispensingState::Dispensing: *out = {false, true, false, false}; return true;
    case DispensingState::Finished: *out = {false, false, true, true}; return true;
    case DispensingState::Unknown: break;
    }
    // Unknown leaves *out untouched, so the caller's buttons stay as they were.
    return false;
}
