#include "platform/keyfilter.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace {

class CharFilter : public QObject {
public:
    CharFilter(QObject* parent, CharPredicate allowed) : QObject(parent), allowed_(std::move(allowed)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const QChar c = TypedChar(*static_cast<QKeyEvent*>(event));
        if (c.isNull())
            return false;
        return !allowed_(c);
    }

private:
    CharPredicate allowed_;
};

}  // namespace

QChar TypedChar(const QKeyEvent& event)
{
    const int key = event.key();
    // Keys that move or delete without typing (Delete reports 0x7F as its text on some
    // platforms) and Enter, Tab, Esc, which belong to the dialog, pass untouched.
    switch (key) {
    case Qt::Key_Delete: case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Tab:
    case Qt::Key_Backtab: case Qt::Key_Escape:
        return QChar();
    case Qt::Key_Backspace:
        return QChar(8);
    default:
        break;
    }
    const auto mods = event.modifiers();
    if ((mods & Qt::ControlModifier) && !(mods & (Qt::AltModifier | Qt::MetaModifier))
        && key >= Qt::Key_A && key <= Qt::Key_Z)
        return QChar(key - Qt::Key_A + 1);
    if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QChar();  // other shortcuts (Ctrl+Insert, Alt+letter) are the window's
    const QString text = event.text();
    if (text.isEmpty() || text[0].unicode() == 0x7F)
        return QChar();
    return text[0];
}

void InstallCharFilter(QWidget* field, CharPredicate allowed)
{
    field->installEventFilter(new CharFilter(field, std::move(allowed)));
}

bool NumberFieldCharAllowed(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || u == 8 || u == 3 || u == 22 || u == '.' || u == ',';
}
