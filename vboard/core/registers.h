#pragma once

#include <array>
#include <cstdint>

namespace vboard {

// The architectural registers. r[13] is the stack pointer in use (SP_main in
// handler mode or with CONTROL.SPSEL 0, else SP_process); other_sp is the other
// one. r[15] is the address of the next instruction to execute.
struct CpuRegisters {
    std::array<std::uint32_t, 16> r{};
    std::uint32_t other_sp = 0;
    std::uint32_t ipsr = 0;  // current exception number, 0 in thread mode
    bool n = false, z = false, c = false, v = false;
    bool thumb = true;     // EPSR.T; executing with it clear faults
    bool primask = false;  // PRIMASK.PM
    bool spsel = false;    // CONTROL.SPSEL
    bool event = false;    // the event register of WFE/SEV

    bool operator==(const CpuRegisters&) const = default;

    std::uint32_t apsr() const {
        return std::uint32_t{n} << 31 | std::uint32_t{z} << 30 | std::uint32_t{c} << 29 |
               std::uint32_t{v} << 28;
    }
    std::uint32_t xpsr() const { return apsr() | std::uint32_t{thumb} << 24 | (ipsr & 0x3F); }
    std::uint32_t control() const { return std::uint32_t{spsel} << 1; }
    bool uses_process_stack() const { return ipsr == 0 && spsel; }
    std::uint32_t msp() const { return uses_process_stack() ? other_sp : r[13]; }
    std::uint32_t psp() const { return uses_process_stack() ? r[13] : other_sp; }
};

}  // namespace vboard
