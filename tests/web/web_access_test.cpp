// Who the page's server lets in: the token in every request, the Host a numeric address or
// localhost with the server's port, a WebSocket's Origin the page's own.
#include <gtest/gtest.h>

#include <set>

#include "web/web_access.h"

namespace vboard::test {
namespace {

TEST(WebAccess, TokensAreLongRandomAndComparedWhole) {
    std::set<std::string> seen;
    for (int k = 0; k < 20; ++k) {
        const std::string token = make_token();
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_TRUE(token_matches("abc", "abc"));
    EXPECT_FALSE(token_matches("abd", "abc"));
    EXPECT_FALSE(token_matches("ab", "abc"));
    EXPECT_FALSE(token_matches("", "abc"));
}

TEST(WebAccess, TargetsNameTheirToken) {
    struct Case {
        const char* target;
        bool ok;
        const char* path;
        const char* token;
    };
    for (const Case& c :
         {Case{"/?token=ab12", true, "", "ab12"},
          Case{"/main.js?token=ab12", true, "main.js", "ab12"},
          Case{"/events?token=", true, "events", ""}, Case{"/", false, "", ""},
          Case{"/main.js", false, "", ""}, Case{"/?tok=ab12", false, "", ""},
          Case{"/?token=ab12&x=1", false, "", ""}, Case{"main.js?token=ab12", false, "", ""}}) {
        SCOPED_TRACE(c.target);
        const auto parsed = parse_target(c.target);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (parsed) {
            EXPECT_EQ(parsed->path, c.path);
            EXPECT_EQ(parsed->token, c.token);
        }
    }
}

TEST(WebAccess, HostsAndOriginsOfThePageOnly) {
    struct Case {
        const char* host;
        bool ok;
    };
    for (const Case& c :
         {Case{"127.0.0.1:8080", true}, Case{"localhost:8080", true}, Case{"[::1]:8080", true},
          Case{"192.168.1.20:8080", true}, Case{"127.0.0.1:8081", false}, Case{"127.0.0.1", false},
          Case{"attacker.example:8080", false}, Case{"localhost.attacker.example:8080", false},
          Case{"127.0.0.1.nip.io:8080", false}, Case{"[::1]8080", false},
          Case{"[nonsense]:8080", false}, Case{"127.0.0.1:8080x", false}, Case{"", false}}) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(host_allowed(c.host, 8080), c.ok);
    }
    struct OriginCase {
        const char* origin;
        const char* host;
        bool ok;
    };
    for (const OriginCase& c :
         {OriginCase{"http://127.0.0.1:8080", "127.0.0.1:8080", true},
          OriginCase{"http://localhost:8080", "localhost:8080", true},
          OriginCase{"http://localhost:8080", "127.0.0.1:8080", false},
          OriginCase{"https://127.0.0.1:8080", "127.0.0.1:8080", false},
          OriginCase{"http://attacker.example", "127.0.0.1:8080", false},
          OriginCase{"http://attacker.example:8080", "attacker.example:8080", false},
          OriginCase{"null", "127.0.0.1:8080", false}, OriginCase{"", "127.0.0.1:8080", false}}) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(origin_allowed(c.origin, c.host, 8080), c.ok);
    }
}

}  // namespace
}  // namespace vboard::test
