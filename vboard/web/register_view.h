#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/machine.h"

namespace vboard {

// Every register of every block on the bus, by block in address order: its name, address,
// width and value now, read with the debugger's peek (no read's effect, no access log).
// [{"block":"UART2","base":1074184192,"registers":[{"name":"BDH","address":...,"width":1,
// "value":0}, ...]}, ...]; a value the block would refuse to give (a gated clock) is null.
nlohmann::json register_view(const Machine& machine);

}  // namespace vboard
