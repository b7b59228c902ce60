#pragma once
// Templates: named sets of values for the "Запись" column of the parameter table, kept in
// "Templates.ini" (one section per template, one "code=value" line per row of the table).
// The template box on the parameter page offers three fixed actions on the column and the
// stored templates; its save button stores the "Чтение" or the "Запись" column under a new
// name. Everything here works without a window; messages go through the prompt interface and
// the status bar.

#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "workbench/params/paramtable.h"

inline const QString kTemplatesFileName = QStringLiteral("Templates.ini");

// ---- Where the file lives: one path for loading and saving.

// The folders the path is chosen from; tests point them elsewhere. By default the program's
// own folder and the user's data folder (QStandardPaths::AppDataLocation).
extern std::function<QString()> TemplatesProgramFolder;
extern std::function<QString()> TemplatesUserFolder;
// True when files can be made in `folder` (it exists, is a folder and may be written).
bool FolderIsWritable(const QString& folder);
// "Templates.ini" beside the program when its folder is writable, else in the user's folder
// (an installed program cannot write beside itself).
QString TemplatesPathFor(const QString& programFolder, const QString& userFolder);
QString TemplatesFilePath();

// ---- The template box's entries.

enum TemplateEntry : int {
    kClearWriteColumn = 0,      // "Очистить столбец \"Запись\""
    kCopyReadColumn = 1,        // "Копировать все значения из столбца \"Чтение\""
    kDefaultSettings = 2,       // "Настройки по умолчанию"
    kFirstStoredTemplate = 3,   // the stored templates, in file order
};
// The three fixed entries, in their order.
const QStringList& FixedTemplateEntries();

// LoadTemplateList: the box's entries, the three fixed ones first, then the template names of
// the file at `path` in file order. A file that is missing or cannot be read gives the fixed
// entries alone. The file is only read.
QStringList LoadTemplateList(const QString& path);

// ---- Filling the "Запись" column.

// The value "Настройки по умолчанию" gives a row: "Только чтение" (message 50) for a read-only
// row, the default item of a list, else the catalogue's default as the row holds it.
QString DefaultWriteValue(const ParamRow& row);
// One of the three fixed actions on every row's "Запись" (positions 0 to 2; others: nothing).
void ApplyFixedTemplateAction(int position, ParamTableModel& table);

enum class TemplateLoadResult {
    Loaded,
    NoFile,      // the file does not exist
    NoTemplate,  // the file holds no section of that name
    Unreadable,  // the file could not be read
};
// Fills "Запись" from template `name` of the file at `path`: every row whose code has a line in
// the template (letter case aside) takes the text after the line's first "="; the other rows
// keep theirs. The column is touched only when the result is Loaded; the file never.
TemplateLoadResult ApplyTemplate(const QString& path, const QString& name, ParamTableModel& table);

// ComboBox1Change without the window: entry `position` (text `text`) chosen in the box. The
// fixed actions fill the column; a stored template is loaded from `path` with status message
// 202, or a box tells why it was not. True when the box keeps showing the entry (every entry
// but the first).
bool ChooseTemplateEntry(int position, const QString& text, const QString& path, ParamTableModel& table);

// ---- Saving the table as a template.

enum class TemplateSource { ReadColumn, WriteColumn };

// Why `name` cannot be a template name, as the box shows it; empty when it can. A name must
// come back from the file exactly as typed: not empty, no "[" or "]", no line break, no blank
// at either end, only characters of code page 1251.
QString TemplateNameProblem(const QString& name);

enum class TemplateSaveResult {
    Saved,
    BadName,  // TemplateNameProblem has something to say
    Exists,   // a template of that name (letter case aside) is stored already
    Failed,   // the file could not be read or written; it stays as it was
};
// Adds template `name` to the file at `path`: one line per row, its code and its text of the
// chosen column, in table order. The other templates and every other line of the file stay;
// the file is replaced atomically, and a file that cannot be read is never overwritten.
TemplateSaveResult SaveTemplate(const QString& path, const QString& name, const std::vector<ParamRow>& rows,
                                TemplateSource source);

// SpeedButton7Click without the window: asks for the name, refuses a bad or stored one, asks
// `chooseSource` for the column (none: cancelled) and saves, with status message 201 or a box.
// The saved name, to be added to the box; none when nothing was saved.
std::optional<QString> SaveTemplateFromTable(const QString& path, const std::vector<ParamRow>& rows,
                                             const std::function<std::optional<TemplateSource>()>& chooseSource);

// The texts of the boxes.
inline const QString kTemplateFileMissingText = QStringLiteral("Файл шаблонов не существует");
inline const QString kTemplateMissingText = QStringLiteral("Шаблон с таким именем не существует");
inline const QString kTemplateExistsText = QStringLiteral("Шаблон с таким именем уже существует. Задайте другое имя.");
inline const QString kTemplateSaveFailedText = QStringLiteral("Ошибка при сохранении шаблона");
inline const QString kTemplateLoadFailedText = QStringLiteral("Ошибка при загрузке шаблона: файл шаблонов не удалось прочитать");
inline const QString kTemplateNameCaption = QStringLiteral("Сохранение шаблона");
inline const QString kTemplateNamePrompt = QStringLiteral("Введите имя нового шаблона");
