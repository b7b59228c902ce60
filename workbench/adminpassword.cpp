/*
 * Sets the known administrator password from a text or, when the text is empty, from a masked
 * prompt, checking the number's range before storing it.
 */
#include "workbench/adminpassword.h"

#include "link/adminpassword.h"
#include "link/messages.h"
#include "platform/prompt.h"
#include "workbench/statusbar.h"

bool PasswordQuery(const QString& caption, const QString& prompt, QString& value, bool masked)
{
    return Prompts().input(caption, prompt, value, masked);
}

bool SetAdminPassword(const QString& text)
{
    QString value = text;
    if (value.isEmpty()) {
        // A cancelled prompt changes nothing and skips the status redraw.
        if (!PasswordQuery(GetMessage(212), GetMessage(210), value, true))
            return AdminPassword != -1;
    }
    if (value.isEmpty()) {
        AdminPassword = -1;
    } else {
        bool ok = false;
        const int number = value.toInt(&ok);
        // For example, 0 or 1000000 is refused and the old value stays.
        if (!ok || number < 1 || number > 999999)
            Prompts().message(GetMessage(211));
        else
            AdminPassword = number;
    }
    RedrawStatusKey();
    return AdminPassword != -1;
}
