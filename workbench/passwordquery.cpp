/*
 * Hands the input box to the prompt interface from Prompts(), passing every argument through
 * unchanged.
 */
#include "workbench/passwordquery.h"

#include "platform/prompt.h"

bool PasswordQuery(const QString& caption, const QString& prompt, QString& value, bool masked)
{
    return Prompts().input(caption, prompt, value, masked);
}
