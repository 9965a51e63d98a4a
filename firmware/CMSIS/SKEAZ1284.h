// Device registers of the SKEAZ128 (Kinetis KEA128, Cortex-M0+) as the firmware uses them:
// interrupt numbers, register blocks at their base addresses, bit fields, and the shared
// one-byte types of the driver library.
#ifndef SKEAZ1284_H
#define SKEAZ1284_H

#include <stddef.h>
#include <stdint.h>

// ---- Interrupt numbers: negative values are core exceptions, 0 to 31 device interrupts ----

enum IRQn_Type : int8_t {
    // Core exceptions carry their vector table index minus 16: NMI is entry 2, so 2 - 16 = -14.
    // NVIC_SetPriority tells them from device interrupts by the sign, which needs the signed
    // underlying type.
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    SVCall_IRQn = -5,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    // Device interrupt n uses vector table entry n + 16, so UART2 (14) is entry 30. The reserved
    // names carry the entry, not the interrupt number: Reserved16 is 0 and Reserved42 is 26.
    Reserved16_IRQn = 0,
    Reserved17_IRQn = 1,
    Reserved18_IRQn = 2,
    Reserved19_IRQn = 3,
    Reserved20_IRQn = 4,
    FTMRE_IRQn = 5,
    PMC_IRQn = 6,
    IRQ_IRQn = 7,
    I2C0_IRQn = 8,
    I2C1_IRQn = 9,
    SPI0_IRQn = 10,
    SPI1_IRQn = 11,
    UART0_IRQn = 12,
    UART1_IRQn = 13,
    UART2_IRQn = 14,
    ADC_IRQn = 15,
    ACMP0_IRQn = 16,
    FTM0_IRQn = 17,
    FTM1_IRQn = 18,
    FTM2_IRQn = 19,
    RTC_IRQn = 20,
    ACMP1_IRQn = 21,
    PIT_CH0_IRQn = 22,
    PIT_CH1_IRQn = 23,
    KBI0_IRQn = 24,
    KBI1_IRQn = 25,
    Reserved42_IRQn = 26,
    ICS_IRQn = 27,
    WDOG_IRQn = 28,
    PWT_IRQn = 29,
    MSCAN_RX_IRQn = 30,
    // 31 is the last bit of the single ISER word that NVIC_EnableIRQ writes.
    MSCAN_TX_IRQn = 31,
};

// The core implements the top two bits of each 8-bit priority field: levels 0 to 3.
constexpr uint32_t __NVIC_PRIO_BITS = 2;

#include "core_cm0plus.h"

// ---- Shared types of the driver library ----

typedef uint8_t u8;
typedef uint16_t u16;

// Both enums are unscoped: their values convert to integers by themselves, but an integer needs a
// cast to become one of them.
enum FlagStatus : uint8_t { RESET = 0, SET = 1 };
enum FunctionalState : uint8_t { DISABLE = 0, ENABLE = 1 };

// ---- Register blocks ----

struct WDOG_Type {
    volatile uint8_t CS1;
    volatile uint8_t CS2;
    // Fills bytes 2 and 3, so that TOVAL starts at 0x04.
    uint16_t RESERVED0;
    // The time-out as a byte pair: TOVALH at the lower address, TOVALL at the higher one, so a
    // little-endian 16-bit store of 0xLLHH puts HH into TOVALH.
    volatile uint16_t TOVAL;
};

// The reserved words keep the offsets: two put SOPT1 at 0x08, and three after SCGC (0x14) put
// CLKDIV at 0x24.
struct SIM_Type {
    uint32_t RESERVED0[2];
    volatile uint32_t SOPT1;
    volatile uint32_t PINSEL;
    volatile uint32_t PINSEL1;
    volatile uint32_t SCGC;
    uint32_t RESERVED1[3];
    volatile uint32_t CLKDIV;
};

struct PORT_Type {
    uint32_t RESERVED0[2];
    volatile uint32_t PUE0;
    volatile uint32_t PUE1;
    volatile uint32_t PUE2;
};

struct ICS_Type {
    volatile uint8_t C1;
    volatile uint8_t C2;
    uint8_t RESERVED0[2];
    // const volatile: the compiler rejects a store through this member, yet performs each read, so
    // a loop can poll it.
    const volatile uint8_t S;
};

struct OSC_Type {
    volatile uint8_t CR;
};

struct PWT_Type {
    volatile uint32_t R1;
    const volatile uint32_t R2;
};

struct PIT_CHANNEL_Type {
    volatile uint32_t LDVAL;
    const volatile uint32_t CVAL;
    volatile uint32_t TCTRL;
    volatile uint32_t TFLG;
};

// 64 reserved words take 0x100 bytes and a channel takes 0x10, so channel 1 starts at 0x110 and
// its TFLG is at 0x11C.
struct PIT_Type {
    uint32_t RESERVED0[64];
    PIT_CHANNEL_Type CHANNEL[2];
};

// Eight single-byte registers without padding, so each one's offset is its position here and
// accesses must stay byte-wide.
struct UART_Type {
    volatile uint8_t BDH;
    volatile uint8_t BDL;
    volatile uint8_t C1;
    volatile uint8_t C2;
    const volatile uint8_t S1;
    volatile uint8_t S2;
    volatile uint8_t C3;
    volatile uint8_t D;
};

// PSOR, PCOR and PTOR set, clear and toggle the pins whose bits are written as one. Changing one
// pin thus needs a single store, with no read of PDOR that an interrupt could come between.
struct GPIO_Type {
    volatile uint32_t PDOR;
    volatile uint32_t PSOR;
    volatile uint32_t PCOR;
    volatile uint32_t PTOR;
    const volatile uint32_t PDIR;
    volatile uint32_t PDDR;
    volatile uint32_t PIDR;
};

// A member added, removed or resized ahead of these fields stops the build here, instead of moving
// later accesses to other registers.
static_assert(offsetof(WDOG_Type, TOVAL) == 0x04);
static_assert(offsetof(SIM_Type, SCGC) == 0x14 && offsetof(SIM_Type, CLKDIV) == 0x24);
static_assert(offsetof(PORT_Type, PUE2) == 0x10);
static_assert(offsetof(ICS_Type, S) == 0x04);
static_assert(offsetof(PIT_Type, CHANNEL[1].TFLG) == 0x11C);
static_assert(offsetof(UART_Type, D) == 0x07);
static_assert(offsetof(GPIO_Type, PIDR) == 0x18);

// Macros rather than constexpr pointers, because reinterpret_cast is not allowed in a constant
// expression.
#define WDOG (reinterpret_cast<WDOG_Type*>(0x40052000u))
#define SIM (reinterpret_cast<SIM_Type*>(0x40048000u))
#define PORT (reinterpret_cast<PORT_Type*>(0x40049000u))
#define ICS (reinterpret_cast<ICS_Type*>(0x40064000u))
#define OSC (reinterpret_cast<OSC_Type*>(0x40065000u))
#define PWT (reinterpret_cast<PWT_Type*>(0x40033000u))
#define PIT (reinterpret_cast<PIT_Type*>(0x40037000u))
#define UART0 (reinterpret_cast<UART_Type*>(0x4006A000u))
#define UART1 (reinterpret_cast<UART_Type*>(0x4006B000u))
#define UART2 (reinterpret_cast<UART_Type*>(0x4006C000u))
// The GPIO blocks are 0x40 apart and GPIO_Type takes 0x1C bytes, so the ports do not overlap.
#define GPIOA (reinterpret_cast<GPIO_Type*>(0x400FF000u))
#define GPIOB (reinterpret_cast<GPIO_Type*>(0x400FF040u))
#define GPIOC (reinterpret_cast<GPIO_Type*>(0x400FF080u))

// ---- Bit fields (masks; a field of several bits holds its value from the _SHIFT bit up) ----

constexpr uint8_t WDOG_CS1_STOP = 0x01;
constexpr uint8_t WDOG_CS1_WAIT = 0x02;
constexpr uint8_t WDOG_CS1_DBG = 0x04;
constexpr uint8_t WDOG_CS1_TST = 0x18;
constexpr uint8_t WDOG_CS1_UPDATE = 0x20;
constexpr uint8_t WDOG_CS1_INT = 0x40;
constexpr uint8_t WDOG_CS1_EN = 0x80;

constexpr uint8_t WDOG_CS2_CLK = 0x03;
constexpr uint8_t WDOG_CS2_PRES = 0x10;
constexpr uint8_t WDOG_CS2_FLG = 0x40;
constexpr uint8_t WDOG_CS2_WIN = 0x80;

constexpr uint32_t SIM_SOPT1_ACPWTS = 0x08;
// Two bits from bit 4: the value 2 is stored as 2 << 4 = 0x20. Clear the whole mask first, or old
// bits mix with the new value.
constexpr uint32_t SIM_SOPT1_UARTPWTS = 0x30;
constexpr uint32_t SIM_SOPT1_UARTPWTS_SHIFT = 4;

constexpr uint32_t SIM_PINSEL_UART0PS = 0x80;

// UART1 and UART2 have their pin choice in PINSEL1, while UART0PS belongs to PINSEL.
constexpr uint32_t SIM_PINSEL1_UART1PS = 0x1000;
constexpr uint32_t SIM_PINSEL1_UART2PS = 0x2000;

// The clock gates share one word, so OR a bit in; a plain store would turn the other modules'
// gates off. UART n has bit 20 + n.
constexpr uint32_t SIM_SCGC_PIT = 0x02;
constexpr uint32_t SIM_SCGC_PWT = 0x10;
constexpr uint32_t SIM_SCGC_UART0 = 0x100000;
constexpr uint32_t SIM_SCGC_UART1 = 0x200000;
constexpr uint32_t SIM_SCGC_UART2 = 0x400000;

constexpr uint32_t SIM_CLKDIV_OUTDIV3 = 0x100000;
constexpr uint32_t SIM_CLKDIV_OUTDIV2 = 0x1000000;
constexpr uint32_t SIM_CLKDIV_OUTDIV2_SHIFT = 24;
constexpr uint32_t SIM_CLKDIV_OUTDIV1 = 0x30000000;
constexpr uint32_t SIM_CLKDIV_OUTDIV1_SHIFT = 28;

constexpr uint8_t ICS_C1_IREFSTEN = 0x01;
constexpr uint8_t ICS_C1_IRCLKEN = 0x02;
constexpr uint8_t ICS_C1_IREFS = 0x04;
// Holds 0 to 7. The complement of a uint8_t mask is an int, so cast it back when narrowing: ~0x38
// becomes 0xC7.
constexpr uint8_t ICS_C1_RDIV = 0x38;
constexpr uint8_t ICS_C1_RDIV_SHIFT = 3;
constexpr uint8_t ICS_C1_CLKS = 0xC0;

constexpr uint8_t ICS_C2_LP = 0x10;
constexpr uint8_t ICS_C2_BDIV = 0xE0;
constexpr uint8_t ICS_C2_BDIV_SHIFT = 5;

// The clock in use, at bits 2 and 3, whereas the request in ICS_C1_CLKS is at bits 6 and 7. Shift
// by 4 to compare them: a request of 0x80 shows here as 0x08.
constexpr uint8_t ICS_S_CLKST = 0x0C;
constexpr uint8_t ICS_S_IREFST = 0x10;
constexpr uint8_t ICS_S_LOCK = 0x40;
constexpr uint8_t ICS_S_LOLS = 0x80;

constexpr uint8_t OSC_CR_OSCINIT = 0x01;
constexpr uint8_t OSC_CR_HGO = 0x02;
constexpr uint8_t OSC_CR_RANGE = 0x04;
constexpr uint8_t OSC_CR_OSCOS = 0x10;
constexpr uint8_t OSC_CR_OSCSTEN = 0x20;
constexpr uint8_t OSC_CR_OSCEN = 0x80;

// R1 holds flags, control bits and a measured width in one word, so a read-modify-write of a
// control bit also writes the flags back as they were read.
constexpr uint32_t PWT_R1_PWTOV = 0x01;
constexpr uint32_t PWT_R1_PWTRDY = 0x02;
constexpr uint32_t PWT_R1_PWTSR = 0x08;
constexpr uint32_t PWT_R1_POVIE = 0x10;
constexpr uint32_t PWT_R1_PRDYIE = 0x20;
constexpr uint32_t PWT_R1_PWTIE = 0x40;
constexpr uint32_t PWT_R1_PWTEN = 0x80;
constexpr uint32_t PWT_R1_PRE = 0x700;
constexpr uint32_t PWT_R1_PRE_SHIFT = 8;
constexpr uint32_t PWT_R1_EDGE = 0x1800;
constexpr uint32_t PWT_R1_EDGE_SHIFT = 11;
constexpr uint32_t PWT_R1_PINSEL = 0x6000;
constexpr uint32_t PWT_R1_PINSEL_SHIFT = 13;
constexpr uint32_t PWT_R1_PCLKS = 0x8000;
// The width is the upper half-word: shift R1 right by 16, so 0x12340000 gives 0x1234. The other
// width, NPW, is the lower half of R2 and needs a separate read.
constexpr uint32_t PWT_R1_PPW = 0xFFFF0000;

constexpr uint32_t PWT_R2_NPW = 0xFFFF;
constexpr uint32_t PWT_R2_PWTC = 0xFFFF0000;

constexpr uint32_t PIT_TFLG_TIF = 0x01;

// The upper five bits of the 13-bit divisor, with the lower eight in BDL: 300 (0x12C) is BDH 0x01
// and BDL 0x2C, and the largest is 8191. A bit lasts 16 x SBR bus clocks, so 24 MHz with SBR 13
// gives about 115385 Bd.
constexpr uint8_t UART_BDH_SBR = 0x1F;
constexpr uint8_t UART_BDH_SBNS = 0x20;
constexpr uint8_t UART_BDH_RXEDGIE = 0x40;
constexpr uint8_t UART_BDH_LBKDIE = 0x80;

constexpr uint8_t UART_BDL_SBR = 0xFF;

constexpr uint8_t UART_C1_PT = 0x01;
constexpr uint8_t UART_C1_PE = 0x02;
constexpr uint8_t UART_C1_ILT = 0x04;
constexpr uint8_t UART_C1_WAKE = 0x08;
constexpr uint8_t UART_C1_M = 0x10;
constexpr uint8_t UART_C1_RSRC = 0x20;
constexpr uint8_t UART_C1_UARTSWAI = 0x40;
constexpr uint8_t UART_C1_LOOPS = 0x80;

constexpr uint8_t UART_C2_SBK = 0x01;
constexpr uint8_t UART_C2_RWU = 0x02;
constexpr uint8_t UART_C2_RE = 0x04;
constexpr uint8_t UART_C2_TE = 0x08;
// These four enables have the same bit positions as their flags in S1: ILIE with IDLE, RIE with
// RDRF, TCIE with TC and TIE with TDRE.
constexpr uint8_t UART_C2_ILIE = 0x10;
constexpr uint8_t UART_C2_RIE = 0x20;
constexpr uint8_t UART_C2_TCIE = 0x40;
constexpr uint8_t UART_C2_TIE = 0x80;

// The four error flags line up in the same way with the enables in C3, from PF with PEIE up to OR
// with ORIE.
constexpr uint8_t UART_S1_PF = 0x01;
constexpr uint8_t UART_S1_FE = 0x02;
constexpr uint8_t UART_S1_NF = 0x04;
constexpr uint8_t UART_S1_OR = 0x08;
constexpr uint8_t UART_S1_IDLE = 0x10;
constexpr uint8_t UART_S1_RDRF = 0x20;
constexpr uint8_t UART_S1_TC = 0x40;
constexpr uint8_t UART_S1_TDRE = 0x80;

constexpr uint8_t UART_S2_RAF = 0x01;
constexpr uint8_t UART_S2_LBKDE = 0x02;
constexpr uint8_t UART_S2_BRK13 = 0x04;
constexpr uint8_t UART_S2_RWUID = 0x08;
constexpr uint8_t UART_S2_RXINV = 0x10;
// This flag and LBKDIF have their enables in BDH at the same positions (RXEDGIE, LBKDIE), beside
// the divisor bits, so a store to BDH for the baud rate also sets or clears those enables.
constexpr uint8_t UART_S2_RXEDGIF = 0x40;
constexpr uint8_t UART_S2_LBKDIF = 0x80;

constexpr uint8_t UART_C3_PEIE = 0x01;
constexpr uint8_t UART_C3_FEIE = 0x02;
constexpr uint8_t UART_C3_NEIE = 0x04;
constexpr uint8_t UART_C3_ORIE = 0x08;

#endif
