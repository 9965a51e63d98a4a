#include "profile/function_map.h"

#include <algorithm>

namespace vboard {

namespace {

// The image's function symbols by address, one per address (the first global one, else the
// first), a size of 0 reaching to the next symbol.
std::vector<ImageSymbol> function_symbols(const ProgramImage& image) {
    std::vector<ImageSymbol> symbols;
    for (const ImageSymbol& s : image.symbols) {
        if (s.kind == ImageSymbol::Kind::Function)
            symbols.push_back(s);
    }
    std::ranges::stable_sort(symbols, [](const ImageSymbol& a, const ImageSymbol& b) {
        return a.address != b.address ? a.address < b.address : !a.local && b.local;
    });
    const auto same = [](const ImageSymbol& a, const ImageSymbol& b) {
        return a.address == b.address;
    };
    symbols.erase(std::unique(symbols.begin(), symbols.end(), same), symbols.end());
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i].size == 0)
            symbols[i].size =
                i + 1 < symbols.size() ? symbols[i + 1].address - symbols[i].address : 2;
    }
    return symbols;
}

}  // namespace

FunctionMap::FunctionMap(const ProgramImage& image, const DebugInfo* debug) {
    if (debug != nullptr) {
        for (const SourceFunction& f : debug->functions())
            functions_.push_back({f.low, f.high, f.name});
    }
    // DebugInfo's functions come by address, none overlapping: the first that ends above a
    // symbol's start is the one it may overlap.
    const std::vector<Function> described = functions_;
    for (const ImageSymbol& s : function_symbols(image)) {
        const std::uint32_t high = s.address + s.size;
        const auto next = std::ranges::upper_bound(described, s.address, {}, &Function::high);
        if (next == described.end() || high <= next->low)
            functions_.push_back({s.address, high, name_text(s.name)});
    }
    std::ranges::sort(functions_, {}, &Function::low);
    // Symbols whose sizes overlap the next one end where it begins.
    for (std::size_t i = 0; i + 1 < functions_.size(); ++i)
        functions_[i].high = std::min(functions_[i].high, functions_[i + 1].low);
}

std::uint32_t FunctionMap::find(std::uint32_t address) const {
    const auto it = std::ranges::upper_bound(functions_, address, {}, &Function::low);
    if (it == functions_.begin())
        return kNone;
    const Function& f = *(it - 1);
    return address < f.high ? static_cast<std::uint32_t>(it - 1 - functions_.begin()) : kNone;
}

}  // namespace vboard
