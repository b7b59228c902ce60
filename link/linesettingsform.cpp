/*
 * Finds the line-settings controls under a dialog half by object name once, at construction, and
 * keeps pointers to them. read copies the six list indexes and five time-out texts into a
 * PortSettingsForm, and show writes one back the same way. ShowPortList refills a port box from
 * ChoosePortSelection's answer while the box's signals are held.
 */
#include "link/linesettingsform.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

namespace {

// Looks up a control of type T by object name under `half`. A missing or misnamed control ends the
// program with qFatal, so no member is ever left null for read and show.
template <class T>
T* Control(QWidget* half, const char* name)
{
    T* w = half->findChild<T*>(QLatin1String(name));
    if (!w)
        qFatal("The line settings lack their control %s", name);
    return w;
}

}  // namespace

PortSelection ShowPortList(QComboBox* box, const QStringList& ports, const QString& portName, bool portOpen)
{
    const PortSelection sel = ChoosePortSelection(ports, portName, portOpen);
    // The blocker holds the box's signals until return, so clearing, refilling and reselecting
    // reach no slot connected to the box.
    const QSignalBlocker block(box);
    box->clear();
    box->addItems(ports);
    box->setCurrentIndex(sel.index);
    if (sel.index < 0)
        // An open port that dropped out of an empty list keeps its name, so closing keeps it.
        box->setEditText(ports.isEmpty() && portOpen ? portName : QString());
    return sel;
}

LineSettingsForm::LineSettingsForm(QWidget* half)
    : baud_(Control<QComboBox>(half, "cbBaudRate")),
      byteSize_(Control<QComboBox>(half, "cbByteSize")),
      stopBits_(Control<QComboBox>(half, "cbStopBits")),
      parity_(Control<QComboBox>(half, "cbParity")),
      rts_(Control<QComboBox>(half, "cbRTS")),
      dtr_(Control<QComboBox>(half, "cbDTR"))
{
    // One validator, parented to `half`, is shared by all five edits. It accepts up to three
    // digits, and the empty text too.
    static const char* const kEditNames[kTimeoutEdits] = {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"};
    // Typing is held to digits; what still gets in (set from code: the meter opens with
    // four-digit values) is checked when applied.
    auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), half);
    for (int e = 0; e < kTimeoutEdits; ++e) {
        timeouts_[e] = Control<QLineEdit>(half, kEditNames[e]);
        timeouts_[e]->setValidator(digits);
    }
}

PortSettingsForm LineSettingsForm::read() const
{
    PortSettingsForm f;
    f.baudIndex = baud_->currentIndex();
    f.byteSizeIndex = byteSize_->currentIndex();
    f.stopBitsIndex = stopBits_->currentIndex();
    f.parityIndex = parity_->currentIndex();
    f.rtsIndex = rts_->currentIndex();
    f.dtrIndex = dtr_->currentIndex();
    for (int e = 0; e < kTimeoutEdits; ++e)
        f.timeouts[e] = timeouts_[e]->text();
    return f;
}

void LineSettingsForm::show(const PortSettingsForm& f) const
{
    baud_->setCurrentIndex(f.baudIndex);
    byteSize_->setCurrentIndex(f.byteSizeIndex);
    stopBits_->setCurrentIndex(f.stopBitsIndex);
    parity_->setCurrentIndex(f.parityIndex);
    rts_->setCurrentIndex(f.rtsIndex);
    dtr_->setCurrentIndex(f.dtrIndex);
    for (int e = 0; e < kTimeoutEdits; ++e)
        timeouts_[e]->setText(f.timeouts[e]);
}
