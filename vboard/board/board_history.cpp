#include "board/board_history.h"

#include <time.h>

#include <algorithm>
#include <any>

namespace vboard {

namespace {

// What one part of a snapshot holds: the board's memory, and the records that grow as the run
// goes on, by their capacity; any other part is a few registers and counters.
std::size_t part_bytes(const std::any& part) {
    constexpr std::size_t kSmallPart = 256;
    if (const auto* memory = std::any_cast<MemoryState>(&part))
        return memory->ram.capacity();
    if (const auto* log = std::any_cast<AccessLogState>(&part))
        return log->records.capacity() * sizeof(AccessRecord);
    if (const auto* host = std::any_cast<HostTerminalState>(&part)) {
        std::size_t steps = host->steps.capacity() * sizeof(HostStep);
        for (const HostStep& step : host->steps)
            steps += step.bytes.capacity();
        return sizeof(HostTerminalState) + steps +
               host->received.capacity() * sizeof(HostReceivedByte);
    }
    if (const auto* times = std::any_cast<std::vector<Picos>>(&part))
        return times->capacity() * sizeof(Picos);
    if (const auto* diagnostics = std::any_cast<std::vector<Diagnostic>>(&part)) {
        std::size_t bytes = diagnostics->capacity() * sizeof(Diagnostic);
        for (const Diagnostic& d : *diagnostics)
            bytes += d.text.capacity();
        return bytes;
    }
    return kSmallPart;
}

std::size_t snapshot_bytes(const MachineSnapshot& snapshot) {
    std::size_t bytes = snapshot.parts.capacity() * sizeof(std::any);
    for (const std::any& part : snapshot.parts)
        bytes += part_bytes(part);
    return bytes;
}

// An input's closure and text as held.
constexpr std::size_t kInputBytes = sizeof(HistoryInput) + 64;

// A run's reasons that leave the board able to go on.
bool goes_on(StopReason reason) {
    return reason == StopReason::TimeReached || reason == StopReason::Stuck ||
           reason == StopReason::Lockup || reason == StopReason::Address ||
           reason == StopReason::Stopped;
}

}  // namespace

BoardHistory::BoardHistory(Board& board, std::size_t budget)
    : board_(board), budget_(budget), present_(board.machine().now()) {}

void BoardHistory::begin() {
    if (snapshots_.empty())
        take_snapshot();
}

// ---- inputs --------------------------------------------------------------------------

void BoardHistory::input(std::string what, std::function<void(Board&)> apply) {
    begin();  // the board as it was before the first input, which is given again from there
    apply(board_);
    note(std::move(what), std::move(apply));
}

void BoardHistory::note(std::string what, std::function<void(Board&)> apply) {
    if (away_)
        drop_future();
    log(std::move(what), std::move(apply));
}

void BoardHistory::log(std::string what, std::function<void(Board&)> apply) {
    begin();
    present_ = board_.machine().now();
    inputs_.push_back({present_, std::move(what), std::move(apply)});
    next_input_ = first_input_ + inputs_.size();
    bytes_ += kInputBytes + inputs_.back().what.capacity();
    keep_to_budget();
}

void BoardHistory::restart() {
    snapshots_.clear();
    first_input_ += inputs_.size();
    next_input_ = first_input_;
    inputs_.clear();
    bytes_ = 0;
    away_ = false;
    present_ = board_.machine().now();
    take_snapshot();
}

const HistoryInput* BoardHistory::next_input() const {
    const std::uint64_t k = next_input_ - first_input_;
    return k < inputs_.size() ? &inputs_[k] : nullptr;
}

void BoardHistory::give_due_inputs() {
    for (const HistoryInput* in = next_input(); in && in->at <= board_.machine().now();
         in = next_input()) {
        in->apply(board_);
        ++next_input_;
    }
}

// ---- snapshots ----------------------------------------------------------------------

void BoardHistory::take_snapshot() {
    Machine& machine = board_.machine();
    const auto start = std::chrono::steady_clock::now();
    Snapshot s{machine.now(), machine.clock().instructions(), next_input_, board_.save(), 0};
    snapshot_cost_ = std::chrono::steady_clock::now() - start;
    ran_ = {};
    s.bytes = snapshot_bytes(s.state);
    bytes_ += s.bytes;
    snapshots_.push_back(std::move(s));
    keep_to_budget();
}

void BoardHistory::keep_to_budget() {
    while (bytes_ > budget_ && snapshots_.size() > 1) {
        bytes_ -= snapshots_.front().bytes;
        snapshots_.pop_front();
        // The inputs before the oldest snapshot can no longer be given again.
        for (; first_input_ < snapshots_.front().inputs; ++first_input_) {
            bytes_ -= kInputBytes + inputs_.front().what.capacity();
            inputs_.pop_front();
        }
    }
}

void BoardHistory::keep_present() {
    begin();
    if (away_)
        return;
    const Snapshot& last = snapshots_.back();
    if (last.at != present_ || last.inputs != next_input_)
        take_snapshot();
    away_ = true;
}

void BoardHistory::drop_future() {
    const Picos now = board_.machine().now();
    while (snapshots_.size() > 1 &&
           (snapshots_.back().at > now || snapshots_.back().inputs > next_input_)) {
        bytes_ -= snapshots_.back().bytes;
        snapshots_.pop_back();
    }
    while (first_input_ + inputs_.size() > next_input_) {
        bytes_ -= kInputBytes + inputs_.back().what.capacity();
        inputs_.pop_back();
    }
    present_ = now;
    away_ = false;
}

std::size_t BoardHistory::snapshot_at_or_before(Picos t) const {
    const auto after = std::ranges::upper_bound(snapshots_, t, {}, &Snapshot::at);
    return after == snapshots_.begin() ? 0
                                       : static_cast<std::size_t>(after - snapshots_.begin()) - 1;
}

std::size_t BoardHistory::snapshots_before(Picos t) const {
    return static_cast<std::size_t>(std::ranges::lower_bound(snapshots_, t, {}, &Snapshot::at) -
                                    snapshots_.begin());
}

void BoardHistory::restore(std::size_t i) {
    board_.restore(snapshots_[i].state);
    next_input_ = snapshots_[i].inputs;
}

void BoardHistory::segment(std::size_t i) {
    keep_present();
    restore(i);
}

HistoryExtent BoardHistory::extent() const {
    if (snapshots_.empty())
        return {present_, board_.machine().clock().instructions(), present_, 0, 0, 0, budget_};
    return {snapshots_.front().at,
            snapshots_.front().instructions,
            present_,
            snapshots_.size(),
            inputs_.size(),
            bytes_,
            budget_};
}

// ---- running through the past ------------------------------------------------------------

Picos BoardHistory::next_stop() const {
    if (!away_)
        return kNever;
    const HistoryInput* in = next_input();
    return in ? std::min(in->at, present_) : present_;
}

std::chrono::nanoseconds BoardHistory::host_time() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

void BoardHistory::arrived(std::optional<std::chrono::nanoseconds> ran) {
    if (ran) {
        ran_ += *ran;
    } else {
        const std::chrono::nanoseconds arrival = host_time();
        ran_ += arrival - last_arrival_;
        last_arrival_ = arrival;
    }
    const Picos now = board_.machine().now();
    if (away_) {
        if (now < present_) {
            give_due_inputs();
            return;
        }
        // Back at the present: exactly as it was left.
        if (now == present_)
            restore(snapshots_.size() - 1);
        else
            give_due_inputs();
        away_ = false;
    }
    present_ = now;
    if (snapshots_.empty() ||
        ((ran_ >= kWorkInterval || now - snapshots_.back().at >= kLongestInterval) &&
         ran_ >= kCostRatio * snapshot_cost_))
        take_snapshot();
}

bool BoardHistory::replay_to(Picos goal, const Runner& run) {
    Machine& machine = board_.machine();
    for (;;) {
        give_due_inputs();
        const Picos now = machine.now();
        if (now >= goal)
            return true;
        const HistoryInput* in = next_input();
        const RunResult result = run(in ? std::min(goal, in->at) : goal);
        if (machine.now() == now || !goes_on(result.reason))
            return false;
    }
}

bool BoardHistory::run_plain_to(Picos goal) {
    return replay_to(goal, [this](Picos until) { return board_.run_until(until); });
}

RunResult BoardHistory::step_within() {
    Machine& machine = board_.machine();
    const Picos stop = next_stop();
    const MachineSnapshot before = stop == kNever ? MachineSnapshot{} : board_.save();
    RunResult result = machine.step();
    // A step never passes over an input's moment (or the present): it ends there.
    if (machine.now() > stop) {
        board_.restore(before);
        result = board_.run_until(stop);
    }
    give_due_inputs();
    return result;
}

bool BoardHistory::step_once() {
    const Picos now = board_.machine().now();
    step_within();
    return board_.machine().now() > now;
}

RunResult BoardHistory::step() {
    RunResult result = step_within();
    arrived();
    return result;
}

bool BoardHistory::go_to(Picos t) {
    keep_present();
    bool inside = true;
    if (t >= present_) {
        inside = t == present_;
        restore(snapshots_.size() - 1);
        away_ = false;
        return inside;
    }
    if (t < oldest()) {
        t = oldest();
        inside = false;
    }
    restore(snapshot_at_or_before(t));
    run_plain_to(t);
    return inside;
}

// Runs on to instruction `n` (not before the present position), by runs that cannot pass it
// (each instruction takes a cycle at least, and the core clock is taken to go at most twice
// as fast during one), then by steps; false when it passed it all the same.
bool BoardHistory::run_to_instruction(std::uint64_t n) {
    constexpr std::uint64_t kStepped = 64;
    Machine& machine = board_.machine();
    while (machine.clock().instructions() < n && machine.now() < present_) {
        const std::uint64_t left = n - machine.clock().instructions();
        if (left <= kStepped) {
            if (!step_once())
                return false;
            continue;
        }
        const Picos until = std::min(present_, machine.now() + left * machine.clock().period() / 2);
        if (!run_plain_to(until))
            return false;
    }
    return machine.clock().instructions() == n;
}

bool BoardHistory::go_to_instruction(std::uint64_t n) {
    keep_present();
    const Snapshot& last = snapshots_.back();
    if (n >= last.instructions) {
        go_to(present_);
        return n == last.instructions;
    }
    if (n < snapshots_.front().instructions) {
        go_to(oldest());
        return false;
    }
    const auto after = std::ranges::upper_bound(snapshots_, n, {}, &Snapshot::instructions);
    const auto i = static_cast<std::size_t>(after - snapshots_.begin()) - 1;
    restore(i);
    if (run_to_instruction(n))
        return true;
    // The clock sped up more than allowed for: step all the way.
    restore(i);
    while (board_.machine().clock().instructions() < n && step_once()) {
    }
    return board_.machine().clock().instructions() == n;
}

bool BoardHistory::step_back() {
    keep_present();
    Machine& machine = board_.machine();
    const Picos here = machine.now();
    if (here <= oldest())
        return false;
    const std::uint64_t instructions = machine.clock().instructions();
    const std::size_t i = snapshots_before(here) - 1;
    // Near: one instruction before here, whence steps lead here.
    const std::uint64_t near = instructions == 0 ? 0 : instructions - 1;
    restore(i);
    if (machine.clock().instructions() < near && !run_to_instruction(near))
        restore(i);
    // The last position before here of the steps from there.
    for (;;) {
        const MachineSnapshot at = board_.save();
        const std::uint64_t at_inputs = next_input_;
        if (!step_once() || machine.now() >= here) {
            board_.restore(at);
            next_input_ = at_inputs;
            break;
        }
    }
    return true;
}

}  // namespace vboard
