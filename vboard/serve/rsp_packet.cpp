#include "serve/rsp_packet.h"

#include "core/hex_digit.h"

namespace vboard {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::optional<RspDecoder::Event> RspDecoder::feed(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    if (c == '$') {  // a new packet, also in the middle of one whose end was lost
        state_ = State::Payload;
        payload_.clear();
        oversized_ = false;
        sum_ = 0;
        return std::nullopt;
    }
    switch (state_) {
        case State::Idle:
            if (c == '+')
                return Event{Kind::Ack, {}};
            if (c == '-')
                return Event{Kind::Nack, {}};
            if (byte == 0x03)
                return Event{Kind::Interrupt, {}};
            return std::nullopt;
        case State::Payload:
        case State::Escape:
            if (c == '#' && state_ == State::Payload) {
                state_ = State::Check1;
                return std::nullopt;
            }
            sum_ = static_cast<std::uint8_t>(sum_ + byte);
            if (c == '}' && state_ == State::Payload) {
                state_ = State::Escape;
                return std::nullopt;
            }
            if (payload_.size() < max_payload_)
                payload_.push_back(state_ == State::Escape ? static_cast<char>(byte ^ 0x20) : c);
            else
                oversized_ = true;
            state_ = State::Payload;
            return std::nullopt;
        case State::Check1:
            check_ = hex_digit(c);
            state_ = State::Check2;
            return std::nullopt;
        case State::Check2: {
            state_ = State::Idle;
            const int low = hex_digit(c);
            if (check_ < 0 || low < 0 || (check_ << 4 | low) != sum_)
                return Event{Kind::BadChecksum, {}};
            if (oversized_)
                return Event{Kind::Oversized, {}};
            Event packet{Kind::Packet, std::move(payload_)};
            payload_.clear();
            return packet;
        }
    }
    return std::nullopt;
}

std::string frame_packet(std::string_view payload) {
    std::string out = "$";
    std::uint8_t sum = 0;
    for (const char c : payload) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            out.push_back('}');
            sum = static_cast<std::uint8_t>(sum + '}');
            const char escaped = static_cast<char>(c ^ 0x20);
            out.push_back(escaped);
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(escaped));
        } else {
            out.push_back(c);
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
        }
    }
    out.push_back('#');
    out.push_back(kHexDigits[sum >> 4]);
    out.push_back(kHexDigits[sum & 0xF]);
    return out;
}

std::string to_hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 0xF]);
    }
    return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_digit(hex[i]);
        const int low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high << 4 | low));
    }
    return out;
}

std::optional<std::uint32_t> parse_hex32(std::string_view hex) {
    if (hex.empty() || hex.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : hex) {
        const int digit = hex_digit(c);
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

}  // namespace vboard
