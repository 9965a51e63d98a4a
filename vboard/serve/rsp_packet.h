#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vboard {

// The framing of GDB's remote serial protocol: `$payload#hh` with a two-digit checksum (the
// sum of the payload's bytes modulo 256), `}` escaping the bytes `#`, `$`, `}` and `*` as
// the byte XOR 0x20, `+` and `-` acknowledgements, and the single byte 0x03 that interrupts
// a running target.
//
// Decoding is a byte-by-byte state machine that holds at most one packet of
// `max_payload` bytes: a longer packet is dropped whole and reported as `Oversized`, a
// bad checksum as `BadChecksum`; a `$` in the middle of a packet starts a new one. Bytes
// outside packets other than the acknowledgements and 0x03 are ignored.
class RspDecoder {
  public:
    enum class Kind : std::uint8_t { Packet, BadChecksum, Oversized, Interrupt, Ack, Nack };
    struct Event {
        Kind kind;
        std::string payload;  // Packet: unescaped
    };

    explicit RspDecoder(std::size_t max_payload) : max_payload_(max_payload) {}

    std::optional<Event> feed(std::uint8_t byte);
    // True while a packet has begun and not ended.
    bool inside_packet() const { return state_ != State::Idle; }

  private:
    enum class State : std::uint8_t { Idle, Payload, Escape, Check1, Check2 };

    std::size_t max_payload_;
    State state_ = State::Idle;
    std::string payload_;
    bool oversized_ = false;
    std::uint8_t sum_ = 0;
    int check_ = 0;  // the first checksum digit's value, or -1 when it was no hex digit
};

// `$payload#hh` with the bytes that need it escaped.
std::string frame_packet(std::string_view payload);

// Hex text of bytes ("0a1b") and back; from_hex is std::nullopt for an odd length or a
// character that is not a hex digit.
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);
// A hex number of at most 8 digits (an address, a length, a register number).
std::optional<std::uint32_t> parse_hex32(std::string_view hex);

}  // namespace vboard
