#pragma once
// A table of actions, each run once for every request at which the device's end can hang up and
// once with the device silent at its first request instead; the bench such a table runs on keeps
// what the operator was told and counts the frames sent.

#include <cstddef>
#include <ostream>
#include <vector>

#include <QString>

#include "support/device_emulator.h"
#include "support/line_loss.h"
#include "support/scripted_prompt.h"
#include "support/told.h"

// One row: the action, and the request at which the device's end hangs up (0: the device is
// silent at its first request instead).
struct LostLineRow {
    size_t action;
    int lostAt;
    const char* name;  // the action's, for the row's name in a test's listing
};

inline void PrintTo(const LostLineRow& r, std::ostream* os)
{
    *os << r.name;
    if (r.lostAt > 0)
        *os << ", line lost at request " << r.lostAt;
    else
        *os << ", device silent";
}

// `Action` has `name` and `requests`, the requests of the action on a healthy line.
template <class Action>
std::vector<LostLineRow> LostLineRows(const std::vector<Action>& actions)
{
    std::vector<LostLineRow> rows;
    for (size_t a = 0; a < actions.size(); ++a) {
        for (int k = 1; k <= actions[a].requests; ++k)
            rows.push_back({a, k, actions[a].name});
        rows.push_back({a, 0, actions[a].name});
    }
    return rows;
}

// The row's fault: the hang-up at its request, or the device silent.
inline void QueueLineLoss(DeviceEmulator& emu, const LostLineRow& row)
{
    if (row.lostAt > 0)
        HangUpAtRequest(emu, row.lostAt);
    else
        emu.pushFault({EmulatorFault::Kind::Silence, 0, 0, {}});
}

// What a bench of such a table has besides its device and its window: the record of what was
// told, with the prompts scripted into it.
class ToldBench {
public:
    ToldBench() : prompt(ui), prompts(prompt) {}

    // The frames sent, as the exchange log has them.
    int transmissions() const
    {
        int n = 0;
        for (const QString& line : ui.memo)
            n += line.contains(QStringLiteral(">> Передача: "));
        return n;
    }

    ToldUi ui;
    ToldPrompt prompt;
    ScopedPrompts prompts;
};

// The action's preparation on the healthy line, then what it left forgotten: so only the action's
// own requests and messages are seen.
template <class Bench, class Action>
void PrepareAction(Bench& b, const Action& a)
{
    if (a.prepare)
        a.prepare(b);
    b.link.emu.clearLog();
    b.ui.forget();
}
