#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "serve/gdb_target.h"

namespace vboard {

// The largest packet the stub takes and sends (qSupported's PacketSize), payload bytes.
inline constexpr std::size_t kGdbPacketSize = 0x4000;

// What the server does after a packet, besides sending `reply` (when `send`).
enum class GdbAction : std::uint8_t {
    None,
    Continue,
    Step,
    ReverseContinue,  // bc
    ReverseStep,      // bs
    Detach,
    Kill,
    NoAckMode
};

struct GdbReply {
    std::string text;
    bool send = true;  // false for k, which has no reply
    GdbAction action = GdbAction::None;
};

// The commands of GDB's remote protocol over a GdbTarget: one packet's payload in, the
// reply and what the server must do out. The stop replies of c, s and vCont are made by
// stop_reply once the target has stopped. An unknown packet gets the empty reply, a
// malformed one an error (E01).
class GdbCommands {
  public:
    explicit GdbCommands(GdbTarget& target) : target_(target) {}

    GdbReply handle(std::string_view packet);

    // "T05swbreak:;", "T05watch:1ffff00c;", "T05replaylog:begin;", "T02", "W00"...; remembered
    // for `?`.
    std::string stop_reply(const TargetStop& stop);
    std::string interrupted();
    // A client that connects finds the target halted by its coming (`?` gives S05).
    void attached() { last_stop_ = "S05"; }

  private:
    GdbReply read_features(std::string_view args) const;
    GdbReply registers() const;
    GdbReply write_registers(std::string_view hex);
    GdbReply read_register(std::string_view args) const;
    GdbReply write_register(std::string_view args);
    GdbReply read_memory(std::string_view args) const;
    GdbReply write_memory(std::string_view args, bool binary);
    GdbReply point(std::string_view args, bool insert);
    GdbReply resume(std::string_view args, GdbAction action, bool with_signal);
    GdbReply resume_vcont(std::string_view args);
    GdbReply monitor(std::string_view hex);

    GdbTarget& target_;
    std::string last_stop_ = "S05";
};

}  // namespace vboard
