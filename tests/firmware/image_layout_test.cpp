// The firmware image as the chip's flash and the start-up see it, read from the built ELF and
// its .hex and .bin companions: the vector table, the flash configuration field and what the
// image puts in RAM.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "elf/elf_image.h"
#include "intel_hex.h"

namespace {

using vboard::ElfImage;
using vboard::ElfSymbol;

const std::string kFirmwareDir = VBOARD_FIRMWARE_DIR;

// Both ends are exclusive: flash has 0x20000 bytes, 128 KiB, and RAM spans 0x20003000 - 0x1FFFF000
// = 0x4000 bytes, 16 KiB.
constexpr std::uint32_t kFlashEnd = 0x20000;
constexpr std::uint32_t kSramStart = 0x1FFFF000;
constexpr std::uint32_t kSramEnd = 0x20003000;
constexpr std::uint32_t kInitialSp = 0x1FFFF418;
// The Thumb program counter reads four bytes ahead, so this branch's offset of -4 lands on the
// instruction itself.
constexpr std::uint16_t kBranchToSelf = 0xE7FE;  // b .
// Binding, flag and type values as the ELF format defines them; a weak symbol gives way to a
// global one of the same name at link time.
constexpr int kStbGlobal = 1;
constexpr int kStbWeak = 2;
constexpr std::uint32_t kShfAlloc = 0x2;
constexpr std::uint32_t kShfExecinstr = 0x4;
constexpr std::uint32_t kShtProgbits = 1;
constexpr std::uint32_t kShtNobits = 8;

// The handler that each word of the vector table names; empty for the stack pointer and the
// reserved words.
constexpr std::array<std::string_view, 48> kSlotHandlers = {
    "",
    "Reset_Handler",
    "NMI_Handler",
    "HardFault_Handler",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "SVC_Handler",
    "",
    "",
    "PendSV_Handler",
    "SysTick_Handler",
    "Reserved16_IRQHandler",
    "Reserved17_IRQHandler",
    "Reserved18_IRQHandler",
    "Reserved19_IRQHandler",
    "Reserved20_IRQHandler",
    "FTMRE_IRQHandler",
    "PMC_IRQHandler",
    "IRQ_IRQHandler",
    "I2C0_IRQHandler",
    "I2C1_IRQHandler",
    "SPI0_IRQHandler",
    "SPI1_IRQHandler",
    "UART0_IRQHandler",
    "UART1_IRQHandler",
    "UART2_IRQHandler",
    "ADC_IRQHandler",
    "ACMP0_IRQHandler",
    "FTM0_IRQHandler",
    "FTM1_IRQHandler",
    "FTM2_IRQHandler",
    "RTC_IRQHandler",
    "ACMP1_IRQHandler",
    "PIT_CH0_IRQHandler",
    "PIT_CH1_IRQHandler",
    "KBI0_IRQHandler",
    "KBI1_IRQHandler",
    "Reserved42_IRQHandler",
    "ICS_IRQHandler",
    "WDOG_IRQHandler",
    "PWT_IRQHandler",
    "MSCAN_RX_IRQHandler",
    "MSCAN_TX_IRQHandler",
};
// Slots below this belong to the stack pointer and the core exceptions. From here on, slot n
// serves interrupt n - 16, so UART2 in slot 30 is interrupt 14.
constexpr std::size_t kFirstDeviceSlot = 16;

// Handlers that the program's modules define in place of the start-up defaults.
const std::set<std::string_view> kProgramHandlers = {
    "SysTick_Handler",    "UART0_IRQHandler",   "UART1_IRQHandler", "UART2_IRQHandler",
    "PIT_CH0_IRQHandler", "PIT_CH1_IRQHandler", "PWT_IRQHandler",
};

// Start-up defaults of the core exceptions that the program leaves in place.
constexpr std::array<std::string_view, 4> kCoreDefaults = {"NMI_Handler", "HardFault_Handler",
                                                           "SVC_Handler", "PendSV_Handler"};

// The built image, read once.
class FirmwareImage : public testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so the image sits in a function-local static:
    // the first caller reads the file and later tests share the result. References and pointers
    // into it stay valid across tests.
    static const ElfImage& image() {
        static const ElfImage elf =
            ElfImage::read_file(kFirmwareDir + "/autobaud.elf", vboard::kMemoryBytes);
        return elf;
    }

    // Every byte the image puts into the chip's memories, at its load address.
    static const std::map<std::uint32_t, std::uint8_t>& loaded_bytes() {
        static const auto bytes = [] {
            std::map<std::uint32_t, std::uint8_t> map;
            for (const auto& segment : image().segments()) {
                for (std::size_t i = 0; i < segment.bytes.size(); ++i) {
                    // Keyed by load address, not run address, so the initial values of RAM
                    // variables appear in flash where the start-up finds them. Should two segments
                    // overlap, emplace keeps the byte of the earlier one.
                    map.emplace(segment.address + static_cast<std::uint32_t>(i), segment.bytes[i]);
                }
            }
            return map;
        }();
        return bytes;
    }

    // FAIL and ASSERT need a void function, so a missing byte is recorded with ADD_FAILURE and
    // read as 0. The test goes on but can no longer pass.
    static std::uint8_t flash_byte(std::uint32_t address) {
        const auto& bytes = loaded_bytes();
        const auto found = bytes.find(address);
        if (found == bytes.end()) {
            ADD_FAILURE() << "the image holds no byte at " << std::hex << address;
            return 0;
        }
        return found->second;
    }

    // Assembles the word lowest byte first, as the little-endian core does: 18 F4 FF 1F at address
    // 0 gives 0x1FFFF418.
    static std::uint32_t flash_word(std::uint32_t address) {
        std::uint32_t word = 0;
        for (std::uint32_t i = 0; i < 4; ++i) {
            word |= static_cast<std::uint32_t>(flash_byte(address + i)) << (8 * i);
        }
        return word;
    }

    static std::uint16_t first_instruction(const ElfSymbol& function) {
        // A Thumb function's symbol value has bit 0 set, while its code starts at the even address
        // below: 0x4D1 means code at 0x4D0.
        const std::uint32_t at = function.value & ~1u;
        return static_cast<std::uint16_t>(flash_byte(at) | flash_byte(at + 1) << 8);
    }

    // An unknown name fails the test and yields a default symbol, so checks that follow it may
    // report further failures with the same cause.
    static ElfSymbol symbol(std::string_view name) {
        const auto found = image().symbol(name);
        if (!found) {
            ADD_FAILURE() << "no symbol " << name;
            return {};
        }
        return *found;
    }

    // Works without a base address only because the table starts at 0, which the first test below
    // checks. Slot 45 is the word at 0xB4.
    static std::uint32_t slot(std::size_t index) {
        return flash_word(static_cast<std::uint32_t>(4 * index));
    }
};

// ---- Vector table ----

TEST_F(FirmwareImage, VectorTableIs48WordsAtZeroStartingWithTheStackTop) {
    const ElfSymbol vectors = symbol("__Vectors");
    EXPECT_EQ(vectors.value, 0u);
    EXPECT_EQ(vectors.size, 192u);
    // This symbol carries the table's length as its value instead of an address: 48 words of 4
    // bytes are 192.
    EXPECT_EQ(symbol("__Vectors_Size").value, 192u);
    EXPECT_EQ(slot(0), kInitialSp);
    EXPECT_EQ(symbol("__initial_sp").value, kInitialSp);
    // Slot 0 has an empty name too, but it holds the stack top and must not be taken for a
    // reserved word of 0.
    for (std::size_t i = 1; i < kSlotHandlers.size(); ++i) {
        if (kSlotHandlers[i].empty()) {
            EXPECT_EQ(slot(i), 0u) << "reserved slot " << i;
        }
    }
}

TEST_F(FirmwareImage, EverySlotReachesTheThumbHandlerOfItsName) {
    for (std::size_t i = 1; i < kSlotHandlers.size(); ++i) {
        const std::string_view name = kSlotHandlers[i];
        if (name.empty()) {
            continue;
        }
        const ElfSymbol handler = symbol(name);
        EXPECT_EQ(int{handler.type}, int{vboard::kSttFunc}) << name;
        // The core takes bit 0 of a vector as the Thumb state; an even entry would fault when the
        // exception is taken. The symbol's value includes that bit as well, so the next check
        // compares the two unmasked.
        EXPECT_EQ(slot(i) & 1u, 1u) << "slot " << i << " " << name << " is not a Thumb address";
        EXPECT_EQ(slot(i), handler.value) << "slot " << i << " " << name;
    }
    EXPECT_EQ(slot(1), image().entry());
}

// A module that misspells a handler's name would still link, leaving the weak default in the
// table. Binding, address and first instruction each expose that.
TEST_F(FirmwareImage, ProgramHandlersReplaceTheStartUpDefaults) {
    const ElfSymbol shared_default = symbol("Default_Handler");
    for (std::string_view name : kProgramHandlers) {
        const ElfSymbol handler = symbol(name);
        EXPECT_EQ(int{handler.binding}, kStbGlobal)
            << name << " is still the weak start-up default";
        EXPECT_NE(handler.value, shared_default.value) << name;
        EXPECT_NE(first_instruction(handler), kBranchToSelf) << name << " is an endless loop";
    }
}

TEST_F(FirmwareImage, DeviceSlotsWithoutHandlerShareOneDefaultLoop) {
    const ElfSymbol shared_default = symbol("Default_Handler");
    EXPECT_EQ(first_instruction(shared_default), kBranchToSelf);
    EXPECT_EQ(symbol("DefaultISR").value, shared_default.value);
    int defaulted = 0;
    for (std::size_t i = kFirstDeviceSlot; i < kSlotHandlers.size(); ++i) {
        if (kProgramHandlers.count(kSlotHandlers[i]) == 0) {
            ++defaulted;
            EXPECT_EQ(slot(i), shared_default.value) << "slot " << i << " " << kSlotHandlers[i];
            EXPECT_EQ(int{symbol(kSlotHandlers[i]).binding}, kStbWeak) << kSlotHandlers[i];
        }
    }
    // Slots 16 to 47 are 32 device slots. Six of the seven program handlers lie there, SysTick
    // being a core exception, which leaves 32 - 6 = 26.
    EXPECT_EQ(defaulted, 26);
}

TEST_F(FirmwareImage, CoreExceptionDefaultsAreLoopsOfTheirOwn) {
    // Seeded with the shared default's address, so that insert reports a core handler which falls
    // together with it or with an earlier core handler.
    std::set<std::uint32_t> addresses = {symbol("Default_Handler").value};
    for (std::string_view name : kCoreDefaults) {
        const ElfSymbol handler = symbol(name);
        EXPECT_EQ(int{handler.binding}, kStbWeak) << name;
        EXPECT_EQ(first_instruction(handler), kBranchToSelf) << name;
        EXPECT_TRUE(addresses.insert(handler.value).second) << name << " shares its loop";
    }
}

// ---- Flash configuration field ----

TEST_F(FirmwareImage, FlashConfigurationFieldIsErasedButForAnUnsecuredFsec) {
    // The loop stops short of 0x40F, the one byte of the field that is not left at the erased
    // value 0xFF.
    for (std::uint32_t address = 0x400; address < 0x40F; ++address) {
        EXPECT_EQ(int{flash_byte(address)}, 0xFF) << std::hex << address;
    }
    EXPECT_EQ(int{flash_byte(0x40F)}, 0xFE);
    for (const auto& section : image().sections()) {
        if ((section.flags & kShfExecinstr) != 0) {
            // Overlap of two half-open ranges: code may end exactly at 0x400 or start exactly at
            // 0x410, but a section from 0x3F0 to 0x404 fails.
            EXPECT_FALSE(section.address < 0x410 && section.address + section.size > 0x400)
                << section.name << " holds code in the flash configuration field";
        }
    }
    // Looks at symbols as well, which finds a function even in a section that is not marked
    // executable. The message dereferences holder only when the check fails, and then holder is
    // set.
    for (std::uint32_t address = 0x400; address < 0x410; ++address) {
        const auto holder = image().symbol_containing(address);
        EXPECT_FALSE(holder && holder->type == int{vboard::kSttFunc})
            << holder->name << " lies in the flash configuration field";
    }
}

// ---- RAM ----

TEST_F(FirmwareImage, InitialisedVariablesAreCopiedToFixedAddresses) {
    struct Variable {
        std::string_view name;
        std::uint32_t address;
        std::uint32_t size;
        std::uint32_t initial_value;
    };
    const Variable variables[] = {
        {"SystemCoreClock", 0x1FFFF000, 4, 40000000},
        {"SystemBusClock", 0x1FFFF004, 4, 20000000},
        {"times", 0x1FFFF008, 1, 0},
        {"negative_pulse", 0x1FFFF00A, 2, 0},
    };
    const vboard::ElfSegment* data = nullptr;
    for (const auto& segment : image().segments()) {
        // Selected by run address: the segment executes its role at the start of RAM, while its
        // address field says where the bytes are loaded.
        if (segment.virtual_address == kSramStart) {
            data = &segment;
        }
    }
    ASSERT_NE(data, nullptr) << "no segment of initial values at the start of RAM";
    // 4 + 4 + 1 bytes, one byte of padding to align negative_pulse, then 2. Fatal, because the
    // loop below indexes up to byte 11 without a check.
    ASSERT_EQ(data->bytes.size(), 12u);
    for (const auto& section : image().sections()) {
        if ((section.flags & kShfExecinstr) != 0) {
            EXPECT_GE(data->address, section.address + section.size)
                << "the initial values are not behind " << section.name;
        }
    }
    for (const Variable& v : variables) {
        const ElfSymbol object = symbol(v.name);
        EXPECT_EQ(int{object.type}, int{vboard::kSttObject}) << v.name;
        EXPECT_EQ(object.value, v.address) << v.name;
        EXPECT_EQ(object.size, v.size) << v.name;
        std::uint32_t initial = 0;
        for (std::uint32_t i = 0; i < v.size; ++i) {
            // The offset into the segment equals the offset into RAM, so negative_pulse is read
            // from bytes 10 and 11. The clock 40000000 is 0x02625A00, stored as 00 5A 62 02.
            initial |= std::uint32_t{data->bytes[v.address - kSramStart + i]} << (8 * i);
        }
        EXPECT_EQ(initial, v.initial_value) << v.name;
    }
}

TEST_F(FirmwareImage, RamHoldsNothingButTheVariablesAndTheStack) {
    std::map<std::string, const vboard::ElfSection*> in_ram;
    for (const auto& section : image().sections()) {
        // Sections without the alloc flag take no memory on the chip, and empty ones hold nothing,
        // so neither counts as a use of RAM.
        if ((section.flags & kShfAlloc) != 0 && section.size != 0 &&
            section.address >= kSramStart && section.address < kSramEnd) {
            in_ram[section.name] = &section;
        }
    }
    // These must be fatal: operator[] below would insert a null pointer for a missing name and the
    // test would dereference it. The count of two also rules out a separate section for zeroed
    // variables.
    ASSERT_EQ(in_ram.size(), 2u);
    ASSERT_EQ(in_ram.count(".data"), 1u);
    ASSERT_EQ(in_ram.count("STACK"), 1u);
    EXPECT_EQ(in_ram[".data"]->address, kSramStart);
    EXPECT_EQ(in_ram[".data"]->size, 12u);
    EXPECT_EQ(in_ram[".data"]->type, kShtProgbits);
    const vboard::ElfSection& stack = *in_ram["STACK"];
    EXPECT_EQ(stack.type, kShtNobits);
    EXPECT_EQ(stack.size, 1024u);
    // The stack runs from 0x1FFFF018 over 0x400 bytes to 0x1FFFF418. With its base and size both
    // multiples of 8, the initial stack pointer has the 8-byte alignment that the Arm calling
    // convention requires.
    EXPECT_EQ(stack.address + stack.size, kInitialSp);
    EXPECT_EQ(stack.address % 8, 0u);

    const std::set<std::string> expected = {"SystemCoreClock", "SystemBusClock", "times",
                                            "negative_pulse"};
    std::set<std::string> objects;
    for (const auto& s : image().symbols()) {
        if (s.type == vboard::kSttObject && s.value >= kSramStart && s.value < kSramEnd) {
            objects.insert(s.name);
        }
    }
    // Comparing whole sets catches a new variable in RAM as well as a lost one; a variable added
    // on purpose has to be listed above.
    EXPECT_EQ(objects, expected);
}

// ---- Companion files ----

TEST_F(FirmwareImage, HexHoldsExactlyTheLoadableBytes) {
    const auto hex = vboard::test::read_intel_hex(kFirmwareDir + "/autobaud.hex");
    const auto& elf = loaded_bytes();
    // Equal sizes, together with each ELF byte being found in the hex file, leave no room for
    // extra bytes there.
    EXPECT_EQ(hex.bytes.size(), elf.size());
    for (const auto& [address, byte] : elf) {
        const auto found = hex.bytes.find(address);
        ASSERT_NE(found, hex.bytes.end()) << "missing at " << std::hex << address;
        ASSERT_EQ(int{found->second}, int{byte}) << "differs at " << std::hex << address;
    }
    ASSERT_TRUE(hex.start.has_value());
    EXPECT_EQ(*hex.start, image().entry());
}

TEST_F(FirmwareImage, BinIsTheLoadableBytesFromAddressZero) {
    std::ifstream in(kFirmwareDir + "/autobaud.bin", std::ios::binary);
    ASSERT_TRUE(in) << "cannot open autobaud.bin";
    // The stream-buffer iterators take raw bytes without skipping whitespace, and the extra
    // parentheses keep the line from being parsed as a function declaration.
    const std::vector<std::uint8_t> bin((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
    const auto& elf = loaded_bytes();
    // Fatal, since begin and rbegin are dereferenced next. The map is ordered, so they give the
    // lowest and highest loaded address.
    ASSERT_FALSE(elf.empty());
    EXPECT_EQ(elf.begin()->first, 0u);
    EXPECT_LE(bin.size(), kFlashEnd);
    ASSERT_EQ(bin.size(), elf.rbegin()->first + 1);
    // Each address must be loaded by the ELF, so a gap between segments that the .bin fills with
    // padding fails here.
    for (std::uint32_t address = 0; address < bin.size(); ++address) {
        const auto found = elf.find(address);
        ASSERT_NE(found, elf.end())
            << "the .bin has a byte the image does not load at " << std::hex << address;
        ASSERT_EQ(int{bin[address]}, int{found->second}) << "differs at " << std::hex << address;
    }
}

}  // namespace
