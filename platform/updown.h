#pragma once
// A pair of arrow buttons that step a whole-number position within a range, as an up-down
// control beside an edit field does. Not tied to a field, the owner writes the position where
// it wants (clicked); tied to a buddy field, the position is taken from the field's text
// before each step and written back as decimal text after it, and the Up and Down keys in
// the field step it too.

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QToolButton;

class UpDown : public QWidget {
    Q_OBJECT
public:
    explicit UpDown(QWidget* parent = nullptr);

    void setRange(int minimum, int maximum);
    int minimum() const { return min_; }
    int maximum() const { return max_; }

    int position() const { return pos_; }
    // Clamped to the range; no signal.
    void setPosition(int position);

    // Ties the arrows to `field` (nullptr: none).
    void setBuddy(QLineEdit* field);
    QLineEdit* buddy() const;

    // What a click on an arrow does: one step towards the end it points at (none at that end),
    // then clicked(up) - also when the position stood at the end already.
    void step(bool up);

    QSize sizeHint() const override;

signals:
    void clicked(bool up);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* up_;
    QToolButton* down_;
    QPointer<QObject> buddy_;  // as a plain object: a field being destroyed is one no longer
    int min_ = 0;
    int max_ = 100;
    int pos_ = 0;
};
