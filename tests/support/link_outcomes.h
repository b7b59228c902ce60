#pragma once
// Tables of reply outcomes run against the emulated device, each row on a fresh device so that
// no reply of one row can leak into the next.

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "support/device_model.h"

// For each row: a fresh emulated link, `setup` when given, the row's `faults` queued and
// RxBuffer filled with the canary; then `check(row, link)`.
template <class Row, class Check>
void RunOnFreshLinks(const std::vector<Row>& rows, const std::function<void(EmulatedLink&)>& setup, Check check)
{
    for (const Row& row : rows) {
        EmulatedLink link;
        ASSERT_TRUE(link.open());
        if (setup)
            setup(link);
        for (const EmulatorFault& f : row.faults)
            link.emu.pushFault(f);
        EmulatedLink::fillCanary();
        check(row, link);
    }
}
