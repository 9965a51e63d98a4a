#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "chip/clock_tree.h"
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
    std::uint64_t oscer_hz() const override { return oscer; }
    const std::uint32_t& gates() const override { return scgc; }

    std::uint64_t core = 40'000'000;
    std::uint64_t bus = 20'000'000;
    std::uint64_t timer = 40'000'000;
    std::uint64_t oscer = Osc::kCrystalHz;
    std::uint32_t scgc = ~std::uint32_t{0};
};

// Fires the events due up to `t` and leaves the clock at `t`, as time passes while the core
// runs without a register access: the edges of a frame that a line holds stay put off.
inline void fire_events_until(Scheduler& scheduler, Picos t) {
    while (scheduler.next_due() <= t) {
        scheduler.advance_to(std::max(scheduler.now(), scheduler.next_due()));
        scheduler.run_due();
    }
    scheduler.advance_to(t);
}

// The same, and then the lines' edges due by `t`, for the test to look at, as a run of the
// board ends.
inline void run_until(Scheduler& scheduler, Picos t) {
    fire_events_until(scheduler, t);
    scheduler.settle_deferred(t);
}

// 0x00 to 0xFF in order.
inline std::vector<std::uint8_t> every_byte_value() {
    std::vector<std::uint8_t> all(256);
    for (unsigned i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    return all;
}

inline std::vector<std::string> texts(const Diagnostics& diagnostics) {
    std::vector<std::string> out;
    for (const Diagnostic& d : diagnostics.all())
        out.push_back(d.text);
    return out;
}

// Register offsets of the clock blocks.
constexpr std::uint32_t kIcsC1 = offset_in(Ics::kRegisters, "C1");
constexpr std::uint32_t kIcsC2 = offset_in(Ics::kRegisters, "C2");
constexpr std::uint32_t kIcsS = offset_in(Ics::kRegisters, "S");
constexpr std::uint32_t kOscCr = offset_in(Osc::kRegisters, "CR");
constexpr std::uint32_t kSimScgc = offset_in(Sim::kRegisters, "SCGC");
constexpr std::uint32_t kSimClkdiv = offset_in(Sim::kRegisters, "CLKDIV");

// The chip's clock tree from its three blocks, with the core clock announcements recorded.
struct ClockRig {
    Scheduler scheduler;
    Diagnostics diagnostics;
    Osc osc{scheduler, diagnostics};
    Ics ics{scheduler, diagnostics, osc};
    Sim sim{scheduler, diagnostics};
    ClockTree tree{osc, ics, sim};
    std::vector<std::uint64_t> announced;

    ClockRig() {
        tree.on_core_clock([this](std::uint64_t hz) { announced.push_back(hz); });
    }
    std::uint8_t ics_s() { return static_cast<std::uint8_t>(*ics.read(kIcsS, 1)); }
    std::uint8_t osc_cr() { return static_cast<std::uint8_t>(*osc.read(kOscCr, 1)); }

    // The clock set-up of the firmware's start-up, register by register.
    void system_init_writes() {
        sim.write(kSimClkdiv, 4, 0);
        sim.write(kSimClkdiv, 4, *sim.read(kSimClkdiv, 4) | 0x01000000);
        ics.write(kIcsC2, 1, *ics.read(kIcsC2, 1) & 0x0F);
        osc.write(kOscCr, 1, 0x94);
        ics.write(kIcsC1, 1, 0x1A);
    }
};

constexpr Picos us(std::uint64_t n) {
    return n * kPicosPerMicro;
}
constexpr Picos ms(std::uint64_t n) {
    return n * kPicosPerMilli;
}

}  // namespace vboard::test
