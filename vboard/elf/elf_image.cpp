/*
 * Turns the bytes of a 32-bit little-endian ARM executable into segments, sections and symbols,
 * and answers lookups on them. read_file takes in a regular file of limited size and hands it to
 * parse, which tests a range against the file before it reads there. Load segments are handled
 * first, then the section headers, then the symbols, which find their names through those headers.
 * Input that fails a check ends in an ElfError, so a half-filled image is not returned. program()
 * repacks the segments and the defined symbols for the users of a ProgramImage.
 */
#include "elf_image.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vboard {

namespace {

constexpr std::size_t kHeaderSize = 52;
constexpr std::size_t kProgramHeaderSize = 32;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSymbolSize = 16;
constexpr std::uint16_t kEtExec = 2;
constexpr std::uint16_t kEmArm = 40;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint32_t kShtNobits = 8;

// Bounds-checked little-endian reads from the file's bytes.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    // The subtraction cannot wrap once offset is known to be within the size, whereas offset +
    // length could. In a file of 100 bytes, offset 100 with length 0 is held, offset 90 with
    // length 11 is not. The accessors below index directly, so their callers must have established
    // the range first.
    bool holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    std::uint8_t u8(std::size_t at) const { return bytes_[at]; }
    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }
    std::uint32_t u32(std::size_t at) const {
        return static_cast<std::uint32_t>(bytes_[at]) |
               static_cast<std::uint32_t>(bytes_[at + 1]) << 8 |
               static_cast<std::uint32_t>(bytes_[at + 2]) << 16 |
               static_cast<std::uint32_t>(bytes_[at + 3]) << 24;
    }
    std::span<const std::uint8_t> span(std::size_t at, std::size_t length) const {
        return bytes_.subspan(at, length);
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

struct SectionHeader {
    std::uint32_t name, type, flags, addr, offset, size, link, entsize;
};

// What the names of all sections and symbols may take together: as many bytes as the file
// has. A file whose symbols all name one long string would otherwise need memory in
// proportion to the symbols times that string.
class NameBudget {
  public:
    explicit NameBudget(std::size_t file_size) : file_size_(file_size), left_(file_size) {}
    void take(std::size_t length) {
        // Tested before subtracting, so left_ cannot wrap; a name that uses up exactly what is
        // left still passes.
        if (length > left_) {
            throw ElfError(fmt::format(
                "section and symbol names together are longer than the file ({} bytes): "
                "symbols share names",
                file_size_));
        }
        left_ -= length;
    }

  private:
    std::size_t file_size_;
    std::size_t left_;
};

// A NUL-terminated name at `offset` of a string table section.
std::string string_at(const Reader& r, const SectionHeader& table, std::uint32_t offset,
                      const char* what, NameBudget& budget) {
    if (!r.holds(table.offset, table.size)) {
        throw ElfError(fmt::format("{} name table outside the file", what));
    }
    // This also refuses offset 0 of an empty table, which lacks even the NUL of an empty name.
    if (offset >= table.size) {
        throw ElfError(fmt::format("{} name offset {} outside its string table", what, offset));
    }
    std::size_t start = std::size_t{table.offset} + offset;
    std::size_t end = start;
    std::size_t limit = std::size_t{table.offset} + table.size;
    while (end < limit && r.u8(end) != 0) {
        ++end;
    }
    // The search stops at the end of the table even if the file goes on, since the bytes there
    // belong to something else.
    if (end == limit) {
        throw ElfError(fmt::format("{} name at offset {} is not terminated", what, offset));
    }
    // Charged before the string is built, so a name over the budget is not copied. The NUL is not
    // counted.
    budget.take(end - start);
    auto chars = r.span(start, end - start);
    return std::string(chars.begin(), chars.end());
}

}  // namespace

namespace {

// What a file that is not a regular one is, for the message.
std::string_view kind_of(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

std::string system_reason() {
    // Depends on errno, so it has to be called before another system or library call can change
    // it.
    return std::generic_category().message(errno);
}

// Closes the descriptor when the read ends, whichever way.
struct Descriptor {
    // Owned by this object: a copy would close the same descriptor a second time.
    int fd;
    ~Descriptor() { ::close(fd); }
};

}  // namespace

ElfImage ElfImage::read_file(const std::string& path, std::uint64_t memory_bytes) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one for ever. The
    // flag does not matter for a regular file, the only kind read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ElfError(fmt::format("{}: cannot open file: {}", path, system_reason()));
    // Made only once open has succeeded, so the destructor has a valid descriptor to close; from
    // here on every return and throw closes it.
    const Descriptor file{fd};
    struct stat st {};
    // Asks about the open descriptor and not the path, so type and size belong to the file being
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0)
        throw ElfError(fmt::format("{}: cannot open file: {}", path, system_reason()));
    if (!S_ISREG(st.st_mode))
        throw ElfError(fmt::format("{}: not a regular file ({})", path, kind_of(st.st_mode)));
    const std::uint64_t limit = memory_bytes + kElfAllowance;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limit) {
        throw ElfError(fmt::format(
            "{}: {} bytes, more than the {} an image may have ({} bytes of memory and {} MiB "
            "for symbols and debug sections)",
            path, size, limit, memory_bytes, kElfAllowance >> 20));
    }
    // The size may change while the file is read; at most `limit` + 1 bytes are taken.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    for (;;) {
        // The buffer starts one byte larger than the reported size, so a file of unchanged size
        // meets its end with room to spare: 100 bytes fill 100 of 101, and the next read returns
        // 0. A full buffer means that the file grew. It then doubles, up to limit + 1 bytes, and
        // being full at that size proves the limit exceeded.
        if (got == bytes.size()) {
            if (bytes.size() > limit)
                throw ElfError(
                    fmt::format("{}: grew beyond {} bytes while being read", path, limit));
            bytes.resize(std::min<std::uint64_t>(limit + 1, bytes.size() * 2));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            // A signal came before any byte was read, so asking again loses nothing.
            if (errno == EINTR)
                continue;
            throw ElfError(fmt::format("{}: read error: {}", path, system_reason()));
        }
        if (n == 0)
            break;
        // A read may deliver less than was asked for; the loop goes on until one returns 0.
        got += static_cast<std::size_t>(n);
    }
    // Cuts off the unused tail, because parse takes the length of the span as the size of the file
    // in its range checks.
    bytes.resize(got);
    try {
        return parse(bytes);
    } catch (const ElfError& e) {
        // parse knows no path, so its messages get it in front here.
        throw ElfError(fmt::format("{}: {}", path, e.what()));
    }
}

ElfImage ElfImage::parse(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    // The size is tested first, and || stops there, so a shorter file is not indexed.
    if (r.size() < 4 || r.u8(0) != 0x7F || r.u8(1) != 'E' || r.u8(2) != 'L' || r.u8(3) != 'F') {
        throw ElfError("not an ELF file");
    }
    // Covers every header field read below: the last one, two bytes at offset 50, ends exactly at
    // 52.
    if (r.size() < kHeaderSize) {
        throw ElfError("truncated ELF header");
    }
    if (r.u8(4) != 1) {
        throw ElfError("not a 32-bit ELF file (ELFCLASS32 expected)");
    }
    if (r.u8(5) != 1) {
        throw ElfError("not a little-endian ELF file");
    }
    if (r.u16(16) != kEtExec) {
        throw ElfError("not an executable ELF file (ET_EXEC expected)");
    }
    if (r.u16(18) != kEmArm) {
        throw ElfError("not an ARM ELF file (EM_ARM expected)");
    }

    ElfImage image;
    image.entry_ = r.u32(24);
    const std::uint32_t phoff = r.u32(28);
    const std::uint32_t shoff = r.u32(32);
    const std::uint16_t phentsize = r.u16(42);
    const std::uint16_t phnum = r.u16(44);
    const std::uint16_t shentsize = r.u16(46);
    const std::uint16_t shnum = r.u16(48);
    const std::uint16_t shstrndx = r.u16(50);

    if (phnum > 0) {
        // Larger entries are accepted: phentsize is the stride from entry to entry, and bytes
        // after the first 32 are passed over.
        if (phentsize < kProgramHeaderSize) {
            throw ElfError(fmt::format("program header entry size {} too small", phentsize));
        }
        // Multiplied in 64 bits, because two 16-bit factors are promoted to int, which 65535 *
        // 65535 would overflow.
        if (!r.holds(phoff, std::uint64_t{phentsize} * phnum)) {
            throw ElfError("program headers outside the file");
        }
    }
    struct LoadHeader {
        unsigned index;
        std::uint32_t offset, vaddr, paddr, filesz, memsz;
    };
    std::vector<LoadHeader> loads;
    for (unsigned i = 0; i < phnum; ++i) {
        const std::size_t at = phoff + std::size_t{i} * phentsize;
        if (r.u32(at) != kPtLoad) {
            continue;
        }
        const LoadHeader h{
            i, r.u32(at + 4), r.u32(at + 8), r.u32(at + 12), r.u32(at + 16), r.u32(at + 20)};
        // The opposite is normal: memory beyond the file bytes is what a segment reserves without
        // giving it contents.
        if (h.filesz > h.memsz) {
            throw ElfError(fmt::format("segment {} has more file bytes ({}) than memory ({})", i,
                                       h.filesz, h.memsz));
        }
        if (!r.holds(h.offset, h.filesz)) {
            throw ElfError(fmt::format("segment {} file bytes outside the file", i));
        }
        // Placed after the checks, so an empty segment with a bad file offset is still refused.
        if (h.memsz != 0) {
            loads.push_back(h);
        }
    }
    // Two segments whose file bytes land on the same addresses give those bytes two
    // contents: which one flashing leaves there depends on the order it writes them in.
    // Checked before anything is copied.
    std::vector<const LoadHeader*> by_address;
    // by_address points into loads, so loads must not grow or be reordered from here on.
    for (const LoadHeader& h : loads) {
        // A segment without file bytes writes nothing, but if it started inside another one the
        // comparison below would report it as an overlap.
        if (h.filesz != 0) {
            by_address.push_back(&h);
        }
    }
    // In order of load address it is enough to compare neighbours: a segment that reaches into a
    // later one also reaches into the one right after itself.
    std::ranges::sort(by_address, {}, &LoadHeader::paddr);
    for (std::size_t k = 1; k < by_address.size(); ++k) {
        const LoadHeader& below = *by_address[k - 1];
        const LoadHeader& above = *by_address[k];
        // Added in 64 bits, since the end may pass the 32-bit range. Touching is allowed: after
        // 0x100 bytes at 0x1000, a segment at 0x1100 passes and one at 0x10ff does not.
        if (std::uint64_t{below.paddr} + below.filesz > above.paddr) {
            throw ElfError(
                fmt::format("segments {} and {} overlap: both load file bytes at 0x{:08x}",
                            std::min(below.index, above.index), std::max(below.index, above.index),
                            above.paddr));
        }
    }
    // Walks loads and not by_address, which keeps the order of the program headers and the
    // segments without file bytes. The copied data has filesz bytes; memsz is stored beside it and
    // may be larger.
    for (const LoadHeader& h : loads) {
        auto data = r.span(h.offset, h.filesz);
        image.segments_.push_back(
            {h.paddr, h.vaddr, std::vector<std::uint8_t>(data.begin(), data.end()), h.memsz});
    }

    // Without section headers the image still has its entry and segments, only no sections or
    // symbols.
    if (shnum == 0) {
        return image;
    }
    if (shentsize < kSectionHeaderSize) {
        throw ElfError(fmt::format("section header entry size {} too small", shentsize));
    }
    if (!r.holds(shoff, std::uint64_t{shentsize} * shnum)) {
        throw ElfError("section headers outside the file");
    }
    std::vector<SectionHeader> headers(shnum);
    for (unsigned i = 0; i < shnum; ++i) {
        const std::size_t at = shoff + std::size_t{i} * shentsize;
        SectionHeader& h = headers[i];
        h = {r.u32(at),      r.u32(at + 4),  r.u32(at + 8),  r.u32(at + 12),
             r.u32(at + 16), r.u32(at + 20), r.u32(at + 24), r.u32(at + 36)};
        // Sections of type 0 or NOBITS have no contents in the file, so their offset and size are
        // not held against it. Code that later reads through such a header has to test the range
        // itself.
        if (h.type != kShtNobits && h.type != 0 && !r.holds(h.offset, h.size)) {
            throw ElfError(fmt::format("section {} contents outside the file", i));
        }
    }
    NameBudget budget(r.size());
    const SectionHeader* names = nullptr;
    // Index 0 stands for no section name table; the sections then get empty names.
    if (shstrndx != 0) {
        if (shstrndx >= shnum) {
            throw ElfError(fmt::format("section name table index {} out of range", shstrndx));
        }
        names = &headers[shstrndx];
    }
    for (const SectionHeader& h : headers) {
        std::string name = names ? string_at(r, *names, h.name, "section", budget) : std::string();
        image.sections_.push_back({std::move(name), h.addr, h.size, h.type, h.flags});
    }

    for (const SectionHeader& h : headers) {
        if (h.type != kShtSymtab) {
            continue;
        }
        if (h.link >= shnum) {
            throw ElfError(fmt::format("symbol string table index {} out of range", h.link));
        }
        const SectionHeader& strings = headers[h.link];
        // string_at tests the range again but not the type, and a NOBITS table has no bytes of its
        // own in the file even when its offset and size happen to fit.
        if (strings.type == kShtNobits || !r.holds(strings.offset, strings.size)) {
            throw ElfError("symbol string table outside the file");
        }
        // An entry size of 0 is taken as 16, which also keeps the loop below moving.
        const std::size_t entsize = h.entsize ? h.entsize : kSymbolSize;
        if (entsize < kSymbolSize) {
            throw ElfError(fmt::format("symbol entry size {} too small", entsize));
        }
        // A remainder shorter than one entry is ignored: 40 bytes in entries of 16 give two
        // symbols.
        for (std::size_t at = h.offset; at + entsize <= std::size_t{h.offset} + h.size;
             at += entsize) {
            // One byte holds two fields: 0x12 is binding 1 in the upper four bits and type 2 in
            // the lower four.
            const std::uint8_t info = r.u8(at + 12);
            image.symbols_.push_back({string_at(r, strings, r.u32(at), "symbol", budget),
                                      r.u32(at + 4), r.u32(at + 8),
                                      static_cast<std::uint8_t>(info & 0xF),
                                      static_cast<std::uint8_t>(info >> 4), r.u16(at + 14)});
        }
    }
    return image;
}

std::optional<ElfSymbol> ElfImage::symbol(std::string_view name) const {
    // The first local match is only held in reserve: the search goes on, and a defined non-local
    // symbol of that name wins wherever it stands in the table.
    const ElfSymbol* local = nullptr;
    for (const ElfSymbol& s : symbols_) {
        if (s.name != name || s.section_index == 0) {
            continue;
        }
        if (s.binding != kStbLocal) {
            return s;
        }
        if (!local) {
            local = &s;
        }
    }
    return local ? std::optional<ElfSymbol>(*local) : std::nullopt;
}

std::optional<ElfSymbol> ElfImage::symbol_containing(std::uint32_t address) const {
    for (const ElfSymbol& s : symbols_) {
        // Symbols of other types, such as those for sections or files, could otherwise answer for
        // an address inside a function.
        if (s.type != kSttFunc && s.type != kSttObject) {
            continue;
        }
        const std::uint32_t start = s.address();
        // Compared as a distance from the start, so that start + size, which could wrap at the top
        // of the address space, is never formed. A size of 0 counts as 1, so such a symbol is
        // found at exactly its own address. Where symbols overlap, the first in the table wins.
        if (address >= start && address - start < std::max<std::uint32_t>(s.size, 1)) {
            return s;
        }
    }
    return std::nullopt;
}

ProgramImage ElfImage::program() const {
    ProgramImage image{segments_, {}};
    for (const ElfSymbol& s : symbols_) {
        if (s.section_index == 0)
            continue;  // undefined: not in this image
        const ImageSymbol::Kind kind = s.type == kSttFunc     ? ImageSymbol::Kind::Function
                                       : s.type == kSttObject ? ImageSymbol::Kind::Object
                                                              : ImageSymbol::Kind::Other;
        // Of the binding only local or not survives, so global and weak symbols look alike in the
        // result.
        image.symbols.push_back({s.name, s.address(), s.size, kind, s.binding == kStbLocal});
    }
    return image;
}

}  // namespace vboard
