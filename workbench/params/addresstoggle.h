#pragma once
// The network address of a window's exchanges, changed only on purpose: the address spin and,
// beside it, a toggle with a pencil that stays down. With the toggle up the address is fixed:
// the spin is read-only at its full width. With it down the operator types the address into
// the spin, narrower from the same left edge, while the toggle stays beside the full width
// (kFixedWidth), where the operator clicked it. The windows place the toggle, and lock or free
// their other controls, themselves.

#include <QPoint>

class QSpinBox;
class QToolButton;

class AddressToggle {
public:
    static constexpr int kFixedWidth = 94;
    static constexpr int kEditingWidth = 78;

    // Whether the fixed spin, read-only in any case, stays on or goes off as well.
    enum class FixedSpin { On, Off };

    // Puts the pencil on `toggle`.
    AddressToggle(QSpinBox* spin, QToolButton* toggle, FixedSpin fixedSpin);

    // The toggle is down: the address is being typed.
    bool down() const;
    int address() const;
    // The spin fixed or open to typing, its top left at `topLeft` in its parent.
    void setFixed(bool fixed, const QPoint& topLeft, int height);

private:
    QSpinBox* spin_;
    QToolButton* toggle_;
    FixedSpin fixedSpin_;
};
