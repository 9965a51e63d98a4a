// UART driver: set-up from an init record, interrupt switches, status flags, sending a byte.
// The handle (UART0, UART1, UART2) names the instance; the driver keeps no state.
#ifndef KEA128_UART_H
#define KEA128_UART_H

#include "SKEAZ1284.h"

struct UART_InitTypeDef {
    uint32_t UART_BaudRate;    // bit/s, at least 1
    uint16_t UART_WordLength;  // UART_WordLength_8b or UART_WordLength_9b
    uint16_t UART_StopBits;    // UART_StopBits_1 or UART_StopBits_2
    uint16_t UART_Parity;      // UART_Parity_No, UART_Parity_Even or UART_Parity_Odd
    uint16_t UART_Mode;        // UART_Mode_Rx and/or UART_Mode_Tx
    uint16_t UART_PIN;         // 0: the instance's default pin pair, otherwise its alternate pair
};

// Field values are the register bits they switch on.
constexpr uint16_t UART_WordLength_8b = 0x00;
constexpr uint16_t UART_WordLength_9b = UART_C1_M;
constexpr uint16_t UART_StopBits_1 = 0x00;
constexpr uint16_t UART_StopBits_2 = UART_BDH_SBNS;
constexpr uint16_t UART_Parity_No = 0x00;
constexpr uint16_t UART_Parity_Even = UART_C1_PE;
constexpr uint16_t UART_Parity_Odd = UART_C1_PE | UART_C1_PT;
constexpr uint16_t UART_Mode_Rx = UART_C2_RE;
constexpr uint16_t UART_Mode_Tx = UART_C2_TE;

// Pin pairs (receive pin, then transmit pin) for UART_PIN.
constexpr uint16_t RX_PB0_TX_PB1 = 0x00;  // UART0
constexpr uint16_t RX_PA2_TX_PA3 = 0x01;
constexpr uint16_t RX_PC6_TX_PC7 = 0x00;  // UART1
constexpr uint16_t RX_PF2_TX_PF3 = 0x01;
constexpr uint16_t RX_PD6_TX_PD7 = 0x00;  // UART2
constexpr uint16_t RX_PI0_TX_PI1 = 0x01;

// Interrupt sources. The upper four are UART_C2 enables; ORE, NERR and ERR/PE (one value for
// framing and parity errors) are the error-interrupt enables in UART_C3.
enum UART_InterruptType : uint8_t {
    UART_IT_TXE = 0x80,
    UART_IT_TC = 0x40,
    UART_IT_RXNE = 0x20,
    UART_IT_IDLE = 0x10,
    UART_IT_ORE = 0x08,
    UART_IT_NERR = 0x04,
    UART_IT_ERR = 0x02,
    UART_IT_PE = 0x02,
};

// Bit numbers in the status word (UART_S2 << 8) | UART_S1.
enum UART_FlagType : uint8_t {
    UART_Flag_PF = 0,
    UART_Flag_FE = 1,
    UART_Flag_NF = 2,
    UART_Flag_ORE = 3,
    UART_Flag_IDLE = 4,
    UART_Flag_RDRF = 5,
    UART_Flag_TC = 6,
    UART_Flag_TDRE = 7,
    UART_Flag_RAF = 8,
    UART_Flag_LBKDE = 9,
    UART_Flag_BRK13 = 10,
    UART_Flag_RWUID = 11,
    UART_Flag_RXINV = 12,
    UART_Flag_Rev1 = 13,
    UART_Flag_RXEDGIF = 14,
    UART_Flag_LBKDIF = 15,
};

extern "C" {

// Clock gate, pin pair, frame, divisor (from SystemBusClock) and directions of one UART.
void UART_Init(UART_Type* UARTx, UART_InitTypeDef* UART_InitStruct);

// Switches the sources in UART_IT on (ENABLE) or off (any other state).
void UART_ITConfig(UART_Type* UARTx, UART_InterruptType UART_IT, FunctionalState NewState);

// SET if status bit UART_FLAG is 1; reads UART_S2, then UART_S1.
FlagStatus UART_GetFlagStatus(UART_Type* UARTx, UART_FlagType UART_FLAG);

// Waits until UART_D can take a byte, then writes c to it.
void UART_SendData(UART_Type* UARTx, uint8_t c);
}

#endif
