#pragma once
// The RTF help documents of the parameter table, compiled into the program as the resources
// "PAR" + the parameter's decimal code + "RU" (code 0x32 gives "PAR50RU", extended 29 "PAR29RU").

#include <QString>

class QTextDocument;

// Loads the document named "PAR" + `suffix` ("50RU") into `richEdit` (the help panel's
// document). True when a non-empty document was read. No such document, or one that does not
// read as RTF: `richEdit` is cleared and the result is false, so the caller shows the generated
// help. An empty document leaves `richEdit` as it was and gives false as well.
bool LoadHelpRtf(QTextDocument* richEdit, const QString& suffix);

// The same from the files of `folder`, named as the resources are ("PAR50RU"), in place of the
// compiled-in ones (for tests).
bool LoadHelpRtf(QTextDocument* richEdit, const QString& suffix, const QString& folder);
