#include "workbench/longrun.h"

#include <QAction>

#include "workbench/mainwindow.h"
#include "workbench/windowlinkui.h"

namespace {
int activeRuns = 0;
}

struct LongRunScope::Busy {
    explicit Busy(TForm1* form) : scope(form) {}
    TForm1::BusyScope scope;
};

const std::vector<const char*>& ExchangeActionNames()
{
    static const std::vector<const char*> names = {
        "aComPort", "aLog", "aSoprMode", "aUst", "aEmul", "aSetTotals", "acChangeAdminPass", "acSoprMode2",
        "acChangeProto20", "acChangeProto2N", "acChangeProtoPDE", "acChangeProtoZoren"};
    return names;
}

bool LongRunActive() { return activeRuns > 0; }

LongRunScope::LongRunScope(QWidget* area)
{
    if (activeRuns > 0) return;
    started_ = true;
    ++activeRuns;
    if (Form1) {
        busy_ = std::make_unique<Busy>(Form1);
        for (const char* name : ExchangeActionNames()) {
            if (QAction* a = Form1->action(name)) {
                actions_.emplace_back(a, a->isEnabled());
                a->setEnabled(false);
            }
        }
    }
    if (auto& hook = LinkWindowHooks().setTerminalSendEnabled) hook(false);
    area_ = area;
    if (area) {
        areaWasEnabled_ = area->isEnabled();
        area->setEnabled(false);
    }
}

LongRunScope::~LongRunScope()
{
    if (!started_) return;
    if (area_) area_->setEnabled(areaWasEnabled_);
    for (auto& [action, was] : actions_)
        if (action) action->setEnabled(was);
    if (auto& hook = LinkWindowHooks().setTerminalSendEnabled) hook(true);
    --activeRuns;
    busy_.reset();  // last: a close held back runs only once everything is back
}
