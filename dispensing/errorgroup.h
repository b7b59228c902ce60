#pragma once
// The group " Ошибка ": the error lamp, the error text StaticText5 and the small status button
// "С" (BitBtn12), whose click the page handles.

#include <QWidget>

class QPushButton;
class Ui_ErrorGroup;

class ErrorGroup : public QWidget {
    Q_OBJECT
public:
    explicit ErrorGroup(QWidget* parent = nullptr);
    ~ErrorGroup() override;

    void setError(bool on);  // Image10 over Image5
    void setErrorText(const QString& text);
    QString errorText() const;
    QPushButton* statusButton() const;

private:
    Ui_ErrorGroup* ui;
};
