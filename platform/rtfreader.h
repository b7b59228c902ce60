#pragma once
// A reader of the RTF subset our help documents use: groups, \par, \b, \i, \fs, \plain,
// \'hh in code page 1251 (raw 8-bit bytes likewise), \u with its \ucN fallback count and the
// escapes \\ \{ \}. Other control words are skipped; the font, colour and style tables, the
// information group, pictures and every {\*\...} destination are left out. Font and colour
// choices are not taken over: the text shows in the document's default font.

#include <QByteArray>

class QTextDocument;

// Replaces the content of `doc` with the document in `rtf`. A document that does not start
// with "{\rtf", has unbalanced braces, is cut short, holds a bad \'hh escape or anything but
// blanks after its closing brace is refused: the result is false and `doc` is left empty.
bool ReadRtf(const QByteArray& rtf, QTextDocument* doc);
