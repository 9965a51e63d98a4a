#include "harness/code_watches.h"

#include <algorithm>

namespace vboard {

void CodeWatches::add(std::uint32_t address, Action action) {
    watches_.push_back({address, std::move(action)});
}

void CodeWatches::add_once(std::uint32_t address, Action action) {
    watches_.push_back({address, std::move(action), true});
}

RunResult CodeWatches::run(const Runner& runner, const RunLimits& limits) {
    const std::vector<std::uint32_t>& own = limits.stop_at;
    for (;;) {
        RunLimits with_watches = limits;
        for (const Watch& w : watches_)
            with_watches.stop_at.push_back(w.address);
        RunResult end = runner(with_watches);
        if (end.reason != StopReason::Address)
            return end;
        // The actions here, taken out first: one may add a watch.
        std::vector<Action> due;
        for (auto w = watches_.begin(); w != watches_.end();) {
            if (w->address != end.pc) {
                ++w;
                continue;
            }
            due.push_back(w->action);
            w = w->once ? watches_.erase(w) : w + 1;
        }
        for (const Action& action : due)
            action();
        // The run goes on from the watched address: its first instruction is not checked.
        if (due.empty() || std::ranges::find(own, end.pc) != own.end())
            return end;
    }
}

}  // namespace vboard
