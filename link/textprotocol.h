#pragma once
// The extended-parameter text protocol: parameters named by decimal numbers, values as
// TextNumber texts (sign mark 'A'/'B', mantissa digits, optional 'C'/'D' and exponent digits),
// replies as values ('Q', 'R'), parameter errors ('S') or command errors ('T').
//
// The command functions here show nothing: they return success and pass a result id
// (kResultOk when none) for the caller to show; a failure on a line found gone is 23
// (LineFailureOr). Nothing read from the device throws.

#include <cstdint>

#include <QByteArray>
#include <QString>

#include "link/resultids.h"

// Results of the text protocol beyond the link's (link/resultids.h; a reply that makes no sense
// is kResultBadReply) and the device's error tables.
constexpr int kUnknownParamError = 111;    // shown with the device's code after it
constexpr int kUnknownCommandError = 124;  // likewise

// "000" gives "0", "0012" gives "12".
QString StripLeadingZeros(const QString& text);
// The reply checksum of a reply collected in RxBuffer (STX at 0) whose checksum is at `n`.
bool CheckReplyChecksum(int n);

// Read and write frames of extended parameter `code` in TxBuffer (FrameBuilder): the address
// part (post `addr` 1 to 255, or 0x02, '^' and `id` as 10 digits when `id` is not 0), 'L' or
// 'M', 'Q' and the parameter number, the values. `values` are decimal numbers separated by
// blanks. Return the frame length, 0 when refused (a post outside 1 to 255, a negative code, a
// value text that cannot be encoded, or a frame that would not fit TxBuffer).
int BuildReadTextFrame(int addr, int code, uint32_t id = 0);
int BuildWriteTextFrame(int addr, int code, const QString& values, uint32_t id = 0);

// --- TextNumber encoding and decoding.

// The TextNumber bytes of blank-separated decimal values ("12.5" gives "A125D1"). False when a
// token is no decimal number (with an optional exponent after "e" or "E"); nothing throws.
bool EncodeTextValues(const QString& values, QByteArray* payload);
// Whether an operator's value text can be written; callers refuse it before sending.
bool TextValuesEncodable(const QString& values);

// Advance the 1-based position `pos` to the next 'A' or 'B' from `pos` on; false when none.
bool FindValueSign(const QString& text, int& pos);
// Advance `pos` to the next 'C' or 'D' before the next 'A' or 'B'; false when none.
bool FindValueExponent(const QString& text, int& pos);
// Takes the first TextNumber of `work` as decimal text into `out` and removes it from `work`.
// False when none is left, or when its mantissa or exponent is no number (`malformed` then
// set).
bool TakeTextValue(QString& work, QString& out, bool* malformed = nullptr);
// A reply text to its values (into `text`, blank-separated, "0" for none; true) or to an error
// id in `err` (false). `deviceCode` receives the device's code of an 'S' or 'T' reply.
bool DecodeTextReply(QString& text, int& err, int* deviceCode = nullptr);

// --- Error tables.
int ParamErrorMessageId(int code);    // 'S' codes: 103 to 110, 224 to 226, else 111
int CommandErrorMessageId(int code);  // 'T' codes: 112 to 123, else 124
// An 'S' or 'T' reply text to its id, with the device's raw code in `deviceCode`; any other
// text gives 124.
int ErrorReplyMessageId(const QString& text, int* deviceCode = nullptr);
// The text to show for a result id: the message, and for 111 and 124 the device's code after
// it ("Неизвестная ошибка команды, код 30").
QString TextResultMessage(int id, int deviceCode);
// Shows a text-protocol result in the main status bar (or the calibration window's): 111 and
// 124 with the device's code after their text, any other id as its status message.
void ShowTextResult(int id, int deviceCode, bool calib = false);

// --- Command functions (the caller holds PortBusy for its whole exchange).

// Reads extended parameter `code` of post `addr`; `out` receives its values as decimal text
// separated by single blanks. `out` is left as it was on failure.
bool ReadParamText(int addr, int code, QString& out, int& err, int* deviceCode = nullptr);
// Writes `values` to extended parameter `code`; by ID number when `id` is not 0.
bool WriteParamText(int addr, int code, const QString& values, int& err, uint32_t id = 0,
                    int* deviceCode = nullptr);
// Writes the password `pw` as parameter 501 (nothing for -1); 0 or the result id, with the
// device's code of an 'S' or 'T' refusal in `deviceCode` (for 111 and 124).
int WritePasswordParam(int addr, int pw, uint32_t id = 0, int* deviceCode = nullptr);
