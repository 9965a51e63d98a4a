// The remote protocol's framing: what the decoder makes of byte streams, and frames that
// round-trip through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve/rsp_packet.h"

namespace vboard {
namespace {

using Kind = RspDecoder::Kind;

struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::pair<Kind, std::string>> events;
};

std::vector<std::pair<Kind, std::string>> decode(const std::string& bytes, std::size_t max) {
    RspDecoder decoder(max);
    std::vector<std::pair<Kind, std::string>> events;
    for (const char c : bytes) {
        if (auto e = decoder.feed(static_cast<std::uint8_t>(c)))
            events.emplace_back(e->kind, e->payload);
    }
    return events;
}

TEST(RspDecoder, MakesEventsOfByteStreams) {
    const std::vector<Case> cases = {
        {"packet", "$g#67", {{Kind::Packet, "g"}}},
        {"acks and interrupt",
         "+-\x03",
         {{Kind::Ack, ""}, {Kind::Nack, ""}, {Kind::Interrupt, ""}}},
        {"bad checksum", "$g#68", {{Kind::BadChecksum, ""}}},
        {"checksum not hex", "$g#6z", {{Kind::BadChecksum, ""}}},
        {"escaped bytes", "$X}\x03}\x04#" + std::string("59"), {{Kind::Packet, "X#$"}}},
        {"a '$' restarts", "$m0,4$?#3f", {{Kind::Packet, "?"}}},
        {"garbage outside packets", "xyz\r\n$?#3f", {{Kind::Packet, "?"}}},
        {"0x03 inside a packet is data", "$\x03#03", {{Kind::Packet, "\x03"}}},
        {"too long", "$0123456789#0d$?#3f", {{Kind::Oversized, ""}, {Kind::Packet, "?"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.bytes, 8), c.events) << c.name;
    }
}

TEST(RspDecoder, ReadsBackEveryFrameItMade) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    for (const std::string& payload : {std::string("OK"), std::string("}#$*"), all}) {
        const auto events = decode(frame_packet(payload), 1024);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, Kind::Packet);
        EXPECT_EQ(events[0].second, payload);
    }
}

TEST(RspHex, ParsesOnlyWholeHex) {
    EXPECT_EQ(from_hex("00ff7A"), std::string("\x00\xff\x7a", 3));
    EXPECT_FALSE(from_hex("0"));
    EXPECT_FALSE(from_hex("0g"));
    EXPECT_EQ(parse_hex32("ffffffff"), 0xFFFFFFFFu);
    EXPECT_FALSE(parse_hex32("100000000"));
    EXPECT_FALSE(parse_hex32(""));
    EXPECT_FALSE(parse_hex32("-1"));
}

}  // namespace
}  // namespace vboard
