#pragma once
// The two replies that feed the dispensing display: the status reply to command '1' and the
// full dispensing data reply to command '5'. One decoder serves the dispensing page and the
// polling thread. Both work on a reply body as it stands in RxBuffer (character i at byte 2i,
// its complement at 2i + 1, never looked at) and only on the bytes received in this exchange:
// whatever lies beyond them is left over from an earlier reply.

#include <cstdint>

#include <QString>

// The state characters of the status reply, '0' to '4'.
enum class DispensingState {
    ButtonReleased,  // '0'
    ButtonPressed,   // '1'
    Sanctioned,      // '2'
    Dispensing,      // '3'
    Finished,        // '4'
    Unknown,         // any other character
};

// Bits of the two flag characters (the character minus '0', as a 4-bit mask).
namespace flags {
// FlagsA
constexpr int kPumpOn = 8;
constexpr int kPermitted = 4;
constexpr int kTankFull = 2;  // sensor lamp
constexpr int kEarthing = 1;  // sensor lamp
// FlagsB
constexpr int kError = 8;
constexpr int kSensorFault = 4;  // sensor lamp
constexpr int kPipeInserted = 2;  // sensor lamp
constexpr int kLowFlowValve = 1;
}  // namespace flags

struct StatusReply {
    int characters = 0;       // data characters of the reply
    char stateChar = 0;       // character 0
    DispensingState state = DispensingState::Unknown;
    int flagsA = 0;           // 0 when the reply is too short to hold it
    int flagsB = 0;
    char doseResult = '0';    // character 1 of a state-'4' reply
    bool hasErrorCode = false;  // FlagsB bit 3 and both digits inside the reply
    int errorCode = 0;
};

// Decodes a status reply of `received` bytes (from RxBuffer index 0, STX not included): the
// characters up to the ETX pair whose second byte is the last byte but one. False when the
// bytes hold no complete reply of at least one character, or its error code is no two digits.
bool DecodeStatusReply(const uint8_t* body, uint32_t received, StatusReply* out);

struct DispensingData {
    int characters = 0;         // 16, 21, 23 or 25
    int32_t volume = 0;         // device units, high digits included
    int32_t mass = 0;           // 0 when the reply holds none
    bool hasMass = false;
    bool hasVolumeHigh = false;
    bool hasMassHigh = false;
};

// Decodes a full-data reply of which `received` bytes came in this exchange. A character not
// received counts as the ETX (absent). False when the volume is not received whole or a
// number field holds a character that is no digit.
bool DecodeDispensingData(const uint8_t* body, uint32_t received, DispensingData* out);

// --- What a reply shows.

// The state text of StaticText3: messages 170 to 174, "Неизвестное состояние" for another
// character.
QString StateText(DispensingState state);
extern const QString kUnknownStateText;
// Messages 175 and 176 by the dose result character.
QString DoseResultText(char doseResult);
// The text of an error code: the table of known codes, else "Error " and the code.
QString ErrorCodeText(int code);

// Which dose buttons a state enables; Unknown changes none of them.
struct DoseButtons {
    bool dose = false;      // BitBtn4 "Задать дозу"
    bool abort = false;     // BitBtn7 "Прервать налив"
    bool resume = false;    // BitBtn8 "Продолжить налив"
    bool finish = false;    // BitBtn6 "Закончить налив"
};
bool DoseButtonsFor(DispensingState state, DoseButtons* out);
