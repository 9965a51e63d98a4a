#include "serve/com_port_server.h"

#include <string>
#include <utility>

#include <fmt/format.h>

namespace vboard {

namespace {

// Telnet (RFC 854) and its options.
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240;
constexpr std::uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;

// COM-PORT-OPTION's commands (RFC 2217) as the client sends them; the server answers with
// the command plus 100.
enum Command : std::uint8_t {
    kSignature = 0,
    kSetBaudrate = 1,
    kSetDatasize = 2,
    kSetParity = 3,
    kSetStopsize = 4,
    kSetControl = 5,
    kNotifyModemstate = 7,
    kFlowSuspend = 8,
    kFlowResume = 9,
    kSetLinestateMask = 10,
    kSetModemstateMask = 11,
    kPurgeData = 12,
};
constexpr std::uint8_t kServerOffset = 100;
constexpr std::size_t kLongestSubnegotiation = 64;

// The line's frame: 8 data bits, no parity (1), one stop bit (1).
constexpr std::uint8_t kDatasize = 8, kNoParity = 1, kOneStopBit = 1;
// The modem lines the client is told of: CTS, DSR and CD asserted, as a board that is there.
constexpr std::uint8_t kModemState = 0x10 | 0x20 | 0x80;

bool agreed(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

std::string_view parity_name(std::uint8_t value) {
    switch (value) {
        case 2:
            return "odd";
        case 3:
            return "even";
        case 4:
            return "mark";
        case 5:
            return "space";
        default:
            return "unknown";
    }
}

}  // namespace

ComPortServer::ComPortServer(double baud, bool fixed, PortNotice notice)
    : baud_(baud), fixed_(fixed), notice_(std::move(notice)) {}

void ComPortServer::escape(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    for (const std::uint8_t byte : data) {
        out.push_back(byte);
        if (byte == kIac)
            out.push_back(kIac);
    }
}

bool ComPortServer::take_purge() {
    return std::exchange(purge_, false);
}

void ComPortServer::refuse(const std::string& what) {
    notice_(
        fmt::format("rfc2217: the client asked for {}: refused, the line is 8N1 without flow "
                    "control",
                    what));
}

void ComPortServer::take(std::span<const std::uint8_t> input, PortActivity& activity,
                         std::vector<std::uint8_t>& reply) {
    for (const std::uint8_t byte : input) {
        switch (mode_) {
            case Mode::Data:
                if (byte == kIac) {
                    mode_ = Mode::Command;
                } else if (!(byte == 0 && after_cr_ && !theirs_[kBinary])) {
                    activity.bytes.push_back(byte);
                }
                after_cr_ = byte == '\r';
                break;
            case Mode::Command:
                mode_ = Mode::Data;
                if (byte == kIac) {
                    activity.bytes.push_back(kIac);
                } else if (byte == kSb) {
                    sub_.clear();
                    sub_overflow_ = false;
                    mode_ = Mode::Sub;
                } else if (byte >= kWill && byte <= kDont) {
                    verb_ = byte;
                    mode_ = Mode::Verb;
                }  // NOP, go-ahead and the rest mean nothing on a serial line
                break;
            case Mode::Verb:
                negotiate(verb_, byte, reply);
                mode_ = Mode::Data;
                break;
            case Mode::Sub:
                if (byte == kIac) {
                    mode_ = Mode::SubCommand;
                } else if (sub_.size() < kLongestSubnegotiation) {
                    sub_.push_back(byte);
                } else {
                    sub_overflow_ = true;
                }
                break;
            case Mode::SubCommand:
                if (byte == kIac) {
                    mode_ = Mode::Sub;
                    if (sub_.size() < kLongestSubnegotiation)
                        sub_.push_back(kIac);
                    else
                        sub_overflow_ = true;
                } else {
                    // IAC SE ends it; any other command ends it too (RFC 854 leaves that open).
                    mode_ = Mode::Data;
                    if (!sub_overflow_)
                        subnegotiation(activity, reply);
                }
                break;
        }
    }
}

// Each side says what it does (WILL/WONT) and asks the other (DO/DONT); an answer is sent only
// when the option's state changes, so that two sides never loop.
void ComPortServer::negotiate(std::uint8_t verb, std::uint8_t option,
                              std::vector<std::uint8_t>& reply) {
    const auto answer = [&](std::uint8_t v) { reply.insert(reply.end(), {kIac, v, option}); };
    switch (verb) {
        case kWill:
            if (!theirs_[option]) {
                theirs_[option] = agreed(option);
                answer(agreed(option) ? kDo : kDont);
            }
            break;
        case kWont:
            if (theirs_[option]) {
                theirs_[option] = false;
                answer(kDont);
            }
            break;
        case kDo:
            if (!ours_[option]) {
                ours_[option] = agreed(option);
                answer(agreed(option) ? kWill : kWont);
            }
            break;
        case kDont:
            if (ours_[option]) {
                ours_[option] = false;
                answer(kWont);
            }
            break;
    }
}

void ComPortServer::subnegotiation(PortActivity& activity, std::vector<std::uint8_t>& reply) {
    if (sub_.size() < 2 || sub_[0] != kComPort)
        return;  // another option's, or empty: nothing of ours
    const std::uint8_t command = sub_[1];
    const std::span<const std::uint8_t> value = std::span(sub_).subspan(2);
    std::vector<std::uint8_t> answer;
    const std::uint8_t first = value.empty() ? 0 : value[0];
    switch (command) {
        case kSignature: {
            const std::string_view name = "vboard";
            answer.assign(name.begin(), name.end());
            break;
        }
        case kSetBaudrate: {
            if (value.size() != 4)
                return;
            const std::uint32_t asked = std::uint32_t{value[0]} << 24 |
                                        std::uint32_t{value[1]} << 16 |
                                        std::uint32_t{value[2]} << 8 | value[3];
            if (asked != 0 && asked != baud_) {
                if (fixed_) {
                    notice_(
                        fmt::format("rfc2217: the client asked for {} bit/s: refused, "
                                    "--baud fixes the host's rate at {} bit/s",
                                    asked, baud_));
                } else {
                    baud_ = asked;
                    activity.requests.push_back({.kind = PortRequest::Kind::Rate,
                                                 .after = activity.bytes.size(),
                                                 .baud = baud_});
                }
            }
            const auto kept = static_cast<std::uint32_t>(baud_);
            answer = {static_cast<std::uint8_t>(kept >> 24), static_cast<std::uint8_t>(kept >> 16),
                      static_cast<std::uint8_t>(kept >> 8), static_cast<std::uint8_t>(kept)};
            break;
        }
        case kSetDatasize:
            if (first != 0 && first != kDatasize)
                refuse(fmt::format("{} data bits", first));
            answer = {kDatasize};
            break;
        case kSetParity:
            if (first != 0 && first != kNoParity)
                refuse(fmt::format("{} parity", parity_name(first)));
            answer = {kNoParity};
            break;
        case kSetStopsize:
            if (first != 0 && first != kOneStopBit)
                refuse(first == 2 ? "2 stop bits" : first == 3 ? "1.5 stop bits" : "a stop size");
            answer = {kOneStopBit};
            break;
        case kSetControl:
            answer = {control(first, activity)};
            break;
        case kNotifyModemstate:
            answer = {kModemState};
            break;
        case kSetLinestateMask:
        case kSetModemstateMask:
            answer.assign(value.begin(), value.end());
            break;
        case kPurgeData:
            if (first == 1 || first == 3)
                purge_ = true;  // the receive buffer: what the board sent, not yet sent on
            answer = {first};
            break;
        case kFlowSuspend:
        case kFlowResume:
        default:
            return;  // no answer
    }
    reply.insert(reply.end(),
                 {kIac, kSb, kComPort, static_cast<std::uint8_t>(command + kServerOffset)});
    escape(answer, reply);
    reply.insert(reply.end(), {kIac, kSe});
}

// SET-CONTROL: the answer is the state now in force.
std::uint8_t ComPortServer::control(std::uint8_t value, PortActivity& activity) {
    const auto ask = [&](PortRequest request) {
        request.after = activity.bytes.size();
        activity.requests.push_back(request);
    };
    constexpr std::uint8_t kNoFlow = 1, kBreakOn = 5, kBreakOff = 6, kDtrOn = 8, kDtrOff = 9,
                           kRtsOn = 11, kRtsOff = 12, kNoInboundFlow = 14;
    switch (value) {
        case 0:
        case kNoFlow:
            return kNoFlow;
        case 2:
        case 3:
        case 17:
        case 19:
            refuse(value == 2 ? "XON/XOFF flow control" : "hardware flow control");
            return kNoFlow;
        case 4:
            return break_ ? kBreakOn : kBreakOff;
        case kBreakOn:
            if (!break_)
                ask({.kind = PortRequest::Kind::Break, .width = kNever});
            break_ = true;
            return kBreakOn;
        case kBreakOff:
            if (break_)
                ask({PortRequest::Kind::BreakOff});
            break_ = false;
            return kBreakOff;
        case 7:
            return dtr_ ? kDtrOn : kDtrOff;
        case kDtrOn:
            if (!dtr_)
                ask({.kind = PortRequest::Kind::Reset, .cause = ResetCause::Dtr});
            dtr_ = true;
            return kDtrOn;
        case kDtrOff:
            dtr_ = false;
            return kDtrOff;
        case 10:
            return rts_ ? kRtsOn : kRtsOff;
        case kRtsOn:
        case kRtsOff:
            rts_ = value == kRtsOn;
            return value;
        case 15:
        case 16:
        case 18:
            refuse("inbound flow control");
            return kNoInboundFlow;
        case 13:
        case kNoInboundFlow:
            return kNoInboundFlow;
        default:
            return value;  // not a setting RFC 2217 has
    }
}

}  // namespace vboard
