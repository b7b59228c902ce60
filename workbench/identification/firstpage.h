#pragma once
// The first page "Идентификация" as one piece: the device configuration with its post list, the
// service commands, the parameter by code and the totalizer group, each in its group box, and
// the actions whose work they share (pairing mode, expansion-module mode, the device password
// and the host protocol). The main window makes one and hands it the boxes and the actions.

#include <QObject>
#include <QPointer>

#include "workbench/identification/servicemodes.h"

class ByCodeGroup;
class Identification;
class QAction;
class QWidget;
class ServiceCommands;
class TotalizersGroup;

// The boxes of the page the groups go into.
struct FirstPageFrames {
    QWidget* page = nullptr;             // the page: off while its groups run long
    QWidget* pages = nullptr;            // every page: off while the pairing runs
    QWidget* deviceConfig = nullptr;     // the device configuration with the post list
    QWidget* serviceCommands = nullptr;  // " Сервисные команды "
    QWidget* byCode = nullptr;           // " Чтение и запись произвольного параметра "
    QWidget* totalizers = nullptr;       // the totalizers
};

// The main window's actions the page carries out.
struct FirstPageActions {
    QAction* pairingMode = nullptr;          // aSoprMode
    QAction* expansionModuleMode = nullptr;  // acSoprMode2
    QAction* changeAdminPass = nullptr;      // acChangeAdminPass
    QAction* protocol20 = nullptr;           // acChangeProto20
    QAction* protocol2N = nullptr;           // acChangeProto2N
    QAction* protocolPde = nullptr;          // acChangeProtoPDE
    QAction* protocolZoren = nullptr;        // acChangeProtoZoren
};

class FirstPage : public QObject {
    Q_OBJECT
public:
    // `pairing`: what pairing mode needs of the port dialog (made later than the page).
    FirstPage(const FirstPageFrames& frames, const FirstPageActions& actions, PairingSteps pairing,
              QObject* parent = nullptr);

    // The page's other groups, and the windows made later, find the selected post through
    // identification().
    Identification* identification() const { return identification_; }
    ServiceCommands* serviceCommands() const { return serviceCommands_; }
    ByCodeGroup* byCode() const { return byCode_; }
    TotalizersGroup* totalizers() const { return totalizers_; }

private:
    Identification* identification_ = nullptr;
    ServiceCommands* serviceCommands_ = nullptr;
    ByCodeGroup* byCode_ = nullptr;
    TotalizersGroup* totalizers_ = nullptr;
};
