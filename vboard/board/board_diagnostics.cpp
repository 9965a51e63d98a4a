/*
 * Turns two facts about a simulated machine into text for its diagnostics: what the flash security
 * byte would do to the chip, and where a core caught in an endless loop is sitting. The flash
 * check reads the byte from the machine's memory and looks in the image's segments to tell a
 * programmed value from an erased one, so it needs the image loaded first. The loop description
 * matches the pc against the image's function symbols and adds the exception's name when the
 * handler's own name does not settle it. Nothing here changes the machine.
 */
#include "board/board_diagnostics.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace vboard {

namespace {

// Indexed by exception number less kExcIrq0, so the order is fixed: index 24 is KBI0. The Reserved
// names carry the exception number instead, as index 26 is "Reserved42".
constexpr std::array<std::string_view, kIrqCount> kDeviceInterrupts = {
    "Reserved16", "Reserved17", "Reserved18", "Reserved19", "Reserved20", "FTMRE",      "PMC",
    "IRQ",        "I2C0",       "I2C1",       "SPI0",       "SPI1",       "UART0",      "UART1",
    "UART2",      "ADC",        "ACMP0",      "FTM0",       "FTM1",       "FTM2",       "RTC",
    "ACMP1",      "PIT_CH0",    "PIT_CH1",    "KBI0",       "KBI1",       "Reserved42", "ICS",
    "WDOG",       "PWT",        "MSCAN_RX",   "MSCAN_TX",
};

constexpr std::uint32_t kFsecAddress = 0x40F;
constexpr std::uint8_t kSecMask = 0x03;
constexpr std::uint8_t kSecUnsecured = 0x02;
constexpr std::uint8_t kMeenShift = 4;
constexpr std::uint8_t kMeenDisabled = 0x02;

std::string two_bits(unsigned v) {
    return fmt::format("0b{}{}", (v >> 1) & 1, v & 1);
}

bool image_covers(const Machine& machine, std::uint32_t address) {
    if (!machine.image())
        return false;
    for (const ImageSegment& s : machine.image()->segments) {
        // The first test keeps the unsigned subtraction from wrapping, and comparing offsets
        // avoids an end address that could overflow. A 16-byte segment at 0x400 covers 0x40F,
        // since 0xF < 16.
        if (address >= s.address && address - s.address < s.bytes.size())
            return true;
    }
    return false;
}

// The function at `address`; among aliases (the weak device-interrupt names of one default
// handler) the one named Default_Handler.
std::string function_at(const Machine& machine, std::uint32_t address) {
    std::string found;
    if (machine.image()) {
        for (const ImageSymbol& s : machine.image()->symbols) {
            const std::uint32_t start = s.address;
            // A symbol of size 0 counts as one byte long, so it still matches a pc exactly at its
            // start.
            if (s.kind != ImageSymbol::Kind::Function || address < start ||
                address - start >= std::max<std::uint32_t>(s.size, 1))
                continue;
            if (s.name == "Default_Handler")
                return s.name;
            // Without a Default_Handler among the matches, the first one in symbol order wins.
            if (found.empty())
                found = s.name;
        }
    }
    return found.empty() ? fmt::format("the handler at 0x{:08x}", address) : found;
}

// The chip's name of an exception: "NMI", "HardFault", "SVCall", "PendSV", "SysTick" for the
// core's, the interrupt's name without "_IRQn" for a device interrupt (16 + n): "KBI0".
std::string_view exception_name(unsigned exception) {
    switch (exception) {
        case kExcReset:
            return "Reset";
        case kExcNmi:
            return "NMI";
        case kExcHardFault:
            return "HardFault";
        case kExcSvc:
            return "SVCall";
        case kExcPendSv:
            return "PendSV";
        case kExcSysTick:
            return "SysTick";
        default:
            break;
    }
    // This range check guards the table index; other numbers fall through to the generic name.
    if (exception >= kExcIrq0 && exception < kExcCount)
        return kDeviceInterrupts[exception - kExcIrq0];
    return "reserved exception";
}

}  // namespace

std::vector<std::string> flash_configuration_findings(const Machine& machine) {
    const std::uint8_t fsec = machine.read8(kFsecAddress);
    std::string where = fmt::format("FSEC at 0x{:03X} is 0x{:02X}", kFsecAddress, fsec);
    if (!image_covers(machine, kFsecAddress))
        where += ", erased: the image does not program it";
    const unsigned sec = fsec & kSecMask;
    const unsigned meen = (fsec >> kMeenShift) & 3u;
    std::vector<std::string> findings;
    // At most one finding results, because a disabled mass erase is folded into the message about
    // securing. FSEC 0xFF has SEC 0b11 and is reported as securing, 0xEE has SEC 0b10 and MEEN
    // 0b10 and gets only the mass erase message, and 0xFE gives none.
    if (sec != kSecUnsecured) {
        findings.push_back(fmt::format(
            "flash configuration: the image would secure the chip: {} (SEC {}; {} leaves it "
            "unsecured){}",
            where, two_bits(sec), two_bits(kSecUnsecured),
            meen == kMeenDisabled ? ", and MEEN 0b10 disables mass erase: the chip could never "
                                    "be erased or unsecured again"
                                  : ""));
    } else if (meen == kMeenDisabled) {
        findings.push_back(fmt::format(
            "flash configuration: the image disables mass erase: {} (MEEN 0b10); should the chip "
            "ever be secured, it could not be erased again",
            where));
    }
    return findings;
}

std::string stuck_loop_place(const Machine& machine, std::uint32_t pc, unsigned exception) {
    // Exception 0 is Thread mode, where there is no handler to name.
    if (exception == 0)
        return fmt::format("at pc 0x{:08x}{}", pc, machine.describe(pc));
    const std::string handler = function_at(machine, pc);
    // Device interrupts can share one handler under several alias names, so the number and name
    // always come from the exception: 40 gives interrupt 24, KBI0.
    if (exception >= kExcIrq0) {
        return fmt::format("in {} (device interrupt {}, {})", handler, exception - kExcIrq0,
                           exception_name(exception));
    }
    // A core exception in a handler of its own ("SVC_Handler") needs no more; in the shared
    // default handler or an unnamed one, the exception is named: "in Default_Handler (SVCall)".
    if (handler.ends_with("_Handler") && handler != "Default_Handler")
        return fmt::format("in {}", handler);
    return fmt::format("in {} ({})", handler, exception_name(exception));
}

}  // namespace vboard
