/*
 * Keeps named templates of the parameter table's "Запись" column in an INI file, one section per
 * template with one key per parameter code, and carries out the combo's three fixed actions. The
 * file sits in the program folder when that folder is writable, and otherwise in the user's
 * application data folder. Loading a template fills "Запись" for the codes its section holds and
 * keeps every other row. Saving checks the name, checks that the file loads and that the section
 * is new, asks for the source column, and then writes each row. Results reach the operator through
 * Prompts and ShowStatusMessage.
 */
#include "workbench/params/templates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "link/messages.h"
#include "platform/inifile.h"
#include "platform/prompt.h"

namespace {

constexpr int kReadOnlyMessage = 50;    // "Только чтение"
constexpr int kTemplateSaved = 201;     // "Шаблон сохранен"
constexpr int kTemplateLoaded = 202;    // "Шаблон считан"

bool IsBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

}  // namespace

// These are held as std::function so they can be replaced; an empty function counts as having no
// folder.
std::function<QString()> TemplatesProgramFolder = [] { return QCoreApplication::applicationDirPath(); };
std::function<QString()> TemplatesUserFolder = [] {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
};

bool FolderIsWritable(const QString& folder)
{
    // An empty name is never taken as the program folder, so the user folder is used instead.
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

QString TemplatesPathFor(const QString& programFolder, const QString& userFolder)
{
    const QString folder = FolderIsWritable(programFolder) ? programFolder : userFolder;
    return QDir(folder).filePath(kTemplatesFileName);
}

QString TemplatesFilePath()
{
    return TemplatesPathFor(TemplatesProgramFolder ? TemplatesProgramFolder() : QString(),
                            TemplatesUserFolder ? TemplatesUserFolder() : QString());
}

const QStringList& FixedTemplateEntries()
{
    static const QStringList entries = {
        QStringLiteral("Очистить столбец \"Запись\""),
        QStringLiteral("Копировать все значения из столбца \"Чтение\""),
        QStringLiteral("Настройки по умолчанию"),
    };
    return entries;
}

QStringList LoadTemplateList(const QString& path)
{
    QStringList entries = FixedTemplateEntries();
    IniFile file;
    // A missing or unreadable file leaves only the three fixed entries.
    if (QFileInfo::exists(path) && file.load(path))
        entries += file.sections();
    return entries;
}

QString DefaultWriteValue(const ParamRow& row)
{
    // A read-only row gets the "Только чтение" text in place of a default, and "Записать все"
    // skips that text.
    if (row.ReadOnly() == QLatin1String("1"))
        return GetMessage(kReadOnlyMessage);
    if (row.isList()) {
        bool ok = false;
        // For a list row the default is an index into its items: with items A, B and C, an index
        // of "2" gives "C". A non-number or an index out of range gives an empty value.
        const int index = row.DefaultIndex().toInt(&ok);
        const QStringList items = SplitItems(row.Items());
        return ok && index >= 0 && index < items.size() ? items.at(index) : QString();
    }
    return row.Default();
}

void ApplyFixedTemplateAction(int position, ParamTableModel& table)
{
    // Only the fixed positions act, and any other position leaves the table unchanged.
    if (position < kClearWriteColumn || position > kDefaultSettings)
        return;
    QStringList values;
    values.reserve(table.count());
    for (const ParamRow& row : table.rows()) {
        switch (position) {
        case kClearWriteColumn: values.append(QString()); break;
        case kCopyReadColumn: values.append(row.ReadValue()); break;
        // Given the range check above, this branch is the "Настройки по умолчанию" action.
        default: values.append(DefaultWriteValue(row)); break;
        }
    }
    table.setFieldOfRows(kFieldWriteValue, values);
}

TemplateLoadResult ApplyTemplate(const QString& path, const QString& name, ParamTableModel& table)
{
    // Each failure gets its own result, so ChooseTemplateEntry can show its own message; in every
    // case the table is left as it was.
    if (!QFileInfo::exists(path))
        return TemplateLoadResult::NoFile;
    IniFile file;
    if (!file.load(path))
        return TemplateLoadResult::Unreadable;
    if (!file.hasSection(name))
        return TemplateLoadResult::NoTemplate;
    QStringList values;
    values.reserve(table.count());
    for (const ParamRow& row : table.rows())
        values.append(file.hasKey(name, row.Code()) ? file.readString(name, row.Code()) : row.WriteValue());
    table.setFieldOfRows(kFieldWriteValue, values);
    return TemplateLoadResult::Loaded;
}

bool ChooseTemplateEntry(int position, const QString& text, const QString& path, ParamTableModel& table)
{
    if (position < 0)
        return false;
    // Among the fixed actions only clearing returns false, and that makes the box drop its
    // selection. A stored template returns true whatever the outcome, since any failure has
    // already been shown.
    if (position < kFirstStoredTemplate) {
        ApplyFixedTemplateAction(position, table);
        return position != kClearWriteColumn;
    }
    switch (ApplyTemplate(path, text, table)) {
    case TemplateLoadResult::Loaded: ShowStatusMessage(kTemplateLoaded); break;
    case TemplateLoadResult::NoFile: Prompts().message(kTemplateFileMissingText); break;
    case TemplateLoadResult::NoTemplate: Prompts().message(kTemplateMissingText); break;
    case TemplateLoadResult::Unreadable: Prompts().message(kTemplateLoadFailedText); break;
    }
    return true;
}

QString TemplateNameProblem(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("Имя шаблона не может быть пустым. Задайте другое имя.");
    // Brackets close an INI section header, and a line break would split it.
    if (name.contains(QLatin1Char('[')) || name.contains(QLatin1Char(']')))
        return QStringLiteral("Имя шаблона не может содержать скобки \"[\" и \"]\". Задайте другое имя.");
    if (name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')))
        return QStringLiteral("Имя шаблона не может содержать перевод строки. Задайте другое имя.");
    // front() and back() are read only after the empty check, so the name has at least one
    // character.
    if (IsBlank(name.front()) || IsBlank(name.back()))
        return QStringLiteral("Имя шаблона не может начинаться или заканчиваться пробелом. Задайте другое имя.");
    // Whatever else the file could not give back as typed: characters outside code page 1251.
    IniFile probe;
    // Round trip: a one-key section is written to a file held in memory, serialized and parsed
    // again. Unless the only section that comes back is exactly the name, the name would not
    // survive the file.
    probe.writeString(name, QStringLiteral("0x31"), QString());
    IniFile back;
    back.parse(probe.serialize());
    if (back.sections() != QStringList{name})
        return QStringLiteral("Имя шаблона содержит символы, которые нельзя сохранить в файле шаблонов. "
                              "Задайте другое имя.");
    return QString();
}

TemplateSaveResult SaveTemplate(const QString& path, const QString& name, const std::vector<ParamRow>& rows,
                                TemplateSource source)
{
    // The name is checked here too, so a caller that never ran TemplateNameProblem still gets
    // BadName.
    if (!TemplateNameProblem(name).isEmpty())
        return TemplateSaveResult::BadName;
    // The file as it stands now: the new section joins every other line of it. A file that
    // cannot be read would come back empty, so it is never saved over.
    IniFile file;
    if (!file.load(path))
        return TemplateSaveResult::Failed;
    if (file.hasSection(name))
        return TemplateSaveResult::Exists;
    // ReadColumn takes each row's "Чтение" value, and WriteColumn takes its "Запись" value.
    const int column = source == TemplateSource::ReadColumn ? kFieldReadValue : kFieldWriteValue;
    for (const ParamRow& row : rows) {
        if (!file.writeString(name, row.Code(), row.field(column)))
            return TemplateSaveResult::Failed;  // a text the file cannot hold; nothing written
    }
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists, so it fails only when the folder cannot
    // be made.
    if (!QDir().mkpath(folder) || !file.save(path))
        return TemplateSaveResult::Failed;
    return TemplateSaveResult::Saved;
}

std::optional<QString> SaveTemplateFromTable(const QString& path, const std::vector<ParamRow>& rows,
                                             const std::function<std::optional<TemplateSource>()>& chooseSource)
{
    QString name;
    // Cancelling the name prompt ends the save without any message.
    if (!Prompts().input(kTemplateNameCaption, kTemplateNamePrompt, name))
        return std::nullopt;
    if (const QString problem = TemplateNameProblem(name); !problem.isEmpty()) {
        Prompts().message(problem);
        return std::nullopt;
    }
    {
        // These checks come before the source dialog, so a clash or an unreadable file is reported
        // before a column is chosen. The file is released before the dialog opens, and
        // SaveTemplate checks again afterwards.
        IniFile file;
        if (!file.load(path)) {
            Prompts().message(kTemplateSaveFailedText);
            return std::nullopt;
        }
        if (file.hasSection(name)) {
            Prompts().message(kTemplateExistsText);
            return std::nullopt;
        }
    }
    // An empty chooseSource counts as a cancel.
    const std::optional<TemplateSource> source = chooseSource ? chooseSource() : std::nullopt;
    if (!source)
        return std::nullopt;
    switch (SaveTemplate(path, name, rows, *source)) {
    case TemplateSaveResult::Saved: ShowStatusMessage(kTemplateSaved); return name;
    case TemplateSaveResult::Exists: Prompts().message(kTemplateExistsText); break;  // stored meanwhile
    case TemplateSaveResult::BadName:
    case TemplateSaveResult::Failed: Prompts().message(kTemplateSaveFailedText); break;
    }
    return std::nullopt;
}
