#include "web/web_access.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <array>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

namespace vboard {

std::string make_token() {
    std::array<unsigned char, 16> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("no random bytes for the page's token");
    return fmt::format("{:02x}", fmt::join(bytes, ""));
}

std::optional<RequestTarget> parse_target(std::string_view target) {
    if (!target.starts_with('/'))
        return std::nullopt;
    const std::size_t query = target.find('?');
    if (query == std::string_view::npos)
        return std::nullopt;
    const std::string_view path = target.substr(1, query - 1);
    const std::string_view parameters = target.substr(query + 1);
    constexpr std::string_view kKey = "token=";
    if (!parameters.starts_with(kKey) || parameters.find('&') != std::string_view::npos)
        return std::nullopt;
    return RequestTarget{path, parameters.substr(kKey.size())};
}

bool token_matches(std::string_view given, std::string_view token) {
    if (given.size() != token.size())
        return false;
    unsigned char differ = 0;
    for (std::size_t k = 0; k < token.size(); ++k)
        differ |= static_cast<unsigned char>(given[k] ^ token[k]);
    return differ == 0;
}

bool host_allowed(std::string_view host, unsigned port) {
    std::string_view name;
    std::string_view port_text;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos || host.substr(close + 1, 1) != ":")
            return false;
        name = host.substr(1, close - 1);
        port_text = host.substr(close + 2);
        in6_addr v6{};
        if (!::inet_pton(AF_INET6, std::string(name).c_str(), &v6))
            return false;
    } else {
        const std::size_t colon = host.rfind(':');
        if (colon == std::string_view::npos)
            return false;
        name = host.substr(0, colon);
        port_text = host.substr(colon + 1);
        in_addr v4{};
        if (name != "localhost" && !::inet_pton(AF_INET, std::string(name).c_str(), &v4))
            return false;
    }
    unsigned given = 0;
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), given);
    return error == std::errc{} && end == port_text.data() + port_text.size() && given == port;
}

bool origin_allowed(std::string_view origin, std::string_view host, unsigned port) {
    constexpr std::string_view kScheme = "http://";
    return origin.starts_with(kScheme) && origin.substr(kScheme.size()) == host &&
           host_allowed(host, port);
}

}  // namespace vboard
