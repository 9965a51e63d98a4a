#include "profile/profile_formats.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <nlohmann/json.hpp>

#include "profile/xml_text.h"

namespace vboard {

namespace {

std::string folded_name(const CallTree& tree, std::uint32_t node) {
    std::string line;
    for (std::uint32_t frame : tree.stack_of(node)) {
        if (!line.empty())
            line += ';';
        line += tree.frame_names[frame];
    }
    return line;
}

// The flame graph's layout: each node's cycles with its callees', its callees in name order.
class FlameLayout {
  public:
    explicit FlameLayout(const CallTree& tree)
        : tree_(tree), children_(tree.nodes.size()), inclusive_(tree.nodes.size()) {
        for (std::uint32_t n = 1; n < tree.nodes.size(); ++n)
            children_[tree.nodes[n].parent].push_back(n);
        for (auto& c : children_)
            std::ranges::sort(
                c, {}, [&](std::uint32_t n) { return tree.frame_names[tree.nodes[n].frame]; });
        sum(0);
    }

    std::uint64_t total() const { return inclusive_[0]; }
    unsigned depth(std::uint32_t node) const {
        unsigned deepest = 0;
        for (std::uint32_t c : children_[node])
            deepest = std::max(deepest, 1 + depth(c));
        return deepest;
    }

    // Calls `draw(node, level, first_cycle)` for every node that spent cycles.
    template <class Draw>
    void walk(std::uint32_t node, unsigned level, std::uint64_t first, Draw& draw) const {
        if (node != 0)
            draw(node, level, first, inclusive_[node]);
        for (std::uint32_t c : children_[node]) {
            if (inclusive_[c] == 0)
                continue;
            walk(c, node == 0 ? 0 : level + 1, first, draw);
            first += inclusive_[c];
        }
    }

  private:
    std::uint64_t sum(std::uint32_t node) {
        std::uint64_t cycles = tree_.nodes[node].cycles;
        for (std::uint32_t c : children_[node])
            cycles += sum(c);
        return inclusive_[node] = cycles;
    }

    const CallTree& tree_;
    std::vector<std::vector<std::uint32_t>> children_;
    std::vector<std::uint64_t> inclusive_;
};

// A warm colour of its own for each name, the same in every graph.
std::string colour_of(std::string_view name) {
    std::uint32_t h = 2166136261u;
    for (char c : name)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    if (name.starts_with('['))
        return fmt::format("rgb({},{},{})", 150 + h % 40, 150 + h / 40 % 40, 190 + h / 1600 % 50);
    return fmt::format("rgb({},{},{})", 205 + h % 50, 80 + h / 50 % 130, 40 + h / 6500 % 40);
}

}  // namespace

ProfileFormat profile_format_of(std::string_view path) {
    if (path.ends_with(".json"))
        return ProfileFormat::Speedscope;
    if (path.ends_with(".svg"))
        return ProfileFormat::FlameGraph;
    return ProfileFormat::Folded;
}

void write_folded_stacks(std::ostream& out, const CallTree& tree) {
    std::vector<std::pair<std::string, std::uint64_t>> lines;
    for (std::uint32_t n = 1; n < tree.nodes.size(); ++n) {
        if (tree.nodes[n].cycles != 0)
            lines.emplace_back(folded_name(tree, n), tree.nodes[n].cycles);
    }
    std::ranges::sort(lines);
    for (const auto& [stack, cycles] : lines)
        fmt::print(out, "{} {}\n", stack, cycles);
}

void write_speedscope(std::ostream& out, const CallTree& tree, std::string_view name) {
    nlohmann::json frames = nlohmann::json::array();
    for (const std::string& f : tree.frame_names)
        frames.push_back({{"name", f}});
    nlohmann::json samples = nlohmann::json::array();
    nlohmann::json weights = nlohmann::json::array();
    for (std::uint32_t n = 1; n < tree.nodes.size(); ++n) {
        if (tree.nodes[n].cycles == 0)
            continue;
        samples.push_back(tree.stack_of(n));
        weights.push_back(tree.nodes[n].cycles);
    }
    const nlohmann::json file = {
        {"$schema", "https://www.speedscope.app/file-format-schema.json"},
        {"exporter", "vboard"},
        {"name", name},
        {"activeProfileIndex", 0},
        {"shared", {{"frames", frames}}},
        {"profiles",
         {{{"type", "sampled"},
           {"name", std::string(name) + " (core cycles)"},
           {"unit", "none"},
           {"startValue", 0},
           {"endValue", tree.total_cycles()},
           {"samples", samples},
           {"weights", weights}}}},
    };
    out << file.dump() << '\n';
}

void write_flame_graph(std::ostream& out, const CallTree& tree, std::string_view title) {
    constexpr double kWidth = 1200, kRow = 17, kTop = 40, kMargin = 10;
    const FlameLayout layout(tree);
    const unsigned rows = layout.depth(0);
    const double height = kTop + rows * kRow + kMargin + 20;
    const double total = static_cast<double>(std::max<std::uint64_t>(layout.total(), 1));
    const double scale = (kWidth - 2 * kMargin) / total;
    fmt::print(out,
               "<?xml version=\"1.0\" standalone=\"no\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
               "viewBox=\"0 0 {0} {1}\" font-family=\"Verdana, sans-serif\" font-size=\"12\">\n"
               "<rect width=\"100%\" height=\"100%\" fill=\"#f8f8f0\"/>\n"
               "<text x=\"{2}\" y=\"24\" text-anchor=\"middle\" font-size=\"17\">{3}</text>\n"
               "<text x=\"{4}\" y=\"{5}\" fill=\"#555\">{6} core cycles; width: cycles with the "
               "callees'; hover for each frame's figures</text>\n",
               kWidth, height, kWidth / 2, xml_escaped(title), kMargin, height - 8, layout.total());
    const auto draw = [&](std::uint32_t node, unsigned level, std::uint64_t first,
                          std::uint64_t cycles) {
        const double x = kMargin + static_cast<double>(first) * scale;
        const double w = static_cast<double>(cycles) * scale;
        if (w < 0.3)
            return;
        const double y = kTop + (rows - 1 - level) * kRow;
        const std::string& name = tree.frame_names[tree.nodes[node].frame];
        fmt::print(out,
                   "<g><title>{} ({} cycles, {:.2f} %)</title><rect x=\"{:.2f}\" y=\"{:.1f}\" "
                   "width=\"{:.2f}\" height=\"{}\" fill=\"{}\" rx=\"2\"/>",
                   xml_escaped(name), cycles, 100.0 * static_cast<double>(cycles) / total, x, y, w,
                   kRow - 1, colour_of(name));
        const auto fits = static_cast<std::size_t>((w - 6) / 7);
        if (fits >= 3) {
            const std::string label = name.size() <= fits ? name : name.substr(0, fits - 2) + "..";
            fmt::print(out, "<text x=\"{:.2f}\" y=\"{:.1f}\">{}</text>", x + 3, y + kRow - 5,
                       xml_escaped(label));
        }
        fmt::print(out, "</g>\n");
    };
    layout.walk(0, 0, 0, draw);
    fmt::print(out, "</svg>\n");
}

void write_profile(std::ostream& out, ProfileFormat format, const CallTree& tree,
                   std::string_view name) {
    switch (format) {
        case ProfileFormat::Folded:
            write_folded_stacks(out, tree);
            break;
        case ProfileFormat::Speedscope:
            write_speedscope(out, tree, name);
            break;
        case ProfileFormat::FlameGraph:
            write_flame_graph(out, tree, name);
            break;
    }
}

}  // namespace vboard
