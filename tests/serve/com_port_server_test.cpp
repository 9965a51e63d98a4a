// RFC 2217's server side as the TCP port speaks it: what it answers, what it passes on to the
// board and where among the data, and what it makes of a stream that is not Telnet.

#include "serve/com_port_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vboard::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240, kCom = 44;

Bytes sub(std::uint8_t command, Bytes value) {
    Bytes out{kIac, kSb, kCom, command};
    out.insert(out.end(), value.begin(), value.end());
    out.insert(out.end(), {kIac, kSe});
    return out;
}

struct Taken {
    PortActivity activity;
    Bytes reply;
    std::vector<std::string> notices;
};

Taken take(ComPortServer& server, const Bytes& input, std::vector<std::string>& notices) {
    Taken t;
    server.take(input, t.activity, t.reply);
    t.notices = notices;
    notices.clear();
    return t;
}

struct Fixture {
    std::vector<std::string> notices;
    ComPortServer server{115200, false, [this](const std::string& s) { notices.push_back(s); }};
    Taken operator()(const Bytes& input) { return take(server, input, notices); }
};

TEST(ComPortServer, NegotiatesOnceAndRefusesWhatItDoesNotDo) {
    Fixture f;
    const struct {
        Bytes input, reply;
    } cases[] = {
        {{kIac, kWill, kCom}, {kIac, kDo, kCom}},
        {{kIac, kWill, kCom}, {}},  // agreed already: no answer, so no loop
        {{kIac, kDo, kCom}, {kIac, kWill, kCom}},
        {{kIac, kDo, 1}, {kIac, kWont, 1}},  // ECHO: the board echoes, not the server
        {{kIac, kWill, 24}, {kIac, kDont, 24}},
        {{kIac, kWont, kCom}, {kIac, kDont, kCom}},
        {{kIac, kWont, kCom}, {}},
        {{kIac, kDont, 24}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f(c.input).reply, c.reply);
}

TEST(ComPortServer, RequestsInTheirPlaceAmongTheData) {
    Fixture f;
    Bytes input{'a', kIac, kIac};
    const Bytes rate = sub(1, {0, 0, 0x4b, 0x00});  // 19200
    input.insert(input.end(), rate.begin(), rate.end());
    input.push_back('b');
    const Taken t = f(input);
    EXPECT_EQ(t.activity.bytes, (Bytes{'a', kIac, 'b'}));
    ASSERT_EQ(t.activity.requests.size(), 1u);
    EXPECT_EQ(t.activity.requests[0].kind, PortRequest::Kind::Rate);
    EXPECT_EQ(t.activity.requests[0].after, 2u);
    EXPECT_EQ(t.activity.requests[0].baud, 19200);
    EXPECT_EQ(t.reply, sub(101, {0, 0, 0x4b, 0x00}));
    // A query is told the rate in force; the same rate again asks for nothing.
    EXPECT_EQ(f(sub(1, {0, 0, 0, 0})).reply, sub(101, {0, 0, 0x4b, 0x00}));
    EXPECT_TRUE(f(sub(1, {0, 0, 0x4b, 0x00})).activity.requests.empty());
}

TEST(ComPortServer, DtrAssertedAfterReleaseResetsAndBreaksPassOn) {
    Fixture f;
    const struct {
        std::uint8_t control;
        std::vector<PortRequest::Kind> requests;
    } cases[] = {
        {8, {}},  // asserted from the start
        {9, {}}, {8, {PortRequest::Kind::Reset}},    {8, {}}, {5, {PortRequest::Kind::Break}},
        {5, {}}, {6, {PortRequest::Kind::BreakOff}}, {6, {}},
    };
    for (const auto& c : cases) {
        const Taken t = f(sub(5, {c.control}));
        std::vector<PortRequest::Kind> kinds;
        for (const PortRequest& r : t.activity.requests)
            kinds.push_back(r.kind);
        EXPECT_EQ(kinds, c.requests) << int(c.control);
        EXPECT_EQ(t.reply, sub(105, {c.control})) << int(c.control);
    }
}

TEST(ComPortServer, OtherFramesAreRefusedWithTheFrameInForce) {
    Fixture f;
    const struct {
        Bytes input, reply;
        const char* notice;  // empty: none
    } cases[] = {
        {sub(2, {8}), sub(102, {8}), ""},
        {sub(2, {7}), sub(102, {8}), "7 data bits"},
        {sub(3, {3}), sub(103, {1}), "even parity"},
        {sub(4, {2}), sub(104, {1}), "2 stop bits"},
        {sub(5, {3}), sub(105, {1}), "hardware flow control"},
    };
    for (const auto& c : cases) {
        const Taken t = f(c.input);
        EXPECT_EQ(t.reply, c.reply) << c.notice;
        if (*c.notice == 0) {
            EXPECT_TRUE(t.notices.empty());
        } else {
            ASSERT_EQ(t.notices.size(), 1u);
            EXPECT_NE(t.notices[0].find(c.notice), std::string::npos) << t.notices[0];
        }
    }
    ComPortServer fixed{9600, true, [](const std::string&) {}};
    PortActivity activity;
    Bytes reply;
    fixed.take(sub(1, {0, 0, 0x4b, 0x00}), activity, reply);
    EXPECT_TRUE(activity.requests.empty());
    EXPECT_EQ(reply, sub(101, {0, 0, 0x25, 0x80}));  // 9600 kept
}

TEST(ComPortServer, GarbageIsBoundedAndTheStreamGoesOn) {
    Fixture f;
    Bytes input{kIac, kSb, kCom, 1};
    input.insert(input.end(), 10'000, 7);  // longer than any subnegotiation
    input.insert(input.end(), {kIac, kSe, 'z', kIac, 241 /* NOP */, 'y'});
    const Taken t = f(input);
    EXPECT_TRUE(t.reply.empty());
    EXPECT_TRUE(t.activity.requests.empty());
    EXPECT_EQ(t.activity.bytes, (Bytes{'z', 'y'}));

    // A CR NUL of Telnet's text mode is a CR; in binary mode a NUL is data.
    EXPECT_EQ(f({'\r', 0, 'x'}).activity.bytes, (Bytes{'\r', 'x'}));
    f({kIac, kWill, 0});
    EXPECT_EQ(f({'\r', 0}).activity.bytes, (Bytes{'\r', 0}));

    Bytes escaped;
    ComPortServer::escape(Bytes{1, kIac, 2}, escaped);
    EXPECT_EQ(escaped, (Bytes{1, kIac, kIac, 2}));
}

}  // namespace
}  // namespace vboard::test
