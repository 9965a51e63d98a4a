#include "profile/lcov_tracefile.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "core/decoder.h"

namespace vboard {

namespace {

std::optional<std::uint16_t> halfword_at(const ProgramImage& image, std::uint32_t address) {
    for (const ImageSegment& s : image.segments) {
        const std::uint64_t offset = std::uint64_t{address} - s.virtual_address;
        if (address >= s.virtual_address && offset + 2 <= s.bytes.size())
            return static_cast<std::uint16_t>(s.bytes[offset] | s.bytes[offset + 1] << 8);
    }
    return std::nullopt;
}

// Where the image's code holds data (literal pools): ARM's mapping symbols, "$d" from a
// stretch of data on, "$t" or "$a" from one of code on.
class DataInCode {
  public:
    explicit DataInCode(const ProgramImage& image) {
        for (const ImageSymbol& s : image.symbols) {
            const std::string_view n = s.name;
            const bool code =
                n == "$t" || n == "$a" || n.starts_with("$t.") || n.starts_with("$a.");
            if (code || n == "$d" || n.starts_with("$d."))
                marks_.push_back({s.address, !code});
        }
        std::ranges::sort(marks_, {}, &Mark::address);
    }
    bool holds(std::uint32_t address) const {
        const auto it = std::ranges::upper_bound(marks_, address, {}, &Mark::address);
        return it != marks_.begin() && (it - 1)->data;
    }

  private:
    struct Mark {
        std::uint32_t address;
        bool data;
    };
    std::vector<Mark> marks_;
};

bool conditional_branch(Op op) {
    return op >= Op::Beq && op <= Op::Ble;
}

struct Branch {
    std::uint32_t line;
    std::uint64_t runs;
    std::uint64_t taken;
};

struct FileCoverage {
    std::map<std::uint32_t, std::uint64_t> lines;
    std::vector<Branch> branches;
    std::vector<const SourceFunction*> functions;
};

std::string test_name_of(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
            c = '_';
    }
    return out;
}

}  // namespace

void write_lcov_tracefile(std::ostream& out, std::string_view test_name, const DebugInfo& debug,
                          const ProgramImage& image, const ExecutionRecorder& record) {
    const DataInCode data(image);
    std::vector<FileCoverage> files(debug.files().size());
    for (const LineRange& r : debug.lines()) {
        FileCoverage& file = files[r.file];
        std::uint64_t& count = file.lines[r.line];
        for (std::uint32_t a = r.low; a < r.high;) {
            count = std::max(count, record.runs(a));
            if (data.holds(a)) {
                a += 2;
                continue;
            }
            const std::optional<std::uint16_t> h = halfword_at(image, a);
            const Op op = h ? kDecodeTable[*h].op : Op::Undefined;
            if (conditional_branch(op))
                file.branches.push_back({r.line, record.runs(a), record.jumps(a)});
            a += op == Op::Wide ? 4 : 2;
        }
    }
    for (const SourceFunction& f : debug.functions())
        files[f.file].functions.push_back(&f);

    std::vector<std::uint32_t> order(files.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::ranges::sort(order, {}, [&](std::uint32_t i) { return debug.files()[i]; });

    fmt::print(out, "TN:{}\n", test_name_of(test_name));
    for (std::uint32_t i : order) {
        FileCoverage& file = files[i];
        if (file.lines.empty() && file.functions.empty())
            continue;
        fmt::print(out, "SF:{}\n", debug.files()[i]);
        std::ranges::stable_sort(file.functions, {}, &SourceFunction::line);
        unsigned hit = 0;
        for (const SourceFunction* f : file.functions)
            fmt::print(out, "FN:{},{}\n", f->line, f->linkage);
        for (const SourceFunction* f : file.functions) {
            const std::uint64_t entries = record.entries(f->low);
            hit += entries != 0;
            fmt::print(out, "FNDA:{},{}\n", entries, f->linkage);
        }
        fmt::print(out, "FNF:{}\nFNH:{}\n", file.functions.size(), hit);

        std::ranges::stable_sort(file.branches, {}, &Branch::line);
        unsigned branch_hit = 0;
        std::uint32_t line = 0, index = 0;
        for (const Branch& b : file.branches) {
            index = b.line == line ? index : 0;
            line = b.line;
            for (const std::uint64_t way : {b.taken, b.runs - b.taken}) {
                if (b.runs == 0) {
                    fmt::print(out, "BRDA:{},0,{},-\n", b.line, index);
                } else {
                    fmt::print(out, "BRDA:{},0,{},{}\n", b.line, index, way);
                    branch_hit += way != 0;
                }
                ++index;
            }
        }
        fmt::print(out, "BRF:{}\nBRH:{}\n", 2 * file.branches.size(), branch_hit);

        unsigned lines_hit = 0;
        for (const auto& [number, count] : file.lines) {
            fmt::print(out, "DA:{},{}\n", number, count);
            lines_hit += count != 0;
        }
        fmt::print(out, "LF:{}\nLH:{}\nend_of_record\n", file.lines.size(), lines_hit);
    }
}

}  // namespace vboard
