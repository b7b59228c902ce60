#pragma once
// Modal boxes through one small interface: the program installs nothing and gets the Qt
// boxes; tests install a scripted double and answer the questions themselves.

#include <QString>

class Prompt {
public:
    virtual ~Prompt() = default;

    enum class Kind { Plain, Warning, Error, Information };

    // Modal box with one OK button. Title: "Настройка 458Р2Д" for Plain/Information,
    // "Предупреждение" for Warning, "Ошибка" for Error unless `title` is non-empty.
    virtual void message(const QString& text, Kind kind = Kind::Plain, const QString& title = QString()) = 0;
    // Yes/No box ("Да", "Нет"); title "Подтверждение" unless given. True for Yes.
    virtual bool yesNo(const QString& text, const QString& title = QString()) = 0;
    // Input box with "OK" and "Отмена"; masked shows "*". True for OK (value updated).
    virtual bool input(const QString& caption, const QString& prompt, QString& value, bool masked = false) = 0;
};

// The installed one (a Qt one by default). Safe to call from any thread: the Qt boxes run
// on the window thread and the caller waits for the answer.
Prompt& Prompts();
// Installs `p` (nullptr: back to the Qt one). The caller keeps ownership.
void SetPrompts(Prompt* p);

// The title a message box of `kind` shows when the caller gives none.
QString MessageTitle(Prompt::Kind kind, const QString& title = QString());
// The title of the Yes/No box when the caller gives none.
QString YesNoTitle(const QString& title = QString());
