#include "chip/pwt.h"

#include "chip/register_lanes.h"

namespace vboard {

namespace {

constexpr std::uint32_t kR1 = 0x0;
constexpr std::uint32_t kControlBits = 0xFFF0;  // POVIE .. PCLKS
constexpr std::uint32_t kFlags = Pwt::kPwtov | Pwt::kPwtrdy;
constexpr unsigned kPreShift = 8;
constexpr unsigned kEdgeShift = 11;
constexpr unsigned kPinselShift = 13;
constexpr std::uint32_t kPclks = 0x8000;
constexpr std::uint64_t kCounterRange = 0x10000;

}  // namespace

Pwt::Pwt(Scheduler& scheduler, const Clocks& clocks, const Sim& sim, InterruptLines& irqs,
         Diagnostics& diagnostics)
    : scheduler_(scheduler),
      clocks_(clocks),
      sim_(sim),
      irqs_(irqs),
      diagnostics_(diagnostics),
      gate_("PWT", Sim::kScgcPwt, "SIM_SCGC_PWT", clocks, scheduler, diagnostics) {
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
    overflow_.cancel();
    state_ = PwtState{};
    update_irq();
}

const Signal* Pwt::selected_input() const {
    unsigned input = (state_.control >> kPinselShift) & 3u;
    if (input < 3)
        return inputs_[input];
    unsigned uart = sim_.uart_to_pwt();
    return uart < 3 ? uart_rx_[uart] : nullptr;
}

std::uint16_t Pwt::count() const {
    return running() ? running_count() : state_.stopped_count;
}

std::uint16_t Pwt::running_count() const {
    std::uint64_t edges = state_.clock.edges_until(scheduler_.now());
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
    irqs_.set_irq_level(kIrq, asserted);
}

std::uint32_t Pwt::flags() const {
    return (state_.overflow ? kPwtov : 0) | (state_.ready ? kPwtrdy : 0);
}

std::uint32_t Pwt::register_value(std::uint32_t reg) const {
    if (reg != kR1)
        return state_.npw | std::uint32_t{count()} << 16;
    return std::uint32_t{state_.ppw} << 16 | state_.control | flags();
}

std::optional<std::uint32_t> Pwt::read(std::uint32_t offset, unsigned size) {
    if (offset + size > kSize || !gate_.admits(offset, false))
        return std::nullopt;
    LaneAccess access = LaneAccess::of(offset, size);
    if (access.reg == kR1 && (access.mask & kFlags))
        state_.armed = flags();
    return access.extract(register_value(access.reg));
}

std::optional<std::uint32_t> Pwt::peek(std::uint32_t offset, unsigned size) const {
    if (offset + size > kSize || !gate_.open())
        return std::nullopt;
    LaneAccess access = LaneAccess::of(offset, size);
    return access.extract(register_value(access.reg));
}

bool Pwt::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (offset + size > kSize || !gate_.admits(offset, true))
        return false;
    LaneAccess access = LaneAccess::of(offset, size);
    if (access.reg != kR1) {
        report_read_only_write(diagnostics_, scheduler_.now(), "PWT_R2", value);
        return true;
    }
    std::uint32_t written = access.place(value);
    if (access.mask & kFlags) {
        std::uint32_t cleared = state_.armed & ~written;
        if (cleared & kPwtov)
            state_.overflow = false;
        if (cleared & kPwtrdy)
            state_.ready = false;
        state_.armed = 0;
    }
    bool was_enabled = running();
    state_.control = access.merge(state_.control, value) & kControlBits;
    bool enabled = running();
    if (enabled && !was_enabled)
        start();
    if (!enabled && was_enabled)
        stop();
    if (written & kPwtsr)
        soft_reset();
    update_irq();
    return true;
}

bool Pwt::read_is_repeatable(std::uint32_t offset, unsigned size) const {
    LaneAccess access = LaneAccess::of(offset, size);
    bool reads_counter = access.reg != kR1 && (access.mask & 0xFFFF0000u);
    return !(reads_counter && running());
}

}  // namespace vboard
