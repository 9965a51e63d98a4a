#include "kea128_uart.h"

#include "system_SKEAZ1284.h"

namespace {

// The SIM bits that belong to one UART instance.
struct UartSimBits {
    uint32_t clock_gate;
    volatile uint32_t* pin_select;
    uint32_t pin_select_bit;
};

// UART0 and UART1 by comparison; everything else counts as UART2.
UartSimBits sim_bits(const UART_Type* UARTx) {
    if (UARTx == UART0) {
        return {SIM_SCGC_UART0, &SIM->PINSEL, SIM_PINSEL_UART0PS};
    }
    if (UARTx == UART1) {
        return {SIM_SCGC_UART1, &SIM->PINSEL1, SIM_PINSEL1_UART1PS};
    }
    return {SIM_SCGC_UART2, &SIM->PINSEL1, SIM_PINSEL1_UART2PS};
}

UART_Type* instance(const UART_Type* UARTx) {
    if (UARTx == UART0) {
        return UART0;
    }
    if (UARTx == UART1) {
        return UART1;
    }
    return UART2;
}

constexpr uint8_t kC2InterruptSources = UART_IT_TXE | UART_IT_TC | UART_IT_RXNE | UART_IT_IDLE;
constexpr uint8_t kC3InterruptSources = UART_IT_ORE | UART_IT_NERR | UART_IT_ERR;

// The UART_C3 enables that the error sources in UART_IT stand for.
uint8_t error_enables(uint8_t UART_IT) {
    uint8_t enables = 0;
    if ((UART_IT & UART_IT_ORE) != 0) {
        enables |= UART_C3_ORIE;
    }
    if ((UART_IT & UART_IT_NERR) != 0) {
        enables |= UART_C3_NEIE;
    }
    if ((UART_IT & UART_IT_ERR) != 0) {
        enables |= UART_C3_FEIE | UART_C3_PEIE;
    }
    return enables;
}

void switch_bits(volatile uint8_t& reg, uint8_t bits, FunctionalState NewState) {
    const uint8_t value = reg;
    reg = NewState == ENABLE ? value | bits : value & static_cast<uint8_t>(~bits);
}

}  // namespace

extern "C" {

void UART_Init(UART_Type* UARTx, UART_InitTypeDef* UART_InitStruct) {
    const uint32_t rate = UART_InitStruct->UART_BaudRate;
    // Bus clock / 16 / rate, to the nearest whole number.
    const uint16_t Sbr = static_cast<uint16_t>(((SystemBusClock >> 4) + (rate >> 1)) / rate);
    const UartSimBits sim = sim_bits(UARTx);

    SIM->SCGC = SIM->SCGC | sim.clock_gate;
    if (UART_InitStruct->UART_PIN != 0) {
        *sim.pin_select = *sim.pin_select | sim.pin_select_bit;
    } else {
        *sim.pin_select = *sim.pin_select & ~sim.pin_select_bit;
    }

    // Transmitter and receiver off while frame and divisor change.
    UARTx->C2 = UARTx->C2 & static_cast<uint8_t>(~(UART_C2_TE | UART_C2_RE));
    UARTx->C1 = 0x00;
    UARTx->C1 = UARTx->C1 | static_cast<uint8_t>(UART_InitStruct->UART_WordLength) |
                static_cast<uint8_t>(UART_InitStruct->UART_Parity);
    UARTx->BDH = (UARTx->BDH & static_cast<uint8_t>(~UART_BDH_SBR)) | ((Sbr >> 8) & UART_BDH_SBR);
    UARTx->BDH = UARTx->BDH | static_cast<uint8_t>(UART_InitStruct->UART_StopBits);
    UARTx->BDL = Sbr & UART_BDL_SBR;
    UARTx->C2 = UARTx->C2 | static_cast<uint8_t>(UART_InitStruct->UART_Mode);
}

void UART_ITConfig(UART_Type* UARTx, UART_InterruptType UART_IT, FunctionalState NewState) {
    switch_bits(UARTx->C2, UART_IT & kC2InterruptSources, NewState);
    if ((UART_IT & kC3InterruptSources) != 0) {
        switch_bits(UARTx->C3, error_enables(UART_IT), NewState);
    }
}

FlagStatus UART_GetFlagStatus(UART_Type* UARTx, UART_FlagType UART_FLAG) {
    uint16_t u16StatusFlags = static_cast<uint16_t>(UARTx->S2 << 8);
    u16StatusFlags = static_cast<uint16_t>(u16StatusFlags | UARTx->S1);
    if (UART_FLAG < 16 && ((u16StatusFlags >> UART_FLAG) & 1u) != 0) {
        return SET;
    }
    return RESET;
}

void UART_SendData(UART_Type* UARTx, uint8_t c) {
    UART_Type* uart = instance(UARTx);
    // Interrupts are masked from each read of UART_S1 to the write it allows, so that no
    // interrupt handler can fill UART_D in between; they are accepted again after every poll.
    for (;;) {
        const uint32_t primask = __get_PRIMASK();
        __disable_irq();
        if ((uart->S1 & UART_S1_TDRE) != 0) {
            uart->D = c;
            __set_PRIMASK(primask);
            return;
        }
        __set_PRIMASK(primask);
    }
}
}
