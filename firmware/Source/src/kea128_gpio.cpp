#include "kea128_gpio.h"

namespace {

// The registers that carry one port: its GPIO block, the block's pull-up register in PORT, and
// the port's pins as bits of the block's 32-bit registers.
struct PortLane {
    GPIO_Type* block;
    volatile uint32_t* pull_up;
    uint32_t mask;
};

// GPIOA holds PTA to PTD, GPIOB PTE to PTH, GPIOC PTI, one byte lane per port. False for a port
// number above PTI, which no block carries.
bool find_lane(uint16_t port_number, uint16_t pins, PortLane& lane) {
    uint16_t port;
    if (port_number < 4) {
        lane.block = GPIOA;
        lane.pull_up = &PORT->PUE0;
        port = static_cast<uint16_t>(8 * port_number);
    } else if (port_number < 8) {
        lane.block = GPIOB;
        lane.pull_up = &PORT->PUE1;
        port = static_cast<uint16_t>(8 * (port_number - 4));
    } else if (port_number == PTI) {
        lane.block = GPIOC;
        lane.pull_up = &PORT->PUE2;
        port = 0;
    } else {
        return false;
    }
    lane.mask = static_cast<uint32_t>(pins) << port;
    return true;
}

void clear_step(volatile uint32_t& reg, uint32_t mask) {
    reg = reg & ~mask;
}

void set_step(volatile uint32_t& reg, uint32_t mask) {
    reg = reg | mask;
}

// On PDDR this leaves the mask bits 1; on the set, clear and toggle registers, which read as 0,
// it writes 0 and then the mask.
void clear_then_set(volatile uint32_t& reg, uint32_t mask) {
    clear_step(reg, mask);
    set_step(reg, mask);
}

}  // namespace

extern "C" {

void GPIO_Init(GPIO_InitTypeDef* GPIO_InitStructure) {
    PortLane lane;
    if (!find_lane(GPIO_InitStructure->GPIOx, GPIO_InitStructure->GPIO_Pin, lane)) {
        return;
    }
    if (GPIO_InitStructure->GPIO_Mode == GPIO_Mode_OUT) {
        clear_then_set(lane.block->PDDR, lane.mask);
        if (GPIO_InitStructure->GPIO_InitState == Bit_SET) {
            clear_then_set(lane.block->PSOR, lane.mask);
        } else {
            clear_then_set(lane.block->PCOR, lane.mask);
        }
        return;
    }
    clear_step(lane.block->PDDR, lane.mask);
    clear_step(lane.block->PIDR, lane.mask);
    if (GPIO_InitStructure->GPIO_Mode == GPIO_Mode_IPU) {
        // One plain write: the masked pins' pull-ups on, those of the block's other pins off.
        *lane.pull_up = lane.mask;
    }
}

void GPIO_ToggleBit(uint16_t GPIOn, uint16_t GPIO_Pin) {
    PortLane lane;
    if (find_lane(GPIOn, GPIO_Pin, lane)) {
        clear_then_set(lane.block->PTOR, lane.mask);
    }
}
}
