#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vboard {

// Where the GDB stub listens: `PORT` or `ADDR:PORT` (an IPv4 address or `localhost`);
// 127.0.0.1 unless an address is given. Port 0 takes any free port.
struct GdbEndpoint {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
};

// std::nullopt for anything else.
std::optional<GdbEndpoint> parse_gdb_endpoint(std::string_view text);

}  // namespace vboard
