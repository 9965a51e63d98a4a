/*
 * Turns edges of the selected input into phase widths without ticking a counter: it keeps the
 * clock edge number at which the counter last restarted and subtracts. A write of R1 starts and
 * stops the counting; in between, on_signal hands input edges to edge, which takes the width,
 * restarts the counter and lets latch store the width. Each restart also moves the overflow timer,
 * so that it fires 0x10000 counting edges after the latest one.
 */
#include "chip/pwt.h"

namespace vboard {

namespace {

constexpr std::uint32_t kControlBits = 0xFFF0;  // POVIE .. PCLKS
constexpr std::uint32_t kFlags = Pwt::kPwtov | Pwt::kPwtrdy;
constexpr unsigned kPreShift = 8;
constexpr unsigned kEdgeShift = 11;
constexpr unsigned kPinselShift = 13;
constexpr std::uint32_t kPclks = 0x8000;
constexpr std::uint64_t kCounterRange = 0x10000;

}  // namespace

Pwt::Pwt(Scheduler& scheduler, const Clocks& clocks, const Sim& sim, Diagnostics& diagnostics)
    : PeripheralWith("PWT", kRegisters, scheduler, diagnostics),
      scheduler_(scheduler),
      clocks_(clocks),
      sim_(sim) {
    reset();
}

void Pwt::connect_input(unsigned input, Signal& signal) {
    inputs_.at(input) = &signal;
    signal.watch(*this);
}

void Pwt::connect_uart_rx(unsigned uart, Signal& signal) {
    uart_rx_.at(uart) = &signal;
    signal.watch(*this);
}

void Pwt::reset() {
    // The timer is not part of state_, so clearing the state alone would leave a pending overflow
    // to fire.
    overflow_.cancel();
    state_ = PwtState{};
    update_irq();
}

const Signal* Pwt::selected_input() const {
    unsigned input = (state_.control >> kPinselShift) & 3u;
    if (input < 3)
        return inputs_[input];
    // The routing is looked up at each call; a value above 2 selects no line, and the null result
    // matches no signal.
    unsigned uart = sim_.uart_to_pwt();
    return uart < 3 ? uart_rx_[uart] : nullptr;
}

std::uint16_t Pwt::count() const {
    return running() ? running_count() : state_.stopped_count;
}

std::uint16_t Pwt::running_count() const {
    std::uint64_t edges = state_.clock.edges_until(scheduler_.now());
    // 70000 edges after a start this gives 4464, whether or not overflow() has already moved
    // counter_start on by 0x10000.
    return static_cast<std::uint16_t>(edges - state_.counter_start);
}

void Pwt::start() {
    unsigned pre = (state_.control >> kPreShift) & 7u;
    std::uint64_t hz = (state_.control & kPclks) ? clocks_.oscer_hz() : clocks_.timer_hz();
    state_.clock = ClockPhase{scheduler_.now(), hz, std::uint64_t{1} << pre};
    state_.measuring = false;
    restart_counter(0);
}

void Pwt::stop() {
    // PWTEN is already clear here, so count() would return the old stopped count.
    state_.stopped_count = running_count();
    overflow_.cancel();
}

// The counter starts from 0 at a clock edge; it overflows 0x10000 edges later.
void Pwt::restart_counter(std::uint64_t at_edge) {
    state_.counter_start = at_edge;
    Picos at = state_.clock.time_of_edge(at_edge + kCounterRange);
    if (at == kNever) {
        overflow_.cancel();
    } else {
        overflow_.schedule(at);
    }
}

void Pwt::soft_reset() {
    state_.overflow = false;
    state_.ready = false;
    state_.armed = 0;
    state_.ppw = 0;
    state_.npw = 0;
    state_.stopped_count = 0;
    if (running()) {
        state_.measuring = false;
        restart_counter(state_.clock.edges_until(scheduler_.now()));
    }
}

void Pwt::overflow() {
    state_.overflow = true;
    // Counting on from the old start, not from the present time, keeps the phase being measured;
    // its width is then latched modulo 0x10000.
    restart_counter(state_.counter_start + kCounterRange);
    update_irq();
}

void Pwt::on_signal(const Signal& signal, bool level, Picos at) {
    if (!running() || &signal != selected_input())
        return;
    edge(level, at);
}

void Pwt::edge(bool rising, Picos at) {
    unsigned mode = (state_.control >> kEdgeShift) & 3u;
    bool starts_on_rising = (mode & 1u) != 0;
    std::uint64_t edges = state_.clock.edges_until(at);
    if (!state_.measuring) {
        if (rising != starts_on_rising)
            return;
        state_.measuring = true;
        restart_counter(edges);
        return;
    }
    std::uint16_t width = static_cast<std::uint16_t>(edges - state_.counter_start);
    restart_counter(edges);
    latch(rising, width);
    update_irq();
}

// A rising edge ends a low phase, a falling edge a high phase.
void Pwt::latch(bool rising, std::uint16_t width) {
    unsigned mode = (state_.control >> kEdgeShift) & 3u;
    bool all_edges = (mode & 2u) != 0;
    if (all_edges) {
        (rising ? state_.npw : state_.ppw) = width;
        state_.ready = true;
        return;
    }
    bool period_ends = rising == ((mode & 1u) != 0);
    // With EDGE 0, a falling edge at 0, a rising one at 30 and a falling one at 80 store 30 here,
    // then latch PPW 50 and NPW 30 together, so both belong to the same period.
    if (!period_ends) {
        state_.first_width = width;
        return;
    }
    state_.ppw = rising ? state_.first_width : width;
    state_.npw = rising ? width : state_.first_width;
    state_.ready = true;
}

void Pwt::update_irq() {
    std::uint32_t c = state_.control;
    bool asserted =
        (c & kPwtie) && (((c & kPrdyie) && state_.ready) || ((c & kPovie) && state_.overflow));
    irq_.set(asserted);
}

std::uint32_t Pwt::flags() const {
    return (state_.overflow ? kPwtov : 0) | (state_.ready ? kPwtrdy : 0);
}

std::uint32_t Pwt::value_of(unsigned index) const {
    if (index == kR2)
        return state_.npw | std::uint32_t{count()} << 16;
    return std::uint32_t{state_.ppw} << 16 | state_.control | flags();
}

void Pwt::after_read(unsigned index, std::uint32_t lanes) {
    if (index == kR1 && (lanes & kFlags))
        state_.armed = flags();
}

// R1 (R2 reads only): `written` in the register's bit positions.
void Pwt::write_register(unsigned, std::uint32_t written, std::uint32_t lanes) {
    if (lanes & kFlags) {
        // With both flags armed, writing PWTRDY 1 and PWTOV 0 clears only PWTOV. A flag set since
        // the read is not armed and survives; the next clearing needs a new read.
        std::uint32_t cleared = state_.armed & ~written;
        if (cleared & kPwtov)
            state_.overflow = false;
        if (cleared & kPwtrdy)
            state_.ready = false;
        state_.armed = 0;
    }
    bool was_enabled = running();
    // The mask keeps PWTSR and the flags out of the stored control. start() reads PRE and PCLKS
    // from it, so it must be stored first.
    state_.control = ((state_.control & ~lanes) | written) & kControlBits;
    bool enabled = running();
    if (enabled && !was_enabled)
        start();
    if (!enabled && was_enabled)
        stop();
    // After stop(), so that the count it saved is cleared too.
    if (written & kPwtsr)
        soft_reset();
    update_irq();
}

bool Pwt::repeats(const std::any& earlier, const Period& period) const {
    PwtState moved_back = state_;
    if (running()) {
        const auto start = state_.clock.edge_before(state_.counter_start, period.time);
        if (!start)
            return false;
        // Only the restart edge may have moved, and by exactly the period; widths, flags and armed
        // bits must match as they are.
        moved_back.counter_start = *start;
    }
    return moved_back == state_in(earlier);
}

void Pwt::repeat(const std::any& earlier, const Period&, std::uint64_t count) {
    // A start that moved from edge 100 to 180 goes on to 580 for a count of 5.
    state_.counter_start += count * (state_.counter_start - state_in(earlier).counter_start);
}

// PWTC (the upper half of R2) moves while the counter runs.
bool Pwt::repeatable(std::uint32_t offset, unsigned size) const {
    bool reads_counter = offset + size > kRegisters[kR2].offset + 2;
    return !(reads_counter && running());
}

}  // namespace vboard
