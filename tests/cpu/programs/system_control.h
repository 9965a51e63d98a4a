#pragma once

#include <stdint.h>

// The ARMv6-M system control registers the CPU test programs use.
namespace scs {

inline volatile uint32_t& reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

inline volatile uint32_t& syst_csr() {
    return reg(0xe000e010);
}
inline volatile uint32_t& syst_rvr() {
    return reg(0xe000e014);
}
inline volatile uint32_t& syst_cvr() {
    return reg(0xe000e018);
}
inline volatile uint32_t& iser() {
    return reg(0xe000e100);
}
inline volatile uint32_t& icer() {
    return reg(0xe000e180);
}
inline volatile uint32_t& ispr() {
    return reg(0xe000e200);
}
inline volatile uint32_t& icpr() {
    return reg(0xe000e280);
}
inline volatile uint32_t& ipr(unsigned n) {
    return reg(0xe000e400 + 4 * n);
}
inline volatile uint32_t& icsr() {
    return reg(0xe000ed04);
}
inline volatile uint32_t& aircr() {
    return reg(0xe000ed0c);
}
inline volatile uint32_t& ccr() {
    return reg(0xe000ed14);
}
inline volatile uint32_t& shpr2() {
    return reg(0xe000ed1c);
}
inline volatile uint32_t& shpr3() {
    return reg(0xe000ed20);
}

constexpr uint32_t kNmiPendSet = 1u << 31;
constexpr uint32_t kPendSvSet = 1u << 28;
constexpr uint32_t kPendSvClear = 1u << 27;
// NMIPENDSET, PENDSVSET, VECTPENDING and VECTACTIVE: the ICSR fields that
// every ARMv6-M implementation has.
constexpr uint32_t kIcsrArchitectural = 0x901ff1ff;

inline void barrier() {
    asm volatile("dsb\n\tisb" ::: "memory");
}

// Sets the priority of SVCall (SHPR2) and of PendSV (SHPR3, SysTick left at 0).
inline void set_svc_priority(uint32_t priority) {
    shpr2() = priority << 24;
}
inline void set_pendsv_priority(uint32_t priority) {
    shpr3() = priority << 16;
}

// Sets the priority of interrupt `irq` with a word access, as the NVIC needs.
inline void set_irq_priority(unsigned irq, uint32_t priority) {
    volatile uint32_t& word = ipr(irq / 4);
    unsigned shift = 8 * (irq % 4);
    word = (word & ~(0xffu << shift)) | (priority << shift);
}

inline void pend_pendsv() {
    icsr() = kPendSvSet;
    barrier();
}

inline void pend_irq(unsigned irq) {
    ispr() = 1u << irq;
    barrier();
}

inline uint32_t ipsr() {
    uint32_t value;
    asm volatile("mrs %0, ipsr" : "=r"(value));
    return value;
}

inline uint32_t control() {
    uint32_t value;
    asm volatile("mrs %0, control" : "=r"(value));
    return value;
}

}  // namespace scs
