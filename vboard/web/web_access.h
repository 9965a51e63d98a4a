#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vboard {

// Who may use the page's server. Every request names the token the program printed in its
// URL; a request whose Host is a DNS name other than localhost (a page elsewhere that had its
// name rebound to this machine's address) or a WebSocket whose Origin is not the page's own
// (another site's script in the same browser) is refused.

// 32 hex digits from the system's random source.
std::string make_token();

// A request's target split into its path (without the leading '/') and the token of its
// query ("token=..."); std::nullopt when it has no token or is not of that form.
struct RequestTarget {
    std::string_view path;
    std::string_view token;
};
std::optional<RequestTarget> parse_target(std::string_view target);

// Whether `given` is the token, compared in constant time.
bool token_matches(std::string_view given, std::string_view token);

// Whether a Host header names this server: an IP address in numeric form (IPv6 in brackets)
// or localhost, with the server's port.
bool host_allowed(std::string_view host, unsigned port);

// Whether a WebSocket's Origin is the page's own: "http://" followed by the request's Host,
// which host_allowed accepts.
bool origin_allowed(std::string_view origin, std::string_view host, unsigned port);

}  // namespace vboard
