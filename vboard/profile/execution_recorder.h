#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/execution_observer.h"
#include "core/machine.h"
#include "profile/function_map.h"

namespace vboard {

// Where the cycles went, as a tree of call stacks: each node a frame (a function, or one of
// the pseudo frames below) under its parent, with the cycles spent in it and not in a callee.
// The root's children are the roots of the stacks: the function reset starts in, and each
// exception handler, which starts a stack of its own (what it interrupted is not below it).
struct StackNode {
    std::uint32_t parent;
    std::uint32_t frame;  // index into CallTree::frame_names
    std::uint64_t cycles = 0;
};

struct CallTree {
    std::vector<StackNode> nodes;          // nodes[0] is the root, with no frame or cycles
    std::vector<std::string> frame_names;  // the functions', then the pseudo frames'
    std::uint64_t total_cycles() const;
    // The frames' names from the root's child down to `node`.
    std::vector<std::uint32_t> stack_of(std::uint32_t node) const;
};

// Records from a machine which instructions run how often (for coverage) and where the cycles
// go by call stack (for the profile), from the core's own steps (core/execution_observer.h):
// BL and BLX push a frame, a return to the address a frame holds (BX, POP {PC}) pops it, an
// exception entry starts the handler's own stack and its return goes back to the stack it
// interrupted. Every cycle from the moment it is made lands in one node: an instruction's in
// the function it lies in, under the frames of its stack; an exception entry's in the pseudo
// frame "[exception entry]" under the handler; the cycles asleep in "[asleep]" and halted in
// "[halted]" under where the core stopped. A step that does not start where the last one left
// PC (a reset, a snapshot restored, registers set by a harness or a debugger) starts the stacks
// again from its function.
//
// While it lives the machine single-steps (Machine::set_execution_observer); it detaches when
// destroyed. A machine has one: a second recorder on it is refused (std::logic_error). The idle
// fast-forward stays on: the passes it jumps over are counted as the pass before them ran.
class ExecutionRecorder final : public ExecutionObserver {
  public:
    ExecutionRecorder(Machine& machine, FunctionMap functions);
    ~ExecutionRecorder();
    ExecutionRecorder(const ExecutionRecorder&) = delete;
    ExecutionRecorder& operator=(const ExecutionRecorder&) = delete;

    // How often the instruction at `address` ran, and how often it went on elsewhere than to
    // the instruction after it (a branch taken).
    std::uint64_t runs(std::uint32_t address) const;
    std::uint64_t jumps(std::uint32_t address) const;
    // How often the function that starts at `address` was entered: called, entered as a
    // handler or branched to from another function (a loop back to its first instruction is
    // no entry). 0 for an address where none of the map's functions starts.
    std::uint64_t entries(std::uint32_t address) const;

    const CallTree& calls() const { return tree_; }
    const FunctionMap& functions() const { return functions_; }

    void on_step(const CoreStep& step) override;
    void on_idle(CoreIdle why, std::uint64_t cycles) override;
    bool on_repeat(const IdlePass& pass, std::uint64_t n) override;

  private:
    struct Frame {
        std::uint32_t return_address;
        std::uint32_t node;  // the caller's node
    };
    using Stack = std::vector<Frame>;
    // A step as the last passes of a loop ran it, to count again for passes jumped over.
    struct Ran {
        std::uint32_t address;
        std::uint32_t cycles;
        std::uint32_t node;
        std::uint32_t entered;  // the function entered, or FunctionMap::kNone
        bool executed;
        bool jumped;
    };

    static std::size_t slot(std::uint32_t address);
    // The frame of the function `address` lies in; the last one found is asked first.
    std::uint32_t frame_of(std::uint32_t address);
    std::uint32_t child(std::uint32_t parent, std::uint32_t frame);
    // The node of `frame` on top of the running stack.
    std::uint32_t leaf(std::uint32_t frame);
    void start_again();

    Machine& machine_;
    FunctionMap functions_;
    std::uint32_t unknown_frame_, entry_frame_, asleep_frame_, halted_frame_;
    std::vector<std::uint64_t> runs_, jumps_, entries_;
    CallTree tree_;
    std::unordered_map<std::uint64_t, std::uint32_t> children_;
    std::vector<Stack> contexts_;  // the stacks of thread mode and the handlers active
    std::uint32_t expected_;       // where the last step left PC
    std::uint32_t last_frame_;
    Flow last_flow_ = Flow::Straight;
    // frame_of()'s last function: [low, high) and its frame.
    std::uint32_t found_low_ = 0, found_high_ = 0, found_frame_ = 0;
    // leaf()'s last answer: the node of that frame on that node.
    std::uint32_t cached_parent_ = 0xFFFFFFFF, cached_frame_ = 0, cached_node_ = 0;
    static constexpr std::size_t kPassSteps = 4096;
    std::vector<Ran> ran_ = std::vector<Ran>(kPassSteps);
    std::uint64_t steps_ = 0;
};

}  // namespace vboard
