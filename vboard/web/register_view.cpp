#include "web/register_view.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/bus.h"

namespace vboard {

nlohmann::json register_view(const Machine& machine) {
    std::vector<BusAttachment> blocks = machine.bus().attachments();
    std::sort(blocks.begin(), blocks.end(),
              [](const BusAttachment& a, const BusAttachment& b) { return a.base < b.base; });
    nlohmann::json view = nlohmann::json::array();
    for (const BusAttachment& block : blocks) {
        nlohmann::json registers = nlohmann::json::array();
        for (const Register& r : block.device->registers()) {
            if (r.access == RegisterAccess::Pair)
                continue;
            const std::uint32_t address = block.base + r.offset;
            const std::optional<std::uint32_t> value = machine.peek(address, r.width);
            registers.push_back({{"name", r.name},
                                 {"address", address},
                                 {"width", r.width},
                                 {"value", value ? nlohmann::json(*value) : nlohmann::json()}});
        }
        if (!registers.empty())
            view.push_back({{"block", block.device->name()},
                            {"base", block.base},
                            {"registers", std::move(registers)}});
    }
    return view;
}

}  // namespace vboard
