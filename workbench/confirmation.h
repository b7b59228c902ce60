#pragma once
// The Yes/No box "Подтверждение" the main window and the areas ask their questions in.

#include <QString>

// True only for Yes.
bool ConfirmYesNo(const QString& text = QString());
