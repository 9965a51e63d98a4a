/*
 * Splits an endpoint text at its last colon, checks both halves strictly and yields std::nullopt
 * if either is malformed.
 */
#include "serve/gdb_endpoint.h"

#include <arpa/inet.h>

#include <charconv>

namespace vboard {

std::optional<GdbEndpoint> parse_gdb_endpoint(std::string_view text) {
    GdbEndpoint where;
    const auto colon = text.rfind(':');
    std::string_view port = text;
    if (colon != std::string_view::npos) {
        // An empty address is refused too: in ":3333" inet_pton gets "" and fails.
        const std::string address(text.substr(0, colon));
        in_addr parsed{};
        if (address == "localhost")
            where.address = "127.0.0.1";
        else if (inet_pton(AF_INET, address.c_str(), &parsed) == 1)
            where.address = address;
        else
            return std::nullopt;
        port = text.substr(colon + 1);
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // "3333x" stops short of the end, and "70000" fits an unsigned but not a port.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
        return std::nullopt;
    where.port = static_cast<std::uint16_t>(value);
    return where;
}

}  // namespace vboard
