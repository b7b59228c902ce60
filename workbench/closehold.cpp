/*
 * Keeps the close holder in one function-local static; HoldMainWindowClose calls it when
 * installed.
 */
#include "workbench/closehold.h"

namespace {

std::function<std::shared_ptr<void>()>& Holder()
{
    static std::function<std::shared_ptr<void>()> holder;
    return holder;
}

}  // namespace

std::shared_ptr<void> HoldMainWindowClose()
{
    const auto& holder = Holder();
    // Without a holder the hold is null.
    return holder ? holder() : nullptr;
}

void SetMainWindowCloseHolder(std::function<std::shared_ptr<void>()> holder) { Holder() = std::move(holder); }
