#pragma once
// The group " Плотность " of the dispensing page (GroupBox13): the track bar with its arrows,
// the density field with its typed entry, and the one-second tick Timer3 that reads the
// density meter, sends the density and adds chart samples. Wiring only; what it decides is in
// densitysupply.h.

#include <functional>
#include <memory>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "dispensing/densitysupply.h"

class QToolButton;
class TForm7;
class Ui_DensityGroup;

class DensityGroup : public QWidget {
    Q_OBJECT
public:
    // Puts itself into `frame` (GroupBox13), which it shows while a density is supplied.
    // Installs Timer3 as the density tick and the tick's switch at the pump-on edge.
    explicit DensityGroup(QWidget* frame = nullptr);
    ~DensityGroup() override;

    // Where the group reaches the rest of the window. Empty ones do nothing.
    struct Hooks {
        // Held for a whole tick: a close agreed to meanwhile runs its steps after its end.
        std::function<std::shared_ptr<void>()> holdClose;
        // True once the program closes: the tick's meter read stops before its next attempt.
        // Asked from the read's own thread too.
        std::function<bool()> closing;
        // The dispenser address of the page (CSpinEdit2).
        std::function<int()> dispenserAddress;
        // The abort button's click (BitBtn7) and whether a command of the page runs (the
        // abort then waits for its end: the page takes one command at a time).
        std::function<void()> abortDispensing;
        std::function<bool()> commandRunning;
        // The "Плотномер" action's picture, 5 or 6.
        std::function<void(int image)> setActionImage;
    } hooks;

    // The meter dialog whose type, loss settings and port the tick uses.
    void setMeterDialog(TForm7* dialog);

    void Timer3Timer();
    void tbDensityChange();
    void UpDown1ChangingEx(bool up);
    void sbDensClick();
    void eDensityKeyDown(int key);
    // aEmulExecute after the dialog: the source follows its result.
    void densityDialogClosed(bool ok);
    // The density on the track bar (position and selection) and in the field.
    void showDensity(float density);

    // Runs `fn` now, or once the running tick has ended (the meter dialog must not act on the
    // meter's port while a tick reads it).
    void whenTickIdle(std::function<void()> fn);

    QTimer* timer3() { return &timer3_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLook(const DensitySourceLook& look);
    float readMeter();
    void meterLost(const QString& portFailure);
    void abortWhenFree();
    void cancelTypedEntry();

    Ui_DensityGroup* ui;
    QPointer<QWidget> frame_;
    QPointer<TForm7> dialog_;
    QTimer timer3_;
};
