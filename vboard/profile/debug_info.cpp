#include "profile/debug_info.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/program_image.h"

namespace vboard {

namespace {

// The file and libdw's handle on it.
class DwarfFile {
  public:
    explicit DwarfFile(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            fail(std::strerror(errno));
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            close();
            fail("not a regular file");
        }
        elf_version(EV_CURRENT);
        dwarf_ = dwarf_begin(fd_, DWARF_C_READ);
        if (dwarf_ == nullptr) {
            const std::string why = dwarf_errmsg(-1);
            close();
            fail(fmt::format("no debug information ({}): the image must be built with -g", why));
        }
    }
    DwarfFile(const DwarfFile&) = delete;
    DwarfFile& operator=(const DwarfFile&) = delete;
    ~DwarfFile() { close(); }

    Dwarf* dwarf() const { return dwarf_; }
    [[noreturn]] void fail(const std::string& why) const {
        throw ImageError(fmt::format("{}: {}", path_, why));
    }

  private:
    void close() {
        if (dwarf_ != nullptr)
            dwarf_end(dwarf_);
        if (fd_ >= 0)
            ::close(fd_);
        dwarf_ = nullptr;
        fd_ = -1;
    }

    std::string path_;
    int fd_ = -1;
    Dwarf* dwarf_ = nullptr;
};

struct Span {
    std::uint64_t low;
    std::uint64_t high;
};

// The executable sections' addresses: only code there runs.
std::vector<Span> code_sections(Elf* elf) {
    std::vector<Span> spans;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) != nullptr && (shdr.sh_flags & SHF_ALLOC) != 0 &&
            (shdr.sh_flags & SHF_EXECINSTR) != 0 && shdr.sh_type == SHT_PROGBITS)
            spans.push_back({shdr.sh_addr, shdr.sh_addr + shdr.sh_size});
    }
    return spans;
}

bool in_code(const std::vector<Span>& code, std::uint64_t low, std::uint64_t high) {
    return std::ranges::any_of(code, [&](const Span& s) { return low >= s.low && high <= s.high; });
}

const char* string_attribute(Dwarf_Die* die, unsigned name) {
    Dwarf_Attribute attr;
    return dwarf_attr_integrate(die, name, &attr) != nullptr ? dwarf_formstring(&attr) : nullptr;
}

}  // namespace

std::string name_text(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ';' || c == ',')
            out += fmt::format("\\x{:02x}", u);
        else
            out += c;
    }
    return out;
}

class DebugInfoReader {
  public:
    DebugInfoReader(const DwarfFile& file, std::vector<Span> code)
        : file_(file), code_(std::move(code)) {}

    void read_unit(Dwarf_Die& cu) {
        const char* dir = string_attribute(&cu, DW_AT_comp_dir);
        comp_dir_ = dir != nullptr ? dir : "";
        read_lines(cu);
        read_functions(cu);
    }

    DebugInfo finish() && {
        std::ranges::sort(lines_, {}, &LineRange::low);
        std::ranges::sort(functions_, {}, &SourceFunction::low);
        const auto same_low = [](const SourceFunction& a, const SourceFunction& b) {
            return a.low == b.low;
        };
        functions_.erase(std::unique(functions_.begin(), functions_.end(), same_low),
                         functions_.end());
        return std::move(info_);
    }

  private:
    std::uint32_t file_index(const char* name) {
        std::filesystem::path p(name);
        if (p.is_relative() && !comp_dir_.empty())
            p = std::filesystem::path(comp_dir_) / p;
        // A name with a line feed would end the tracefile's line.
        const std::string normal = p.lexically_normal().string();
        const bool plain = std::ranges::none_of(
            normal, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
        const std::string path = plain ? normal : name_text(normal);
        const auto [it, added] =
            index_.try_emplace(path, static_cast<std::uint32_t>(files_.size()));
        if (added)
            files_.push_back(path);
        return it->second;
    }

    void read_lines(Dwarf_Die& cu) {
        Dwarf_Lines* lines = nullptr;
        std::size_t count = 0;
        if (dwarf_getsrclines(&cu, &lines, &count) != 0)
            return;  // a unit without a line table
        // Each row but a sequence's end holds the addresses up to the next row.
        bool open = false;
        Dwarf_Addr low = 0;
        int line = 0;
        const char* src = nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            Dwarf_Line* row = dwarf_onesrcline(lines, i);
            Dwarf_Addr address = 0;
            bool end = false;
            int number = 0;
            if (row == nullptr || dwarf_lineaddr(row, &address) != 0 ||
                dwarf_lineendsequence(row, &end) != 0 || dwarf_lineno(row, &number) != 0)
                file_.fail(fmt::format("bad line table: {}", dwarf_errmsg(-1)));
            if (open && address > low && line > 0 && src != nullptr && in_code(code_, low, address))
                lines_.push_back({static_cast<std::uint32_t>(low),
                                  static_cast<std::uint32_t>(address), file_index(src),
                                  static_cast<std::uint32_t>(line)});
            open = !end;
            low = address;
            line = number;
            src = dwarf_linesrc(row, nullptr, nullptr);
        }
    }

    void read_functions(Dwarf_Die& parent) {
        Dwarf_Die child;
        if (dwarf_child(&parent, &child) != 0)
            return;
        do {
            switch (dwarf_tag(&child)) {
                case DW_TAG_subprogram:
                    add_function(child);
                    break;
                case DW_TAG_namespace:
                case DW_TAG_class_type:
                case DW_TAG_structure_type:
                case DW_TAG_union_type:
                    read_functions(child);
                    break;
                default:
                    break;
            }
        } while (dwarf_siblingof(&child, &child) == 0);
    }

    void add_function(Dwarf_Die& die) {
        Dwarf_Addr low = 0, high = 0;
        if (dwarf_lowpc(&die, &low) != 0 || dwarf_highpc(&die, &high) != 0 || high <= low ||
            !in_code(code_, low, high))
            return;
        const char* name = string_attribute(&die, DW_AT_name);
        if (name == nullptr)
            return;
        const char* linkage = string_attribute(&die, DW_AT_linkage_name);
        const char* decl = dwarf_decl_file(&die);
        int line = 0;
        dwarf_decl_line(&die, &line);
        if (decl == nullptr || line <= 0)
            return;
        functions_.push_back({name_text(name), name_text(linkage != nullptr ? linkage : name),
                              file_index(decl), static_cast<std::uint32_t>(line),
                              static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high)});
    }

    const DwarfFile& file_;
    std::vector<Span> code_;
    std::string comp_dir_;
    std::unordered_map<std::string, std::uint32_t> index_;
    DebugInfo info_;
    std::vector<std::string>& files_ = info_.files_;
    std::vector<LineRange>& lines_ = info_.lines_;
    std::vector<SourceFunction>& functions_ = info_.functions_;
};

const LineRange* DebugInfo::line_at(std::uint32_t address) const {
    const auto it = std::ranges::upper_bound(lines_, address, {}, &LineRange::low);
    return it != lines_.begin() && address < (it - 1)->high ? &*(it - 1) : nullptr;
}

DebugInfo DebugInfo::read(const std::string& elf_path) {
    const DwarfFile file(elf_path);
    DebugInfoReader reader(file, code_sections(dwarf_getelf(file.dwarf())));
    Dwarf_Off offset = 0, next = 0;
    std::size_t header = 0;
    for (;;) {
        const int more =
            dwarf_nextcu(file.dwarf(), offset, &next, &header, nullptr, nullptr, nullptr);
        if (more > 0)
            break;
        if (more < 0)
            file.fail(fmt::format("bad debug information: {}", dwarf_errmsg(-1)));
        Dwarf_Die cu;
        if (dwarf_offdie(file.dwarf(), offset + header, &cu) == nullptr)
            file.fail(fmt::format("bad compilation unit: {}", dwarf_errmsg(-1)));
        reader.read_unit(cu);
        offset = next;
    }
    return std::move(reader).finish();
}

}  // namespace vboard
