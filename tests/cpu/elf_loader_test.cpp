/*
 * Tests the ELF reader and the machine's image loading on a 32-bit Arm executable built in memory.
 * build_elf lays out one valid file and returns it with the offsets of its parts. The tests parse
 * it as it is, run it, or damage it first and look for a given phrase in the error. The damage is
 * kept small so that the refusal comes from the check under test. A last group moves the segment
 * to addresses outside flash and SRAM.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/machine.h"
#include "elf/elf_image.h"

namespace vboard::test {
namespace {

// A small valid executable, built byte by byte, whose fields the tests corrupt.
// Its one segment holds a vector table and a program that exits through
// semihosting with status 0.
struct TinyElf {
    std::vector<std::uint8_t> bytes;
    // Offsets into bytes, filled in by build_elf, so that a test can reach a field without
    // repeating the layout.
    std::size_t segment_offset = 0;
    std::size_t strtab_offset = 0;
    std::size_t symtab_offset = 0;
    std::size_t shoff = 0;

    static constexpr std::size_t kPhoff = 52;

    // Stores the low 16 bits, low byte first, and drops the rest of v. Both bytes must exist
    // already, as indexing doesn't grow the vector.
    void put16(std::size_t at, std::uint32_t v) {
        bytes[at] = static_cast<std::uint8_t>(v);
        bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void put32(std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    }
    // Pads with zeros to a multiple of align, which must not be 0, and returns where b starts. The
    // 84 header bytes, for example, grow to 96 before the segment, which asks for 16.
    std::size_t append(const std::vector<std::uint8_t>& b, std::size_t align = 4) {
        while (bytes.size() % align) {
            bytes.push_back(0);
        }
        const std::size_t at = bytes.size();
        bytes.insert(bytes.end(), b.begin(), b.end());
        return at;
    }
    std::size_t append_zeros(std::size_t n) { return append(std::vector<std::uint8_t>(n)); }
    std::size_t section_header(unsigned i) const { return shoff + 40 * i; }
};

// load_address moves the segment, _start and the entry point, but not the reset vector inside the
// segment, which stays 0x8 | 1: the program is laid out to run from address 0.
TinyElf build_elf(std::uint32_t load_address = 0) {
    TinyElf e;
    // Room for the file header and one program header. They are filled in last, because they hold
    // offsets known only once the parts are appended.
    e.bytes.assign(52 + 32, 0);
    // The ldr at 0xA takes its PC as 0xE, rounded down to 0xC, and adds 4, so it loads the word at
    // 0x10: 0x20026, the exit reason.
    const std::vector<std::uint8_t> segment = {
        0x00, 0x30, 0x00, 0x20,  // initial SP 0x20003000
        0x09, 0x00, 0x00, 0x00,  // reset: 0x8 | 1
        0x18, 0x20,              // movs r0, #0x18 (SYS_EXIT)
        0x01, 0x49,              // ldr r1, [pc, #4]
        0xAB, 0xBE,              // bkpt 0xab
        0xFE, 0xE7,              // b .
        0x26, 0x00, 0x02, 0x00,  // ADP_Stopped_ApplicationExit
    };
    e.segment_offset = e.append(segment, 16);
    // The length is given because the text holds NULs; without it the string would end at the
    // first one and be empty. The names start at 1, 8 and 16, the offsets the symbols use.
    const std::string strtab("\0_start\0counter\0dup\0", 20);
    e.strtab_offset = e.append({strtab.begin(), strtab.end()});
    const std::string shstrtab("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);
    const std::size_t shstrtab_offset = e.append({shstrtab.begin(), shstrtab.end()});
    e.symtab_offset = e.append_zeros(5 * 16);
    // Entry 0 stays all zero, as ELF requires of the first symbol. The 1 at offset 14 is the index
    // of .text; a 0 there would mark the symbol as undefined.
    auto symbol = [&](unsigned i, std::uint32_t name, std::uint32_t value, std::uint32_t size,
                      std::uint8_t info) {
        const std::size_t at = e.symtab_offset + 16 * i;
        e.put32(at, name);
        e.put32(at + 4, value);
        e.put32(at + 8, size);
        e.bytes[at + 12] = info;
        e.put16(at + 14, 1);
    };
    // The high half of info is the binding (1 global, 0 local), the low half the type (2 function,
    // 1 object). The local dup stands before the global one, so a search that took the first match
    // would return the wrong symbol.
    symbol(1, 1, load_address + 9, 8, 0x12);  // _start: global function
    symbol(2, 8, 0x1FFFF000, 4, 0x11);        // counter: global object
    symbol(3, 16, 0x1FFFF010, 4, 0x01);       // dup: local object
    symbol(4, 16, 0x1FFFF020, 4, 0x11);       // dup: global object
    e.shoff = e.append_zeros(5 * 40);
    // link is the index of a related section: the 3 on .symtab names .strtab as the table with its
    // symbol names. Fields not written here keep their zeros.
    auto section = [&](unsigned i, std::uint32_t name, std::uint32_t type, std::uint32_t addr,
                       std::size_t offset, std::size_t size, std::uint32_t link,
                       std::uint32_t entsize) {
        const std::size_t at = e.section_header(i);
        e.put32(at, name);
        e.put32(at + 4, type);
        e.put32(at + 12, addr);
        e.put32(at + 16, static_cast<std::uint32_t>(offset));
        e.put32(at + 20, static_cast<std::uint32_t>(size));
        e.put32(at + 24, link);
        e.put32(at + 36, entsize);
    };
    section(1, 1, 1, load_address, e.segment_offset, segment.size(), 0, 0);  // .text
    section(2, 7, 2, 0, e.symtab_offset, 5 * 16, 3, 16);                     // .symtab
    section(3, 15, 3, 0, e.strtab_offset, strtab.size(), 0, 0);              // .strtab
    section(4, 23, 3, 0, shstrtab_offset, shstrtab.size(), 0, 0);            // .shstrtab

    const std::uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), e.bytes.begin());
    e.put16(16, 2);   // ET_EXEC
    e.put16(18, 40);  // EM_ARM
    e.put32(20, 1);
    e.put32(24, load_address + 9);
    e.put32(28, TinyElf::kPhoff);
    e.put32(32, static_cast<std::uint32_t>(e.shoff));
    e.put16(40, 52);
    e.put16(42, 32);
    e.put16(44, 1);
    e.put16(46, 40);
    e.put16(48, 5);
    // The index of .shstrtab, where the section names are looked up.
    e.put16(50, 4);
    const std::size_t ph = TinyElf::kPhoff;
    e.put32(ph, 1);  // PT_LOAD
    e.put32(ph + 4, static_cast<std::uint32_t>(e.segment_offset));
    e.put32(ph + 8, load_address);
    e.put32(ph + 12, load_address);
    // File size and memory size are equal, so the segment has no zero-filled tail.
    e.put32(ph + 16, static_cast<std::uint32_t>(segment.size()));
    e.put32(ph + 20, static_cast<std::uint32_t>(segment.size()));
    return e;
}

TEST(ElfImage, ReadsSegmentsSectionsAndSymbols) {
    const ElfImage image = ElfImage::parse(build_elf().bytes);
    EXPECT_EQ(image.entry(), 9u);
    ASSERT_EQ(image.segments().size(), 1u);
    EXPECT_EQ(image.segments()[0].address, 0u);
    EXPECT_EQ(image.segments()[0].bytes.size(), 20u);
    // The count includes the empty section at index 0, so .text is number 1.
    ASSERT_EQ(image.sections().size(), 5u);
    EXPECT_EQ(image.sections()[1].name, ".text");
    EXPECT_EQ(image.symbol("counter")->value, 0x1FFFF000u);
    EXPECT_EQ(image.symbol("dup")->value, 0x1FFFF020u);  // the global one
    EXPECT_FALSE(image.symbol("missing"));
    EXPECT_EQ(image.symbol_containing(0xC)->name, "_start");
    EXPECT_FALSE(image.symbol_containing(0x100));
}

// The machine's neutral image keeps what the machine looks up: the segments, the symbols with
// their addresses (a Thumb function's bit 0 cleared), the global symbol before a local one of
// the same name, and the symbol holding an address.
TEST(ElfImage, ProgramImageKeepsSegmentsAndSymbolLookUps) {
    const ElfImage elf = ElfImage::parse(build_elf().bytes);
    const ProgramImage image = elf.program();
    ASSERT_EQ(image.segments.size(), 1u);
    EXPECT_EQ(image.segments[0].bytes, elf.segments()[0].bytes);
    EXPECT_EQ(image.segments[0].mem_size, elf.segments()[0].mem_size);
    // The empty symbol at index 0 is left out: five entries in the file give four here.
    ASSERT_EQ(image.symbols.size(), 4u);
    const auto start = image.symbol("_start");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->address, 8u);
    EXPECT_EQ(start->kind, ImageSymbol::Kind::Function);
    EXPECT_EQ(image.symbol("dup")->address, 0x1FFFF020u);
    EXPECT_FALSE(image.symbol("dup")->local);
    EXPECT_EQ(image.symbol("counter")->kind, ImageSymbol::Kind::Object);
    EXPECT_FALSE(image.symbol("missing"));
    EXPECT_EQ(image.symbol_containing(0xC)->name, "_start");
    EXPECT_EQ(image.symbol_containing(0x1FFFF013)->name, "dup");  // the local one holds it
    EXPECT_FALSE(image.symbol_containing(0x100));
}

// If the exit call were missed, the b . after it would spin until the 1 ms limit and the run would
// stop for another reason. In the description, 0xC less the start of the function at 8 gives 0x4.
TEST(ElfImage, LoadedImageRunsToItsExit) {
    Machine m;
    m.load(ElfImage::parse(build_elf().bytes).program());
    m.reset();
    const RunResult r = m.run_for(kPicosPerMilli);
    EXPECT_EQ(r.reason, StopReason::Exit) << r.message;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(m.symbol_address("_start"), 8u);
    EXPECT_EQ(m.describe(0xC), " (in _start+0x4)");
}

struct BadFile {
    const char* name;
    std::function<void(TinyElf&)> corrupt;
    const char* reason;
};

class ElfRefusalTest : public ::testing::TestWithParam<BadFile> {};

// FAIL is reached only when parse returns. An exception of another type isn't caught here and
// fails the test too.
TEST_P(ElfRefusalTest, RefusedWithAClearReason) {
    TinyElf e = build_elf();
    GetParam().corrupt(e);
    try {
        ElfImage::parse(e.bytes);
        FAIL() << "accepted";
    } catch (const ElfError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().reason), std::string::npos)
            << error.what();
    }
}

// Examples of the damage: filesz_above_memsz cuts the memory size to 4, below the 20 file bytes;
// section_headers_outside leaves 60 of the 200 bytes of headers; unterminated_name overwrites the
// last byte of the string table, the NUL that ends "dup".
INSTANTIATE_TEST_SUITE_P(
    BadFiles, ElfRefusalTest,
    ::testing::Values(
        BadFile{"empty", [](TinyElf& e) { e.bytes.clear(); }, "not an ELF file"},
        BadFile{"bad_magic", [](TinyElf& e) { e.bytes[1] = 'X'; }, "not an ELF file"},
        BadFile{"truncated_header", [](TinyElf& e) { e.bytes.resize(30); }, "truncated"},
        BadFile{"elf64", [](TinyElf& e) { e.bytes[4] = 2; }, "32-bit"},
        BadFile{"big_endian", [](TinyElf& e) { e.bytes[5] = 2; }, "little-endian"},
        BadFile{"relocatable", [](TinyElf& e) { e.put16(16, 1); }, "ET_EXEC"},
        BadFile{"not_arm", [](TinyElf& e) { e.put16(18, 62); }, "EM_ARM"},
        BadFile{"program_headers_outside", [](TinyElf& e) { e.put32(28, 0xFFFFFF00); },
                "program headers outside"},
        BadFile{"small_program_header", [](TinyElf& e) { e.put16(42, 16); }, "too small"},
        BadFile{"segment_outside", [](TinyElf& e) { e.put32(TinyElf::kPhoff + 4, 0x7FFFFFF0); },
                "file bytes outside"},
        BadFile{"filesz_above_memsz", [](TinyElf& e) { e.put32(TinyElf::kPhoff + 20, 4); },
                "more file bytes"},
        BadFile{"overlapping_segments",
                [](TinyElf& e) {
                    // A second program header loading the same file bytes 8 bytes higher,
                    // over the first segment's last 12.
                    const std::vector<std::uint8_t> header(e.bytes.begin() + TinyElf::kPhoff,
                                                           e.bytes.begin() + TinyElf::kPhoff + 32);
                    // Program headers must lie side by side, and the 12 bytes of padding after the
                    // original can't hold another 32, so both go to the end of the file and the
                    // table's offset is moved there.
                    const std::size_t at = e.append(header);
                    e.append(header);
                    // Segment 0 covers 0x0 to 0x13 and segment 1 now 0x8 to 0x1B, so 0x8 is the
                    // first address both load.
                    e.put32(at + 32 + 8, 8);   // p_vaddr
                    e.put32(at + 32 + 12, 8);  // p_paddr
                    e.put32(28, static_cast<std::uint32_t>(at));
                    e.put16(44, 2);
                },
                "segments 0 and 1 overlap: both load file bytes at 0x00000008"},
        BadFile{"section_headers_outside", [](TinyElf& e) { e.bytes.resize(e.shoff + 60); },
                "section headers outside"},
        BadFile{"name_table_index", [](TinyElf& e) { e.put16(50, 9); }, "out of range"},
        BadFile{"section_contents_outside",
                [](TinyElf& e) { e.put32(e.section_header(3) + 16, 0x10000000); },
                "contents outside"},
        BadFile{"symbol_name_outside", [](TinyElf& e) { e.put32(e.symtab_offset + 16, 999); },
                "outside its string table"},
        BadFile{"unterminated_name", [](TinyElf& e) { e.bytes[e.strtab_offset + 19] = 'x'; },
                "not terminated"},
        BadFile{"name_table_without_contents",
                [](TinyElf& e) {
                    // A section of this type has no bytes in the file, so its offset may point
                    // anywhere. The fault shows only when names are read from it, hence a
                    // different message from section_contents_outside.
                    e.put32(e.section_header(4) + 4, 8);  // SHT_NOBITS
                    e.put32(e.section_header(4) + 16, 0x7FFFFFF0);
                },
                "name table outside"},
        BadFile{"symbol_strings_index", [](TinyElf& e) { e.put32(e.section_header(2) + 24, 77); },
                "out of range"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST(ElfImage, ReadFileNamesTheFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"/nonexistent/image.elf",
         "/nonexistent/image.elf: cannot open file: No such file or directory"},
        {"/", "/: not a regular file (a directory)"},
    };
    for (const auto& [path, message] : cases) {
        try {
            ElfImage::read_file(path, kMemoryBytes);
            // Unlike FAIL, this doesn't return, so the remaining case still runs.
            ADD_FAILURE() << path;
        } catch (const ElfError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

struct MapCase {
    const char* name;
    std::uint32_t address;
};

class LoadRefusalTest : public ::testing::TestWithParam<MapCase> {};

// The file itself parses without error at each address; the refusal comes from load, as an
// ImageError and not an ElfError.
TEST_P(LoadRefusalTest, SegmentOutsideTheMemoryMapIsRefused) {
    Machine m;
    const ElfImage image = ElfImage::parse(build_elf(GetParam().address).bytes);
    try {
        m.load(image.program());
        FAIL() << "loaded";
    } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("outside the chip's memory"), std::string::npos)
            << e.what();
    }
}

// The segment is 0x14 bytes long: from 0x1FFF0 it runs 4 bytes past the end of flash at 0x20000,
// and from 0x20002FF0 4 bytes past the top of SRAM at 0x20003000. A check of the start address
// alone would let both through.
INSTANTIATE_TEST_SUITE_P(
    Addresses, LoadRefusalTest,
    ::testing::Values(MapCase{"across_flash_end", 0x1FFF0}, MapCase{"between", 0x00020000},
                      MapCase{"across_sram_end", 0x20002FF0}, MapCase{"peripherals", 0x40000000}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::test
