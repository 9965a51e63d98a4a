#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/run.h"

namespace vboard {

// Actions at chosen places of the program, run as the core reaches them, before the instruction
// there executes, without changing the run: a run stops at each watched address only for its
// actions, then goes on from there.
//
//     CodeWatches watches;
//     watches.add(machine.symbol_address("UART_Init"), [&] { rate = machine.read32(machine.reg(1));
//     }); watches.run([&](const RunLimits& l) { return board.run(l); }, {2 * kPicosPerSecond, {}});
class CodeWatches {
  public:
    using Action = std::function<void()>;
    // How a run is made: Board::run, or a debugger's stub that runs the board.
    using Runner = std::function<RunResult(const RunLimits&)>;

    void add(std::uint32_t address, Action action);
    // A watch for the next arrival only, as an action may add one (at the return address of the
    // call it watches): it takes effect at once, the run going on to it.
    void add_once(std::uint32_t address, Action action);

    // Runs to `limits` with `runner`, the actions at their addresses on the way: returns how
    // the run ended, which is never at a watched address unless it is also one of the limits'
    // own stop addresses.
    RunResult run(const Runner& runner, const RunLimits& limits);

  private:
    struct Watch {
        std::uint32_t address;
        Action action;
        bool once = false;
    };
    std::vector<Watch> watches_;
};

}  // namespace vboard
