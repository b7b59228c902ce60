#include "workbench/identification/firstpage.h"

#include <utility>

#include <QAction>
#include <QVBoxLayout>

#include "link/volumeformat.h"
#include "platform/safeapplication.h"
#include "workbench/identification/identification.h"
#include "workbench/identification/passwordchange.h"
#include "workbench/identification/protocolchange.h"
#include "workbench/identification/totalizers.h"
#include "workbench/params/bycode.h"

FirstPage::FirstPage(const FirstPageFrames& frames, const FirstPageActions& actions, PairingSteps pairing,
                     QObject* parent)
    : QObject(parent)
{
    // The device configuration and the service commands in their groups, and the actions whose
    // work they share.
    identification_ = new Identification(frames.deviceConfig);
    identification_->setLongRunArea(frames.page);
    {
        // The post list takes its three columns and a scroll bar: the group's sides give it
        // the few pixels that needs within the window's start size.
        auto* layout = new QVBoxLayout(frames.deviceConfig);
        const QMargins m = layout->contentsMargins();
        layout->setContentsMargins(m.left() / 2, m.top(), m.right() / 2, m.bottom());
        layout->addWidget(identification_);
    }
    serviceCommands_ = new ServiceCommands(frames.serviceCommands);
    (new QVBoxLayout(frames.serviceCommands))->addWidget(serviceCommands_);
    connect(actions.pairingMode, &QAction::triggered, this,
            Handler([pairing = std::move(pairing), pages = frames.pages] {
                PairingMode(pairing, pages);
            }));
    connect(actions.expansionModuleMode, &QAction::triggered, this, Handler([] { ExpansionModuleMode(); }));
    connect(actions.changeAdminPass, &QAction::triggered, this, Handler([this] {
        ChangeDevicePassword({[this] { return identification_->idText(); },
                              [this] { identification_->BitBtn1Click(); }});
    }));
    for (const auto& [action, proto] :
         {std::pair{actions.protocol20, kProtocol20}, std::pair{actions.protocol2N, kProtocol2N},
          std::pair{actions.protocolPde, kProtocolPde}, std::pair{actions.protocolZoren, kProtocolZoren}}) {
        connect(action, &QAction::triggered, this, Handler([this, proto = proto] {
            ChangeDeviceProtocol(proto, identification_->hasSelectedPost(), identification_->selectedPostAddressText());
        }));
    }

    // Parameter by code: its post comes from the post list (selectedPostAddress).
    byCode_ = new ByCodeGroup(frames.byCode);
    (new QVBoxLayout(frames.byCode))->addWidget(byCode_);
    byCode_->selectedPostAddress = [this] { return identification_->selectedPostAddressText(); };

    // The totalizer group fills its box on the first page; while it exchanges the page is off.
    totalizers_ = new TotalizersGroup(frames.totalizers);
    (new QVBoxLayout(frames.totalizers))->addWidget(totalizers_);
    totalizers_->longRunArea = frames.page;
    totalizers_->hooks.selectedPostAddress = [this] { return identification_->selectedPostAddress(); };
    totalizers_->hooks.displayDecimals = [] { return CurrentFormatDecimals(); };
    connect(identification_, &Identification::postSelectionChanged, totalizers_, [this] { totalizers_->ClearTotals(); });
}
