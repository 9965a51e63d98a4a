#include "profile/execution_recorder.h"

#include <numeric>
#include <stdexcept>

#include "core/memory.h"

namespace vboard {

namespace {

// A stack deeper than this (a call that never returns, over and over) grows no further: its
// deeper calls are counted in the deepest frame.
constexpr std::size_t kMaxDepth = 256;
// Nested handlers: ARMv6-M's priorities allow a few; more means returns went unseen.
constexpr std::size_t kMaxContexts = 64;
constexpr std::size_t kSlots = (kFlashSize + kRamSize) / 2;
constexpr std::size_t kNoSlot = kSlots;

}  // namespace

std::uint64_t CallTree::total_cycles() const {
    return std::accumulate(nodes.begin(), nodes.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const StackNode& n) { return sum + n.cycles; });
}

std::vector<std::uint32_t> CallTree::stack_of(std::uint32_t node) const {
    std::vector<std::uint32_t> frames;
    for (std::uint32_t n = node; n != 0; n = nodes[n].parent)
        frames.push_back(nodes[n].frame);
    return {frames.rbegin(), frames.rend()};
}

ExecutionRecorder::ExecutionRecorder(Machine& machine, FunctionMap functions)
    : machine_(machine),
      functions_(std::move(functions)),
      runs_(kSlots + 1),
      jumps_(kSlots + 1),
      entries_(functions_.size()),
      contexts_(1),
      expected_(machine.pc()) {
    for (std::uint32_t i = 0; i < functions_.size(); ++i)
        tree_.frame_names.push_back(functions_.name(i));
    const auto add = [this](const char* name) {
        tree_.frame_names.emplace_back(name);
        return static_cast<std::uint32_t>(tree_.frame_names.size() - 1);
    };
    unknown_frame_ = add("[unknown]");
    entry_frame_ = add("[exception entry]");
    asleep_frame_ = add("[asleep]");
    halted_frame_ = add("[halted]");
    if (machine.execution_observer() != nullptr)
        throw std::logic_error("the machine is recorded already: it has one execution observer");
    tree_.nodes.push_back({0, 0, 0});
    // The first step, at a function's first instruction (after a reset: Reset_Handler), enters it.
    last_frame_ = unknown_frame_;
    machine_.set_execution_observer(this);
}

ExecutionRecorder::~ExecutionRecorder() {
    if (machine_.execution_observer() == this)
        machine_.set_execution_observer(nullptr);
}

std::size_t ExecutionRecorder::slot(std::uint32_t address) {
    if (Memory::in_flash(address, 2))
        return (address - kFlashBase) / 2;
    if (Memory::in_ram(address, 2))
        return (kFlashSize + address - kRamBase) / 2;
    return kNoSlot;
}

std::uint64_t ExecutionRecorder::runs(std::uint32_t address) const {
    return runs_[slot(address)];
}

std::uint64_t ExecutionRecorder::jumps(std::uint32_t address) const {
    return jumps_[slot(address)];
}

std::uint64_t ExecutionRecorder::entries(std::uint32_t address) const {
    const std::uint32_t f = functions_.find(address);
    return f != FunctionMap::kNone && functions_.start(f) == address ? entries_[f] : 0;
}

std::uint32_t ExecutionRecorder::frame_of(std::uint32_t address) {
    if (address - found_low_ < found_high_ - found_low_)
        return found_frame_;
    const std::uint32_t f = functions_.find(address);
    if (f == FunctionMap::kNone)
        return unknown_frame_;
    found_low_ = functions_.start(f);
    found_high_ = functions_.end(f);
    found_frame_ = f;
    return f;
}

std::uint32_t ExecutionRecorder::child(std::uint32_t parent, std::uint32_t frame) {
    const std::uint64_t key = std::uint64_t{parent} << 32 | frame;
    const auto [it, added] =
        children_.try_emplace(key, static_cast<std::uint32_t>(tree_.nodes.size()));
    if (added)
        tree_.nodes.push_back({parent, frame, 0});
    return it->second;
}

std::uint32_t ExecutionRecorder::leaf(std::uint32_t frame) {
    const Stack& stack = contexts_.back();
    const std::uint32_t parent = stack.empty() ? 0 : stack.back().node;
    if (parent != cached_parent_ || frame != cached_frame_) {
        cached_parent_ = parent;
        cached_frame_ = frame;
        cached_node_ = child(parent, frame);
    }
    return cached_node_;
}

void ExecutionRecorder::start_again() {
    contexts_.assign(1, {});
    last_flow_ = Flow::Straight;
    last_frame_ = unknown_frame_;
}

void ExecutionRecorder::on_step(const CoreStep& step) {
    if (step.address != expected_)
        start_again();
    const std::uint32_t frame = frame_of(step.address);
    std::uint32_t node;
    if (step.flow == Flow::Entry) {
        if (contexts_.size() < kMaxContexts)
            contexts_.emplace_back();
        else
            contexts_.back().clear();
        node = child(leaf(frame_of(step.next)), entry_frame_);
    } else {
        node = leaf(frame);
    }
    tree_.nodes[node].cycles += step.cycles;

    Ran ran{step.address, step.cycles, node, FunctionMap::kNone, step.executed, false};
    if (step.executed) {
        const std::size_t s = slot(step.address);
        ++runs_[s];
        const bool entered = frame < functions_.size() && functions_.start(frame) == step.address &&
                             (last_flow_ != Flow::Straight || last_frame_ != frame);
        if (entered) {
            ++entries_[frame];
            ran.entered = frame;
        }
        if (step.next != step.address + 2 && step.next != step.address + 4) {
            ++jumps_[s];
            ran.jumped = true;
        }
    }
    ran_[steps_++ % kPassSteps] = ran;

    Stack& stack = contexts_.back();
    switch (step.flow) {
        case Flow::Call:
            if (stack.size() < kMaxDepth)
                stack.push_back({step.link, node});
            break;
        case Flow::Straight:
            if (!stack.empty() && stack.back().return_address == step.next)
                stack.pop_back();
            break;
        case Flow::Return:
            if (contexts_.size() > 1)
                contexts_.pop_back();
            else
                stack.clear();
            break;
        case Flow::TailChain:
            stack.clear();
            break;
        case Flow::Entry:
            break;
    }
    expected_ = step.next;
    last_frame_ = frame;
    last_flow_ = step.flow;
}

void ExecutionRecorder::on_idle(CoreIdle why, std::uint64_t cycles) {
    const std::uint32_t at = leaf(frame_of(expected_));
    const std::uint32_t node = child(at, why == CoreIdle::Asleep ? asleep_frame_ : halted_frame_);
    tree_.nodes[node].cycles += cycles;
}

bool ExecutionRecorder::on_repeat(const IdlePass& pass, std::uint64_t n) {
    const std::uint64_t k = pass.instructions;
    if (k == 0 || k > kPassSteps || k > steps_)
        return false;
    std::uint64_t cycles = 0;
    for (std::uint64_t i = steps_ - k; i < steps_; ++i) {
        if (!ran_[i % kPassSteps].executed)
            return false;
        cycles += ran_[i % kPassSteps].cycles;
    }
    if (cycles != pass.cycles)
        return false;
    for (std::uint64_t i = steps_ - k; i < steps_; ++i) {
        const Ran& r = ran_[i % kPassSteps];
        const std::size_t s = slot(r.address);
        runs_[s] += n;
        if (r.jumped)
            jumps_[s] += n;
        if (r.entered != FunctionMap::kNone)
            entries_[r.entered] += n;
        tree_.nodes[r.node].cycles += n * r.cycles;
    }
    return true;
}

}  // namespace vboard
