#pragma once

// The core's paths that its single steps and its blocks both take inline: the fetch, the loads
// and stores with their checks, the end of a batch. Only the core's own files include this.

#include <fmt/format.h>

#include <cstring>

#include "cpu.h"

namespace vboard {

constexpr std::uint32_t bit_of(std::uint32_t x, unsigned n) {
    return (x >> n) & 1;
}

[[gnu::always_inline]] inline std::uint16_t Cpu::fetch(std::uint32_t address) {
    std::uint16_t h;
    if (address < kFlashSize) {
        std::memcpy(&h, flash_ + address, 2);
        return h;
    }
    if (address - kRamBase < kRamSize) {
        std::memcpy(&h, memory_.ram_at(address), 2);
        return h;
    }
    fault(fmt::format("instruction fetch from 0x{:08x}, where no memory can be executed", address));
}

template <unsigned N>
[[gnu::always_inline]] inline std::uint32_t Cpu::load(std::uint32_t address) {
    if (address & (N - 1)) [[unlikely]] {
        unaligned_fault(address, N, false);
    }
    std::uint32_t v = 0;
    if (address - kRamBase < kRamSize) {
        std::memcpy(&v, memory_.ram_at(address), N);
        if (log_.has_watches()) [[unlikely]] {
            log_watch(address, N, false, v);
        }
        return v;
    }
    if (address < kFlashSize) {
        std::memcpy(&v, flash_ + address, N);
        return v;
    }
    v = bus_load(address, N);
    last_read_ = {address, v, N};
    return v;
}

template <unsigned N>
[[gnu::always_inline]] inline void Cpu::store(std::uint32_t address, std::uint32_t value) {
    if (address & (N - 1)) [[unlikely]] {
        unaligned_fault(address, N, true);
    }
    if (address - kRamBase < kRamSize) {
        std::uint8_t* p = memory_.ram_at(address);
        std::uint32_t old = 0;
        std::memcpy(&old, p, N);
        if constexpr (N < 4) {
            value &= (std::uint32_t{1} << (N * 8)) - 1;
        }
        if (old != value) {
            ++effects_;
            std::memcpy(p, &value, N);
            store_into_code(address);
        }
        if (log_.has_watches()) [[unlikely]] {
            log_watch(address, N, true, value);
        }
        return;
    }
    if (address < kFlashSize) {
        flash_write_fault(address, N);
    }
    bus_store(address, N, value);
}

// After an access outside the core alone, the run loop may let the batch go on: the deadline
// stands if the rate stayed (the budget counts cycles at it), and T is still set (an observer
// may have put an even PC).
[[gnu::always_inline]] inline bool Cpu::goes_on_after_outside(const Batch& bounds) {
    if (signals_ == kSignalOutside && bounds.go_on != nullptr && clock_.period() == batch_period_ &&
        state_.regs.thumb && (*bounds.go_on)()) {
        signals_ = 0;
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline bool Cpu::batch_ends(std::uint64_t cycles, std::uint64_t& budget,
                                                   const Batch& bounds) {
    if (signals_ != 0) [[unlikely]] {
        if (signals_ & kSignalLoop) {
            signals_ &= ~kSignalLoop;
            if (bounds.idle != nullptr && !bounds.idle->passes_over(loop_branch_)) {
                note_loop_arrival(*bounds.idle);
            }
        }
        if (signals_ != 0 && !goes_on_after_outside(bounds)) {
            sync_clock();
            signals_ &= ~kSignalYield;
            return true;
        }
    }
    if (cycles >= budget) {
        sync_clock();
        return true;
    }
    budget -= cycles;
    return false;
}

}  // namespace vboard
