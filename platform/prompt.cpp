/*
 * Puts the Prompt boxes on screen with Qt and chooses which Prompt the program uses. Each box is
 * built on the stack inside a lambda handed to RunOnUi. The lambda captures the caller's locals by
 * reference and writes the answer or the edited value straight into them. Without a QApplication
 * the text goes to stderr and the answer is negative. Prompts returns the pointer SetPrompts
 * stored, or else one function-local QtPrompt. Empty titles are filled in by MessageTitle and
 * YesNoTitle.
 */
#include "platform/prompt.h"

#include <atomic>
#include <cstdio>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/runonui.h"

namespace {

// Boxes need a widget application; a console run (or a test without one) gets the text on
// stderr and the negative answer instead of an abort inside Qt.
bool HaveWidgets()
{
    // Null both when no application exists and when it is only a QCoreApplication or
    // QGuiApplication.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

void ToStderr(const QString& title, const QString& text)
{
    // UTF-8 keeps the Cyrillic titles readable on stderr.
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
}

QMessageBox::Icon IconOf(Prompt::Kind kind)
{
    switch (kind) {
    case Prompt::Kind::Warning: return QMessageBox::Warning;
    case Prompt::Kind::Error: return QMessageBox::Critical;
    case Prompt::Kind::Information: return QMessageBox::Information;
    case Prompt::Kind::Plain: break;
    }
    // Plain has no icon of its own and ends up here.
    return QMessageBox::NoIcon;
}

class QtPrompt : public Prompt {
public:
    void message(const QString& text, Kind kind, const QString& title) override
    {
        const QString shownTitle = MessageTitle(kind, title);
        if (!HaveWidgets()) { ToStderr(shownTitle, text); return; }
        RunOnUi([&] {
            QMessageBox box(IconOf(kind), shownTitle, text, QMessageBox::NoButton, QApplication::activeWindow());
            QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
            box.setDefaultButton(ok);
            // OK is also the escape button, so Esc and closing the window end the box the same way
            // as OK.
            box.setEscapeButton(ok);
            box.exec();
        });
    }

    bool yesNo(const QString& text, const QString& title) override
    {
        const QString shownTitle = YesNoTitle(title);
        if (!HaveWidgets()) { ToStderr(shownTitle, text); return false; }
        bool yes = false;
        RunOnUi([&] {
            QMessageBox box(QMessageBox::Question, shownTitle, text, QMessageBox::NoButton, QApplication::activeWindow());
            QPushButton* yesButton = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
            QPushButton* noButton = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
            box.setDefaultButton(yesButton);
            // Esc or closing the window counts as "Нет", so yes stays false, while Enter picks the
            // default "Да".
            box.setEscapeButton(noButton);
            box.exec();
            yes = box.clickedButton() == yesButton;
        });
        return yes;
    }

    bool input(const QString& caption, const QString& prompt, QString& value, bool masked) override
    {
        // Without widgets, value stays as the caller passed it.
        if (!HaveWidgets()) { ToStderr(caption, prompt); return false; }
        bool ok = false;
        RunOnUi([&] {
            QDialog dialog(QApplication::activeWindow());
            dialog.setObjectName(QStringLiteral("PromptInput"));
            dialog.setWindowTitle(caption);
            // The layout, label, edit and buttons all belong to the stack dialog and go with it
            // when the lambda returns.
            auto* layout = new QVBoxLayout(&dialog);
            auto* label = new QLabel(prompt, &dialog);
            label->setObjectName(QStringLiteral("PromptLabel"));
            auto* edit = new QLineEdit(value, &dialog);
            edit->setObjectName(QStringLiteral("PromptEdit"));
            if (masked) {
                edit->setEchoMode(QLineEdit::Password);
                // The style's own bullet differs between styles; the program shows "*".
                edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
            }
            // Selecting the preset text lets the first keystroke replace it.
            edit->selectAll();
            auto* buttons = new QDialogButtonBox(&dialog);
            QPushButton* okButton = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
            buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
            okButton->setDefault(true);
            QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
            QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
            layout->addWidget(label);
            layout->addWidget(edit);
            layout->addWidget(buttons);
            dialog.setMinimumWidth(300);
            // value is written only on OK; Cancel, Esc or closing leaves the caller's text
            // untouched.
            if (dialog.exec() == QDialog::Accepted) {
                value = edit->text();
                ok = true;
            }
        });
        return ok;
    }
};

QtPrompt& QtPrompts()
{
    // Built on first use, and only when nothing has been installed by then.
    static QtPrompt prompts;
    return prompts;
}

std::atomic<Prompt*> installed{nullptr};

} // namespace

Prompt& Prompts()
{
    Prompt* p = installed.load();
    // The pointer is read on every call, so SetPrompts(nullptr) switches back to the Qt boxes at
    // once.
    return p ? *p : QtPrompts();
}

void SetPrompts(Prompt* p)
{
    installed.store(p);
}

QString MessageTitle(Prompt::Kind kind, const QString& title)
{
    if (!title.isEmpty()) return title;
    switch (kind) {
    case Prompt::Kind::Warning: return QStringLiteral("Предупреждение");
    case Prompt::Kind::Error: return QStringLiteral("Ошибка");
    case Prompt::Kind::Plain:
    case Prompt::Kind::Information: break;
    }
    // Plain and Information share the program's own title.
    return QStringLiteral("Настройка 458Р2Д");
}

QString YesNoTitle(const QString& title)
{
    return title.isEmpty() ? QStringLiteral("Подтверждение") : title;
}
