#include "board/register_names.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace vboard {

namespace {

struct Register {
    std::uint32_t address;
    std::uint8_t size;
    std::string_view name;
};

// The peripheral registers of 32 and 8 bits, by address; the UARTs and GPIOs follow below.
constexpr Register kRegisters[] = {
    {0x40033000, 4, "PWT_R1"},      {0x40033004, 4, "PWT_R2"},      {0x40037000, 4, "PIT_MCR"},
    {0x40037100, 4, "PIT_LDVAL0"},  {0x40037104, 4, "PIT_CVAL0"},   {0x40037108, 4, "PIT_TCTRL0"},
    {0x4003710C, 4, "PIT_TFLG0"},   {0x40037110, 4, "PIT_LDVAL1"},  {0x40037114, 4, "PIT_CVAL1"},
    {0x40037118, 4, "PIT_TCTRL1"},  {0x4003711C, 4, "PIT_TFLG1"},   {0x40048000, 4, "SIM_SRSID"},
    {0x40048004, 4, "SIM_SOPT0"},   {0x40048008, 4, "SIM_SOPT1"},   {0x4004800C, 4, "SIM_PINSEL"},
    {0x40048010, 4, "SIM_PINSEL1"}, {0x40048014, 4, "SIM_SCGC"},    {0x40048018, 4, "SIM_UUIDL"},
    {0x4004801C, 4, "SIM_UUIDML"},  {0x40048020, 4, "SIM_UUIDMH"},  {0x40048024, 4, "SIM_CLKDIV"},
    {0x40049000, 4, "PORT_IOFLT0"}, {0x40049004, 4, "PORT_IOFLT1"}, {0x40049008, 4, "PORT_PUE0"},
    {0x4004900C, 4, "PORT_PUE1"},   {0x40049010, 4, "PORT_PUE2"},   {0x40049014, 4, "PORT_HDRVE"},
    {0x40052000, 1, "WDOG_CS1"},    {0x40052001, 1, "WDOG_CS2"},    {0x40052002, 1, "WDOG_CNTH"},
    {0x40052003, 1, "WDOG_CNTL"},   {0x40052004, 1, "WDOG_TOVALH"}, {0x40052005, 1, "WDOG_TOVALL"},
    {0x40052006, 1, "WDOG_WINH"},   {0x40052007, 1, "WDOG_WINL"},   {0x40064000, 1, "ICS_C1"},
    {0x40064001, 1, "ICS_C2"},      {0x40064002, 1, "ICS_C3"},      {0x40064003, 1, "ICS_C4"},
    {0x40064004, 1, "ICS_S"},       {0x40065000, 1, "OSC_CR"},
};

// The watchdog's 16-bit registers, high byte first, as one 16-bit access reaches them.
constexpr Register kWdogWords[] = {
    {0x40052002, 2, "WDOG_CNT"},
    {0x40052004, 2, "WDOG_TOVAL"},
    {0x40052006, 2, "WDOG_WIN"},
};

constexpr std::array<std::string_view, 8> kUartRegisters = {"BDH", "BDL", "C1", "C2",
                                                            "S1",  "S2",  "C3", "D"};
constexpr std::array<std::string_view, 7> kGpioRegisters = {"PDOR", "PSOR", "PCOR", "PTOR",
                                                            "PDIR", "PDDR", "PIDR"};

std::string with_offset(std::string_view name, std::uint32_t offset) {
    return offset == 0 ? std::string(name) : fmt::format("{}+{}", name, offset);
}

std::string core_register_name(std::uint32_t address) {
    struct Core {
        std::uint32_t address;
        std::string_view name;
    };
    static constexpr Core kCore[] = {
        {0xE000E010, "SysTick_CTRL"},  {0xE000E014, "SysTick_LOAD"}, {0xE000E018, "SysTick_VAL"},
        {0xE000E01C, "SysTick_CALIB"}, {0xE000E100, "NVIC_ISER"},    {0xE000E180, "NVIC_ICER"},
        {0xE000E200, "NVIC_ISPR"},     {0xE000E280, "NVIC_ICPR"},    {0xE000ED00, "SCB_CPUID"},
        {0xE000ED04, "SCB_ICSR"},      {0xE000ED08, "SCB_VTOR"},     {0xE000ED0C, "SCB_AIRCR"},
        {0xE000ED10, "SCB_SCR"},       {0xE000ED14, "SCB_CCR"},      {0xE000ED1C, "SCB_SHP[0]"},
        {0xE000ED20, "SCB_SHP[1]"},
    };
    for (const Core& r : kCore) {
        if (address - r.address < 4)
            return with_offset(r.name, address - r.address);
    }
    constexpr std::uint32_t kNvicIp = 0xE000E400;
    if (address - kNvicIp < 32) {
        const std::uint32_t offset = address - kNvicIp;
        return with_offset(fmt::format("NVIC_IP[{}]", offset / 4), offset % 4);
    }
    return {};
}

}  // namespace

std::string register_name(std::uint32_t address, unsigned size) {
    if (size == 2) {
        for (const Register& r : kWdogWords) {
            if (address == r.address)
                return std::string(r.name);
        }
    }
    for (const Register& r : kRegisters) {
        if (address - r.address < r.size)
            return with_offset(r.name, address - r.address);
    }
    for (unsigned k = 0; k < 3; ++k) {
        const std::uint32_t base = 0x4006A000 + 0x1000 * k;
        if (address - base < kUartRegisters.size())
            return fmt::format("UART{}_{}", k, kUartRegisters[address - base]);
    }
    for (unsigned k = 0; k < 3; ++k) {
        const std::uint32_t base = 0x400FF000 + 0x40 * k;
        const std::uint32_t offset = address - base;
        if (offset < 4 * kGpioRegisters.size()) {
            return with_offset(
                fmt::format("GPIO{}_{}", static_cast<char>('A' + k), kGpioRegisters[offset / 4]),
                offset % 4);
        }
    }
    return core_register_name(address);
}

}  // namespace vboard
