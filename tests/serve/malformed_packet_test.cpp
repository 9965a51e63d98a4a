// What a client that does not speak the protocol properly gets: an error reply, a request to
// send again, or a clean drop of its connection, and the stub goes on serving.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "debugged_board.h"
#include "rsp_client.h"
#include "serve/gdb_commands.h"

namespace vboard::test {
namespace {

class MalformedPackets : public testing::Test {
  protected:
    void SetUp() override { debugged_.start(); }
    DebuggedBoard debugged_{firmware_image_path(), kNever};
};

// Each packet on one connection, with the reply it must get: that text, or (`hex_digits`
// above 0) so many hex digits.
struct Exchange {
    const char* name;
    std::string packet;
    std::string reply;
    std::size_t hex_digits = 0;
};

bool matches(const Exchange& e, const std::string& reply) {
    if (e.hex_digits == 0)
        return reply == e.reply;
    return reply.size() == e.hex_digits &&
           reply.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(MalformedPackets, GetErrorRepliesAndTheStubGoesOn) {
    const std::vector<Exchange> table = {
        {"read of any length is cut to a packet", "m0,ffffffff", "", kGdbPacketSize},
        {"read outside the map", "m50000000,4", "E01"},
        {"read that leaves flash returns the part inside", "m1fffe,8", "", 4},
        {"read that wraps around the address space", "mfffffffe,10", "E01"},
        {"read of a gap between register blocks", "m40000000,4", "E01"},
        {"read without a length", "m0", "E01"},
        {"read with a 9-digit address", "m100000000,4", "E01"},
        {"read with a bad number", "mzz,4", "E01"},
        {"write outside the map", "M50000000,1:00", "E01"},
        {"write whose data is shorter than its length", "M1ffff100,2:00", "E01"},
        {"write whose data is not hex", "M1ffff100,1:zz", "E01"},
        {"binary write of bytes sent escaped", "X1ffff100,3:#a$", "OK"},
        {"and it reads back", "m1ffff100,3", "236124"},
        {"binary write of the wrong length", "X1ffff100,4:ab", "E01"},
        {"all registers of the wrong length", "G00", "E01"},
        {"register beyond the last", "p15", "E01"},
        {"register number not hex", "Pzz=00000000", "E01"},
        {"register value too short", "P0=00", "E01"},
        {"software breakpoint outside code memory", "Z0,50000000,2", "E01"},
        {"hardware breakpoint 1", "Z1,100,2", "OK"},
        {"hardware breakpoint 2", "Z1,102,2", "OK"},
        {"hardware breakpoint 3", "Z1,104,2", "OK"},
        {"hardware breakpoint 4", "Z1,106,2", "OK"},
        {"a fifth hardware breakpoint: the core has 4", "Z1,108,2", "E01"},
        {"watchpoint of length 0", "Z2,1ffff000,0", "E01"},
        {"watchpoint beyond the address space", "Z2,ffffffff,2", "E01"},
        {"breakpoint of an unknown type", "Z9,100,2", ""},
        {"breakpoint with conditions", "Z0,100,2;X2,0a", "E01"},
        {"unknown feature file", "qXfer:features:read:other.xml:0,100", "E00"},
        {"unknown packet", "qNoSuchThing", ""},
        {"unknown vCont action", "vCont;t", "E01"},
        {"monitor command not hex", "qRcmd,7", "E01"},
        {"still serving", "?", "S05"},
    };
    RspClient client(debugged_.port());
    ASSERT_TRUE(client.connected());
    for (const Exchange& e : table) {
        const auto reply = client.ask(e.packet);
        ASSERT_TRUE(reply.has_value()) << e.name;
        EXPECT_TRUE(matches(e, *reply)) << e.name << ": got '" << reply->substr(0, 80) << "'";
    }
}

TEST_F(MalformedPackets, BadFramesAreRefusedOrAnsweredWithAnError) {
    RspClient client(debugged_.port());
    ASSERT_TRUE(client.connected());
    client.send_raw("$g#00");  // wrong checksum: send it again
    EXPECT_EQ(client.next_byte(), '-');
    client.send_raw("$g#zz");
    EXPECT_EQ(client.next_byte(), '-');
    client.send_raw("garbage\r\n+++---");                      // outside packets: ignored
    client.send_packet(std::string(3 * kGdbPacketSize, 'm'));  // longer than PacketSize
    EXPECT_EQ(client.reply(), "E01");
    client.send_raw("\x03");  // an interrupt while halted changes nothing
    EXPECT_EQ(client.ask("?"), "S05");
    client.send_raw("$m0,4$?#3f");  // a packet whose end was lost
    EXPECT_EQ(client.reply(), "S05");
}

TEST_F(MalformedPackets, ClientsThatGoAwayLeaveTheStubServing) {
    {
        RspClient client(debugged_.port());
        client.send_raw("$m0,4");  // and disconnects in the middle of the packet
    }
    {
        RspClient client(debugged_.port());
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.ask("?"), "S05");
        client.send_packet("c");  // and disconnects while the target runs
    }
    {
        RspClient client(debugged_.port());
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.ask("?"), "S05");
        client.send_packet("c");
        client.send_raw("\x03");
        EXPECT_EQ(client.reply(), "T02");
        EXPECT_EQ(client.ask("D"), "OK");
        EXPECT_TRUE(client.closed_by_server());
    }
    RspClient client(debugged_.port());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask("?"), "S05");
}

// A client that sends and does not read: its replies queue up to a bound, then it is let go
// and the stub serves the next one (which it does only once the first is gone: it never waits
// on the first one's socket).
TEST_F(MalformedPackets, AClientThatDoesNotReadIsLetGo) {
    RspClient silent(debugged_.port());
    ASSERT_TRUE(silent.connected());
    std::string packets;
    for (int k = 0; k < 5000; ++k)
        packets += frame_packet("m0,2000");
    silent.send_raw(packets);
    RspClient next(debugged_.port());
    ASSERT_TRUE(next.connected());
    EXPECT_EQ(next.ask("?"), "S05");
    EXPECT_TRUE(silent.closed_by_server(std::chrono::seconds(30)));
}

TEST_F(MalformedPackets, RandomBytesLeaveTheStubServing) {
    // Bytes of every value, '$' and '#' a little more often than chance would have them.
    std::mt19937 random(1);
    std::string noise;
    for (int i = 0; i < 1 << 16; ++i) {
        const unsigned r = random() % 300;
        noise.push_back(r < 256 ? static_cast<char>(r) : (r % 2 != 0 ? '$' : '#'));
    }
    RspClient client(debugged_.port());
    ASSERT_TRUE(client.connected());
    client.send_raw(noise);
    client.send_raw("\x03");
    client.send_packet("?");
    std::optional<std::string> reply;
    while ((reply = client.reply()) && !reply->starts_with('S') && !reply->starts_with('T')) {
    }
    EXPECT_TRUE(reply.has_value()) << "no stop reply after the noise";
}

}  // namespace
}  // namespace vboard::test
