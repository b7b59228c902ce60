/*
 * Keeps the known administrator password and changes the password stored in the device.
 * SetAdminPassword takes a text, or asks for one in a masked box, checks that it is a whole number
 * from 1 to 999999 and redraws the status key. ChangeDevicePassword gets the ID number from the
 * field, reading the field first when it is empty. It then asks for the new password twice and,
 * under a line hold, sends the known password and writes the checked number to parameter 301.
 * AdminPassword is updated only after the device accepts the write.
 */
#include "workbench/identification/passwordchange.h"

#include "link/adminpassword.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "link/netaddress.h"
#include "link/textprotocol.h"
#include "platform/numbertext.h"
#include "platform/prompt.h"
#include "workbench/passwordquery.h"
#include "workbench/statusbar.h"

namespace {

constexpr int kNewPasswordParam = 301;
constexpr int kMaxPassword = 999999;

}  // namespace

bool SetAdminPassword(const QString& text)
{
    QString value = text;
    if (value.isEmpty()) {
        // When the query returns false, AdminPassword is left as it was, and the result only
        // reports whether a password is already known.
        if (!PasswordQuery(GetMessage(212), GetMessage(210), value, true))
            return AdminPassword != -1;
    }
    // An empty text after a completed query clears the known password to -1, the value that means
    // none is known.
    if (value.isEmpty()) {
        AdminPassword = -1;
    } else {
        // The range 1 to 999999 keeps 0 and negatives out, so a stored password never collides
        // with -1.
        const std::optional<int64_t> number = ReadWholeNumber(value, {NumberBlanks::Ascii, true, 1, kMaxPassword});
        if (!number)
            Prompts().message(GetMessage(211));
        else
            AdminPassword = static_cast<int>(*number);
    }
    RedrawStatusKey();
    return AdminPassword != -1;
}

void ChangeDevicePassword(const IdNumberField& idField)
{
    auto idText = [&] { return idField.text ? idField.text() : QString(); };
    if (idText().isEmpty()) {
        // The ID-number read holds the line for its own exchange.
        if (!idField.read)
            return;
        idField.read();
        // The read has shown why it found nothing.
        if (idText().isEmpty())
            return;
    }
    // A text that is not a number yields 0 here, and an ID of 0 ends the change without a message.
    const uint32_t id = StrToIntOrZero(idText());
    if (id == 0)
        return;

    QString first;
    if (!PasswordQuery(GetMessage(215), GetMessage(216), first, true))
        return;
    QString second;
    // An empty first answer skips the second query, so second stays empty, the comparison passes
    // and the reset goes ahead.
    if (!first.isEmpty() && !PasswordQuery(GetMessage(215), GetMessage(217), second, true))
        return;
    if (first != second) {
        Prompts().message(GetMessage(218));
        return;
    }
    // Unlike SetAdminPassword, the minimum here is 0, so a typed 0 resets the device password just
    // as an empty answer does.
    const std::optional<int64_t> typed =
        first.isEmpty() ? std::optional<int64_t>(0) : ReadWholeNumber(first, {NumberBlanks::Ascii, true, 0, kMaxPassword});
    if (!typed) {
        Prompts().message(GetMessage(211));
        return;
    }
    const int password = static_cast<int>(*typed);

    int err = 0;
    int deviceCode = 0;
    {
        CommandLineHold busy;
        if (!busy)
            return;
        // Address 0 with the ID number addresses the device by ID, and the known password must be
        // accepted before parameter 301 is written.
        err = SendAdminPasswordQuietly(0, id, &deviceCode);
        // The checked number travels, never the typed text: "+5" goes as 5, "" as 0.
        if (err == kResultOk)
            WriteParamText(0, kNewPasswordParam, IntText(password), err, id, &deviceCode);
    }
    // The refusal is shown once the line is free again (it may open a box).
    if (err != kResultOk && err != kResultAccepted) {
        ShowTextResult(err, deviceCode);
        return;
    }
    // A password of 0 means the device now has none, so the known password is cleared to -1 rather
    // than stored as 0.
    if (password == 0) {
        AdminPassword = -1;
        ShowStatusMessage(220);
    } else {
        AdminPassword = password;
        ShowStatusMessage(219);
    }
    RedrawStatusKey();
}
