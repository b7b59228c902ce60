#pragma once
// Answering a modal dialog from the test: its exec() keeps the test's own code from going on
// until it closes, so the answer comes from a timer once the dialog shows.

#include <functional>

#include <QApplication>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

// Runs `answer` once, as soon as `dialog` is visible.
inline void AnswerOnceShown(QWidget* dialog, std::function<void()> answer)
{
    auto* poll = new QTimer(dialog);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, dialog, [=] {
        if (!dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        answer();
    });
    poll->start();
}

// A double click on the first cell of `row`, as the mouse gives it.
inline void DoubleClickRow(QTableWidget* list, int row)
{
    const QPoint at = list->visualItemRect(list->item(row, 0)).center();
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &dbl);
}
