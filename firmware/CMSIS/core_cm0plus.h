// Core peripherals of the Cortex-M0+ (SysTick, NVIC, SCB) and the core-access operations on
// them, in the form of ARM's CMSIS-Core interface. Included by the device header, which defines
// IRQn_Type and __NVIC_PRIO_BITS first.
#ifndef CORE_CM0PLUS_H
#define CORE_CM0PLUS_H

#include <stddef.h>
#include <stdint.h>

struct SysTick_Type {
    volatile uint32_t CTRL;
    volatile uint32_t LOAD;
    volatile uint32_t VAL;
    const volatile uint32_t CALIB;
};

struct NVIC_Type {
    volatile uint32_t ISER[1];
    uint32_t RESERVED0[191];
    volatile uint32_t IP[8];
};

struct SCB_Type {
    uint32_t RESERVED0[7];
    volatile uint32_t SHP[2];
};

static_assert(offsetof(NVIC_Type, IP) == 0x300);
static_assert(offsetof(SCB_Type, SHP) == 0x1C);

#define SysTick (reinterpret_cast<SysTick_Type*>(0xE000E010u))
#define NVIC (reinterpret_cast<NVIC_Type*>(0xE000E100u))
#define SCB (reinterpret_cast<SCB_Type*>(0xE000ED00u))

constexpr uint32_t SysTick_CTRL_ENABLE = 0x01;
constexpr uint32_t SysTick_CTRL_TICKINT = 0x02;
constexpr uint32_t SysTick_CTRL_CLKSOURCE = 0x04;
constexpr uint32_t SysTick_CTRL_COUNTFLAG = 0x10000;

constexpr uint32_t SysTick_LOAD_RELOAD = 0xFFFFFF;

// ---- Interrupt priorities and enables ----

// Bit position of interrupt n's 8-bit priority lane within its 32-bit word.
constexpr uint32_t _BIT_SHIFT(IRQn_Type IRQn) {
    return (static_cast<uint32_t>(static_cast<int32_t>(IRQn)) & 0x03u) * 8u;
}

// Word of SCB SHP that holds the priority of core exception n (n negative).
constexpr uint32_t _SHP_IDX(IRQn_Type IRQn) {
    return ((static_cast<uint32_t>(static_cast<int32_t>(IRQn)) & 0x0Fu) - 8u) >> 2;
}

// Word of NVIC IP that holds the priority of device interrupt n.
constexpr uint32_t _IP_IDX(IRQn_Type IRQn) {
    return static_cast<uint32_t>(static_cast<int32_t>(IRQn)) >> 2;
}

// Sets the priority of an interrupt or core exception: one read and one write of the word that
// holds its lane; the level goes into the top __NVIC_PRIO_BITS bits, the other three lanes stay.
static inline void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
    const uint32_t shift = _BIT_SHIFT(IRQn);
    const uint32_t field = (priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu;
    volatile uint32_t& word =
        static_cast<int32_t>(IRQn) < 0 ? SCB->SHP[_SHP_IDX(IRQn)] : NVIC->IP[_IP_IDX(IRQn)];
    word = (word & ~(0xFFu << shift)) | (field << shift);
}

// Enables a device interrupt: one write to ISER, whose zero bits leave the others alone.
static inline void NVIC_EnableIRQ(IRQn_Type IRQn) {
    NVIC->ISER[0] = 1u << (static_cast<uint32_t>(static_cast<int32_t>(IRQn)) & 0x1Fu);
}

// ---- SysTick ----

// Arms SysTick for periods of `ticks` core clock cycles with its exception at the lowest
// priority. Returns 0 when armed, 1 (touching nothing) when the count does not fit the reload.
static inline uint32_t SysTick_Config(uint32_t ticks) {
    if (ticks - 1u > SysTick_LOAD_RELOAD) {
        return 1u;
    }
    SysTick->LOAD = ticks - 1u;
    NVIC_SetPriority(SysTick_IRQn, (1u << __NVIC_PRIO_BITS) - 1u);
    SysTick->VAL = 0u;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
    return 0u;
}

// ---- Interrupt mask (PRIMASK) ----

static inline uint32_t __get_PRIMASK() {
    uint32_t mask;
    asm volatile("mrs %0, primask" : "=r"(mask)::"memory");
    return mask;
}

static inline void __set_PRIMASK(uint32_t mask) {
    asm volatile("msr primask, %0" ::"r"(mask) : "memory");
}

static inline void __disable_irq() {
    asm volatile("cpsid i" ::: "memory");
}

#endif
