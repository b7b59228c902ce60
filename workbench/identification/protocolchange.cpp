/*
 * Writes a device's host protocol and wraps that write in the action for the selected post. For
 * protocols 0 and 4, the variant parameter 559 is written first. A device that accepts the variant
 * gets protocol 0 in parameter 47, and one that does not know the variant gets the protocol's own
 * number. ChangeDeviceProtocol checks the post and its address, asks for confirmation, then sends
 * the known password and writes under a line hold. The outcome is shown after the hold ends.
 */
#include "workbench/identification/protocolchange.h"

#include "link/adminpassword.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "link/netaddress.h"
#include "link/textprotocol.h"
#include "workbench/confirmation.h"

namespace {

constexpr int kProtocolParam = 47;
constexpr int kVariantParam = 559;

}  // namespace

QString ProtocolName(int n)
{
    switch (n) {
    case kProtocol20: return QStringLiteral("2.0");
    case kProtocolPde: return QStringLiteral("PDE");
    case kProtocolZoren: return QStringLiteral("Зорен");
    case kProtocolIskra: return QStringLiteral("Искра");
    case kProtocol2N: return QStringLiteral("2-Н");
    default: return QStringLiteral("Протокол #") + QString::number(n);
    }
}

bool WriteProtocolParams(int addr, int proto, int& err, uint32_t id, int* deviceCode)
{
    int code = 0;
    QString value = QString::number(proto);
    // Example: 2-Н gives variant "1" and 2.0 gives "0", while the other protocols have no variant
    // and skip the first write.
    const QString variant = proto == kProtocol20 ? QStringLiteral("0") : proto == kProtocol2N ? QStringLiteral("1") : QString();
    err = 0;
    bool variantTaken = false;
    if (!variant.isEmpty()) {
        int e = 0;
        if (WriteParamText(addr, kVariantParam, variant, e, id, &code)) {
            // A device that knows the variant runs both variants as protocol 0.
            value = QStringLiteral("0");
            variantTaken = true;
        } else if (!IsNotSupportedResult(e)) {
            err = e;
            if (deviceCode)
                *deviceCode = code;
            return false;
        }
    }
    int e = 0;
    code = 0;
    const bool taken = WriteParamText(addr, kProtocolParam, value, e, id, &code);
    if (deviceCode)
        *deviceCode = code;
    // Once the variant has been accepted, a device that does not know parameter 47 still counts as
    // changed.
    if (taken || (IsNotSupportedResult(e) && variantTaken)) {
        err = 0;
        return true;
    }
    // When neither parameter is known the result is 227, and any other error passes through
    // unchanged.
    err = IsNotSupportedResult(e) ? 227 : e;
    return false;
}

void ChangeDeviceProtocol(int proto, bool postSelected, const QString& addressText)
{
    if (!postSelected) {
        ShowMessageBox(39, QString());
        return;
    }
    // A negative result means the text gave no address, and nothing more is shown here.
    const int addr = ParseNetAddress(addressText);
    if (addr < 0)
        return;
    // %s is replaced with the protocol name, so protocol 3 gives question 229 naming Искра.
    QString question = GetMessageText(proto == kProtocol20 || proto == kProtocol2N ? 228 : 229);
    question.replace(QStringLiteral("%s"), ProtocolName(proto));
    if (!ConfirmYesNo(question))
        return;

    int err = 0;
    int deviceCode = 0;
    bool changed = false;
    {
        CommandLineHold busy;
        if (!busy)
            return;
        // An ID of 0 selects the post by its network address.
        err = SendAdminPasswordQuietly(addr, 0, &deviceCode);
        if (err == kResultOk)
            changed = WriteProtocolParams(addr, proto, err, 0, &deviceCode);
    }
    // Shown once the line is free again (a refused password opens a box).
    if (changed)
        ShowStatusMessage(230);
    else
        ShowTextResult(err, deviceCode);
}
