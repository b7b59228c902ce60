#pragma once
// The terminal window: the running exchange with the device, and a raw frame typed by the
// operator in hexadecimal (built and sent by the functions of terminalframe.h).

#include <functional>
#include <memory>

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "link/terminalframe.h"

class Ui_TForm4;

class TForm4 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);
    ~TForm4() override;

    // Chooses the file to save into ("" when cancelled); tests replace it.
    std::function<QString(QWidget* parent)> saveFileChooser;

    QStringList memoLines() const;

    // The send button; off while a long run holds the line for its rows.
    void setSendEnabled(bool enabled);

public slots:
    // One line of the exchange; may be called from any thread, lands on the window thread.
    void appendMemoLine(const QString& line);

    void Button1Click();  // "Очистка"
    void Button2Click();  // "Передать"
    void N2Click();       // "Сохранить"

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui_TForm4> ui;
    void scrollMemoToEnd();

    bool memoHasLines_ = false;  // tells an empty memo from one holding a single empty line
    // The memo shows its last line as lines come in, until the user scrolls away from it.
    bool followEnd_ = true;
};
