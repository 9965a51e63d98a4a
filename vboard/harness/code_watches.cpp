#include "harness/code_watches.h"

#include <algorithm>

namespace vboard {

void CodeWatches::add(std::uint32_t address, Action action) {
    watches_.push_back({address, std::move(action)});
}

RunResult CodeWatches::run(const Runner& runner, RunLimits limits) const {
    const std::vector<std::uint32_t> own = limits.stop_at;
    for (const Watch& w : watches_)
        limits.stop_at.push_back(w.address);
    for (;;) {
        RunResult end = runner(limits);
        if (end.reason != StopReason::Address)
            return end;
        bool watched = false;
        for (const Watch& w : watches_) {
            if (w.address == end.pc) {
                watched = true;
                w.action();
            }
        }
        // The run goes on from the watched address: its first instruction is not checked.
        if (!watched || std::ranges::find(own, end.pc) != own.end())
            return end;
    }
}

}  // namespace vboard
