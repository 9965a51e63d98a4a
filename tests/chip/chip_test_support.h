#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "chip/clocks.h"
#include "core/diagnostics.h"
#include "core/interrupt_lines.h"
#include "core/scheduler.h"

namespace vboard::test {

// Interrupt lines that remember their levels.
class FakeInterruptLines : public InterruptLines {
  public:
    void set_irq_level(unsigned irq, bool asserted) override { levels.at(irq) = asserted; }
    std::array<bool, 32> levels{};
};

// A clock tree with frequencies and gates set by the test.
class FakeClocks : public Clocks {
  public:
    std::uint64_t core_hz() const override { return core; }
    std::uint64_t bus_hz() const override { return bus; }
    std::uint64_t timer_hz() const override { return timer; }
    bool gate_open(std::uint32_t mask) const override { return (scgc & mask) == mask; }

    std::uint64_t core = 40'000'000;
    std::uint64_t bus = 20'000'000;
    std::uint64_t timer = 40'000'000;
    std::uint32_t scgc = ~std::uint32_t{0};
};

// Runs every event due up to t, each at its own time, and leaves the clock at t.
inline void run_until(Scheduler& scheduler, Picos t) {
    while (scheduler.next_due() <= t) {
        scheduler.advance_to(std::max(scheduler.now(), scheduler.next_due()));
        scheduler.run_due();
    }
    scheduler.advance_to(t);
}

inline std::vector<std::string> texts(const Diagnostics& diagnostics) {
    std::vector<std::string> out;
    for (const Diagnostic& d : diagnostics.all())
        out.push_back(d.text);
    return out;
}

constexpr Picos us(std::uint64_t n) {
    return n * kPicosPerMicro;
}
constexpr Picos ms(std::uint64_t n) {
    return n * kPicosPerMilli;
}

}  // namespace vboard::test
