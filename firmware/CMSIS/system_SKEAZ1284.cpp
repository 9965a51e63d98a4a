#include "system_SKEAZ1284.h"

namespace {

constexpr uint32_t kExternalReferenceHz = 8000000;  // the crystal on the board
constexpr uint32_t kInternalReferenceHz = 32768;
constexpr uint32_t kFllFactor = 1280;
constexpr uint32_t kHighRangeShift = 5;  // the external reference is divided by 32 in high range

constexpr uint8_t kClksFll = 0x00;
constexpr uint8_t kClksInternal = 0x40;
constexpr uint8_t kClksExternal = 0x80;

}  // namespace

extern "C" {

uint32_t SystemCoreClock = 40000000;
uint32_t SystemBusClock = 20000000;

void SystemInit(void) {
    // Watchdog: time-out 1000 (0x03E8, high byte at the lower address), clock 1, then CS1 with
    // EN 0 and UPDATE set, which leaves it off.
    WDOG->TOVAL = 0xE803;
    WDOG->CS2 = 0x01;
    WDOG->CS1 = WDOG_CS1_UPDATE | WDOG_CS1_WAIT | WDOG_CS1_STOP;

    // Core clock = ICS output, bus clock = ICS output / 2.
    SIM->CLKDIV = 0;
    SIM->CLKDIV = SIM->CLKDIV | SIM_CLKDIV_OUTDIV2;

    // BDIV 0 and LP 0; oscillator on in high range; FLL on the crystal / 2^3 / 32 = 31250 Hz.
    ICS->C2 = ICS->C2 & 0x0F;
    OSC->CR = OSC_CR_OSCEN | OSC_CR_OSCOS | OSC_CR_RANGE;
    ICS->C1 = ICS_C1_IRCLKEN | (3u << ICS_C1_RDIV_SHIFT);

    while ((ICS->S & ICS_S_IREFST) != 0) {
    }
    while ((ICS->S & ICS_S_CLKST) != 0) {
    }
}

void SystemCoreClockUpdate(void) {
    uint32_t ICSOUTClock;
    uint8_t Divider;

    if ((ICS->C1 & ICS_C1_CLKS) == kClksFll) {
        if ((ICS->C1 & ICS_C1_IREFS) != 0) {
            ICSOUTClock = kInternalReferenceHz;
        } else {
            Divider = static_cast<uint8_t>(1u << ((ICS->C1 & ICS_C1_RDIV) >> ICS_C1_RDIV_SHIFT));
            ICSOUTClock = kExternalReferenceHz / Divider;
            if ((OSC->CR & OSC_CR_RANGE) != 0) {
                ICSOUTClock >>= kHighRangeShift;
            }
        }
        ICSOUTClock *= kFllFactor;
    } else if ((ICS->C1 & ICS_C1_CLKS) == kClksInternal) {
        ICSOUTClock = kInternalReferenceHz;
    } else if ((ICS->C1 & ICS_C1_CLKS) == kClksExternal) {
        ICSOUTClock = kExternalReferenceHz;
    } else {
        return;  // reserved clock source: keep the values as they are
    }

    ICSOUTClock >>= (ICS->C2 & ICS_C2_BDIV) >> ICS_C2_BDIV_SHIFT;
    SystemCoreClock =
        ICSOUTClock / (((SIM->CLKDIV & SIM_CLKDIV_OUTDIV1) >> SIM_CLKDIV_OUTDIV1_SHIFT) + 1);
    SystemBusClock =
        ICSOUTClock / (((SIM->CLKDIV & SIM_CLKDIV_OUTDIV2) >> SIM_CLKDIV_OUTDIV2_SHIFT) + 1);
}

void NVIC_Init(IRQn_Type IRQn, uint16_t Priority) {
    NVIC_SetPriority(IRQn, Priority);
    NVIC_EnableIRQ(IRQn);
}
}
