#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "profile/execution_recorder.h"

namespace vboard {

// What `vboard run --profile FILE` writes, by the file's extension: ".json" a speedscope file,
// ".svg" a flame graph, anything else the folded stacks.
enum class ProfileFormat { Folded, Speedscope, FlameGraph };
ProfileFormat profile_format_of(std::string_view path);

// One line per stack that spent cycles, "UART2_IRQHandler;UART_SendData 1234": its frames from
// the root, then its own cycles, as flamegraph.pl, inferno and speedscope read them; sorted.
void write_folded_stacks(std::ostream& out, const CallTree& tree);
// speedscope's file format (https://www.speedscope.app/file-format-schema.json): one sampled
// profile whose samples are the stacks and whose weights are their cycles (unit "none").
void write_speedscope(std::ostream& out, const CallTree& tree, std::string_view name);
// A flame graph as an SVG image: each frame as wide as its cycles with its callees', the roots
// at the bottom, callees above their callers in name order; a frame's name, cycles and share
// in its tooltip.
void write_flame_graph(std::ostream& out, const CallTree& tree, std::string_view title);

void write_profile(std::ostream& out, ProfileFormat format, const CallTree& tree,
                   std::string_view name);

}  // namespace vboard
