/*
 * The position always stays within min_..max_. Both auto-repeating arrow buttons and the Up and
 * Down keys caught on the buddy field go through step, which reads the field first so a number
 * typed by hand is where the next step starts.
 */
#include "platform/updown.h"

#include <climits>

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/numbertext.h"

UpDown::UpDown(QWidget* parent) : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QToolButton* b : {up_, down_}) {
        b->setAutoRepeat(true);
        // The arrows never take focus, so typing in the buddy field goes on while they are
        // clicked.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
        b->setFixedWidth(17);
        b->setIconSize(QSize(7, 7));
        layout->addWidget(b);
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(up_, &QToolButton::clicked, this, [this] { step(true); });
    connect(down_, &QToolButton::clicked, this, [this] { step(false); });
}

// As tall as the edit field beside it.
QSize UpDown::sizeHint() const { return QSize(17, fontMetrics().height() + 8); }

void UpDown::setRange(int minimum, int maximum)
{
    min_ = minimum;
    // A maximum below the minimum collapses the range: setRange(10, 5) gives 10..10, and the old
    // position is clamped again to 10.
    max_ = maximum < minimum ? minimum : maximum;
    setPosition(pos_);
}

void UpDown::setPosition(int position)
{
    pos_ = position < min_ ? min_ : (position > max_ ? max_ : position);
}

void UpDown::setBuddy(QLineEdit* field)
{
    if (buddy_)
        buddy_->removeEventFilter(this);
    buddy_ = field;
    if (buddy_)
        buddy_->installEventFilter(this);
}

QLineEdit* UpDown::buddy() const { return qobject_cast<QLineEdit*>(buddy_.data()); }

void UpDown::step(bool up)
{
    QLineEdit* field = buddy();
    if (field) {
        // Text that is not a whole number in int range leaves the position as it was; a typed 500
        // in range 0..100 clamps to 100, so Up then stays at 100.
        const std::optional<int64_t> typed =
            ReadWholeNumber(field->text(), {NumberBlanks::Any, true, INT_MIN, INT_MAX});
        if (typed)
            setPosition(static_cast<int>(*typed));
    }
    if (up && pos_ < max_)
        ++pos_;
    else if (!up && pos_ > min_)
        --pos_;
    if (field)
        field->setText(QString::number(pos_));
    emit clicked(up);
}

bool UpDown::eventFilter(QObject* watched, QEvent* event)
{
    // Keys reach a disabled control's field unhandled.
    if (watched == buddy_ && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
