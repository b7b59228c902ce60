#pragma once
// The results of the link's command functions. Each is also the id of its text in the message
// table, so a result is shown as it is returned.

constexpr int kResultOk = 0;                   // done: nothing to show (message 0 is no result)
constexpr int kResultNoAnswer = 16;            // "Устройство не отвечает": no reply byte in time
constexpr int kResultRefused = 17;             // "Команда не принята": CAN, or no STX where a body is due
constexpr int kResultReadError = 18;           // "Ошибка чтения": an unexpected reply byte
constexpr int kResultBadData = 19;             // "Ошибка чтения или не правильный формат данных"
constexpr int kResultChecksumMismatch = 20;    // "Несовпадение контрольной суммы"
constexpr int kResultWriteError = 23;          // "Ошибка записи": fewer bytes went out than the frame has,
                                               // or the line was found gone (LineFailureOr)
constexpr int kResultBadFormat = 38;           // "Ошибка формата параметра": no frame could be made
constexpr int kResultParamsUnsupported = 41;   // "Параметры не поддерживаются": the classic list refused
constexpr int kResultExtendedUnsupported = 42; // "Расширенные параметры не поддерживаются"
constexpr int kResultNotSupported = 43;        // "Параметр не поддерживается": NAK to a read
constexpr int kResultRead = 48;                // "Параметр считан"
constexpr int kResultDataRefused = 101;        // "Данные не приняты": NAK to a command (returned as 17)
constexpr int kResultTextNotSupported = 117;   // the text protocol's "Параметр не поддерживается"
constexpr int kResultBadReply = 125;           // "Некорректный ответ": a text reply that makes no sense
constexpr int kResultAccepted = 141;           // "Параметр записан": a command accepted or a value written

// Whether a result says that the device does not know the parameter, in either protocol.
inline constexpr bool IsNotSupportedResult(int id)
{
    return id == kResultNotSupported || id == kResultTextNotSupported;
}

// Whether a result says that the line itself failed: the frame could not go out whole, or a
// transfer of the exchange found the line gone. Whatever the action would do after it fails alike
// and would only tell another cause, so it ends there.
inline constexpr bool IsLineFailure(int id) { return id == kResultWriteError; }
