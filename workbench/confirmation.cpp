/*
 * Routes each confirmation to the platform prompt's Yes/No box under one title.
 */
#include "workbench/confirmation.h"

#include "platform/prompt.h"

bool ConfirmYesNo(const QString& text)
{
    return Prompts().yesNo(text, QStringLiteral("Подтверждение"));
}
