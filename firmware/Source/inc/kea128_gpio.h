// GPIO driver: pins of the nine 8-pin ports PTA to PTI as outputs or inputs, and toggling.
// A port is named by its number, its pins by an 8-bit mask; the driver keeps no state.
#ifndef KEA128_GPIO_H
#define KEA128_GPIO_H

#include "SKEAZ1284.h"

constexpr uint16_t PTA = 0;
constexpr uint16_t PTB = 1;
constexpr uint16_t PTC = 2;
constexpr uint16_t PTD = 3;
constexpr uint16_t PTE = 4;
constexpr uint16_t PTF = 5;
constexpr uint16_t PTG = 6;
constexpr uint16_t PTH = 7;
constexpr uint16_t PTI = 8;

constexpr uint16_t GPIO_Pin_0 = 1u << 0;
constexpr uint16_t GPIO_Pin_1 = 1u << 1;
constexpr uint16_t GPIO_Pin_2 = 1u << 2;
constexpr uint16_t GPIO_Pin_3 = 1u << 3;
constexpr uint16_t GPIO_Pin_4 = 1u << 4;
constexpr uint16_t GPIO_Pin_5 = 1u << 5;
constexpr uint16_t GPIO_Pin_6 = 1u << 6;
constexpr uint16_t GPIO_Pin_7 = 1u << 7;
constexpr uint16_t GPIO_Pin_All = 0xFF;

enum BitAction : uint8_t { Bit_RESET = 0, Bit_SET = 1 };

enum GPIO_Mode_TypeDef : uint8_t {
    GPIO_Mode_IPD = 0,  // input; no pull-up register is written
    GPIO_Mode_IPU = 1,  // input with pull-up
    GPIO_Mode_OUT = 2,  // output
};

struct GPIO_InitTypeDef {
    uint16_t GPIO_Pin;            // pin mask within the port
    uint16_t GPIOx;               // port number, PTA to PTI
    BitAction GPIO_InitState;     // level driven at set-up of an output
    GPIO_Mode_TypeDef GPIO_Mode;  // direction and pull-up
};

extern "C" {

// Sets the masked pins of one port up; a port number above PTI touches nothing.
void GPIO_Init(GPIO_InitTypeDef* GPIO_InitStructure);

// Inverts the masked outputs of one port; a port number above PTI touches nothing.
void GPIO_ToggleBit(uint16_t GPIOn, uint16_t GPIO_Pin);
}

#endif
