#include "serve/gdb_commands.h"

#include <fmt/format.h>

#include "serve/rsp_packet.h"
#include "serve/target_description.h"

namespace vboard {

namespace {

const GdbReply kOk{"OK"};
const GdbReply kError{"E01"};
const GdbReply kUnsupported{""};

// The largest memory read: its hex fills a packet.
constexpr std::size_t kMaxRead = kGdbPacketSize / 2;

// "ADDR,LENGTH" (both hex).
struct Range {
    std::uint32_t address;
    std::uint32_t length;
};
std::optional<Range> parse_range(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    const auto address = parse_hex32(text.substr(0, comma));
    const auto length = parse_hex32(text.substr(comma + 1));
    if (!address || !length)
        return std::nullopt;
    return Range{*address, *length};
}

std::string hex_word(std::uint32_t value) {  // target byte order: little-endian
    std::string bytes(4, '\0');
    for (unsigned k = 0; k < 4; ++k)
        bytes[k] = static_cast<char>(value >> (8 * k));
    return to_hex(bytes);
}

std::optional<std::uint32_t> word_from_hex(std::string_view hex) {
    const auto bytes = from_hex(hex);
    if (!bytes || bytes->size() != 4)
        return std::nullopt;
    std::uint32_t value = 0;
    for (unsigned k = 0; k < 4; ++k)
        value |= std::uint32_t{static_cast<std::uint8_t>((*bytes)[k])} << (8 * k);
    return value;
}

}  // namespace

GdbReply GdbCommands::handle(std::string_view packet) {
    if (packet.empty())
        return kUnsupported;
    const char command = packet.front();
    const std::string_view args = packet.substr(1);
    switch (command) {
        case '?':
            return {last_stop_};
        case 'g':
            return registers();
        case 'G':
            return write_registers(args);
        case 'p':
            return read_register(args);
        case 'P':
            return write_register(args);
        case 'm':
            return read_memory(args);
        case 'M':
            return write_memory(args, false);
        case 'X':
            return write_memory(args, true);
        case 'c':
            return resume(args, GdbAction::Continue, false);
        case 'C':
            return resume(args, GdbAction::Continue, true);
        case 's':
            return resume(args, GdbAction::Step, false);
        case 'S':
            return resume(args, GdbAction::Step, true);
        case 'b':
            if (args == "s")
                return {"", false, GdbAction::ReverseStep};
            if (args == "c")
                return {"", false, GdbAction::ReverseContinue};
            return kUnsupported;
        case 'Z':
            return point(args, true);
        case 'z':
            return point(args, false);
        case 'D':
            return {"OK", true, GdbAction::Detach};
        case 'k':
            return {"", false, GdbAction::Kill};
        case 'H':
        case 'T':  // one thread, always alive
            return kOk;
        default:
            break;
    }
    if (packet.starts_with("qSupported"))
        return {
            fmt::format("PacketSize={:x};qXfer:features:read+;swbreak+;hwbreak+;"
                        "QStartNoAckMode+;vContSupported+;ReverseStep+;ReverseContinue+",
                        kGdbPacketSize)};
    if (packet.starts_with("qXfer:features:read:"))
        return read_features(packet.substr(20));
    if (packet == "QStartNoAckMode")
        return {"OK", true, GdbAction::NoAckMode};
    if (packet == "vCont?")
        return {"vCont;c;C;s;S"};
    if (packet.starts_with("vCont;"))
        return resume_vcont(packet.substr(6));
    if (packet.starts_with("qRcmd,"))
        return monitor(packet.substr(6));
    if (packet.starts_with("vKill"))
        return {"OK", true, GdbAction::Kill};
    if (packet == "qC")
        return {"QC1"};
    if (packet == "qfThreadInfo")
        return {"m1"};
    if (packet == "qsThreadInfo")
        return {"l"};
    if (packet == "qAttached")
        return {"1"};
    if (packet == "qSymbol::")
        return kOk;
    return kUnsupported;
}

std::string GdbCommands::stop_reply(const TargetStop& stop) {
    using Why = TargetStop::Why;
    switch (stop.why) {
        case Why::Breakpoint:
            last_stop_ = stop.point == GdbPoint::Software ? "T05swbreak:;" : "T05hwbreak:;";
            break;
        case Why::Watchpoint: {
            const char* kind = stop.point == GdbPoint::Write  ? "watch"
                               : stop.point == GdbPoint::Read ? "rwatch"
                                                              : "awatch";
            last_stop_ = fmt::format("T05{}:{:08x};", kind, stop.address);
            break;
        }
        case Why::HistoryBegin:
            last_stop_ = "T05replaylog:begin;";
            break;
        case Why::Ended:
            switch (stop.result.reason) {
                case StopReason::Exit:
                    return fmt::format("W{:02x}", stop.result.exit_status & 0xFF);
                case StopReason::Lockup:
                    last_stop_ = "T0b";  // SIGSEGV: the core is locked up
                    break;
                case StopReason::Breakpoint:
                case StopReason::SemihostingError:
                    last_stop_ = "T05";  // a BKPT of the program
                    break;
                default:
                    return "W00";  // the run is over
            }
            break;
        default:
            last_stop_ = "T05";
            break;
    }
    return last_stop_;
}

std::string GdbCommands::interrupted() {
    last_stop_ = "T02";
    return last_stop_;
}

GdbReply GdbCommands::read_features(std::string_view args) const {
    constexpr std::string_view annex = "target.xml:";
    if (!args.starts_with(annex))
        return {"E00"};
    const auto range = parse_range(args.substr(annex.size()));
    if (!range)
        return kError;
    const std::string_view xml = target_description_xml();
    if (range->address >= xml.size())
        return {"l"};
    const std::string_view part =
        xml.substr(range->address, std::min<std::size_t>(range->length, kGdbPacketSize - 1));
    const bool last = range->address + part.size() >= xml.size();
    std::string reply(1, last ? 'l' : 'm');
    reply.append(part);
    return {reply};
}

GdbReply GdbCommands::registers() const {
    std::string out;
    for (unsigned n = 0; n < kGdbRegisterCount; ++n)
        out += hex_word(target_.read_register(n));
    return {out};
}

GdbReply GdbCommands::write_registers(std::string_view hex) {
    if (hex.size() != kGdbRegisterCount * 8 || !from_hex(hex))
        return kError;
    for (unsigned n = 0; n < kGdbRegisterCount; ++n)
        target_.write_register(n, *word_from_hex(hex.substr(n * 8, 8)));
    return kOk;
}

GdbReply GdbCommands::read_register(std::string_view args) const {
    const auto n = parse_hex32(args);
    if (!n || *n >= kGdbRegisterCount)
        return kError;
    return {hex_word(target_.read_register(*n))};
}

GdbReply GdbCommands::write_register(std::string_view args) {
    const auto equals = args.find('=');
    if (equals == std::string_view::npos)
        return kError;
    const auto n = parse_hex32(args.substr(0, equals));
    const auto value = word_from_hex(args.substr(equals + 1));
    if (!n || *n >= kGdbRegisterCount || !value)
        return kError;
    target_.write_register(*n, *value);
    return kOk;
}

GdbReply GdbCommands::read_memory(std::string_view args) const {
    const auto range = parse_range(args);
    if (!range)
        return kError;
    if (range->length == 0)
        return {""};
    const std::string bytes =
        target_.read_memory(range->address, std::min<std::size_t>(range->length, kMaxRead));
    if (bytes.empty())
        return kError;
    return {to_hex(bytes)};
}

GdbReply GdbCommands::write_memory(std::string_view args, bool binary) {
    const auto colon = args.find(':');
    if (colon == std::string_view::npos)
        return kError;
    const auto range = parse_range(args.substr(0, colon));
    if (!range)
        return kError;
    const std::string_view data = args.substr(colon + 1);
    std::string bytes;
    if (binary) {
        bytes = data;
    } else if (auto decoded = from_hex(data)) {
        bytes = std::move(*decoded);
    } else {
        return kError;
    }
    if (bytes.size() != range->length)
        return kError;
    return target_.write_memory(range->address, bytes) ? kOk : kError;
}

GdbReply GdbCommands::point(std::string_view args, bool insert) {
    // "TYPE,ADDR,KIND"; conditions and commands after ';' are not taken.
    if (args.size() < 2 || args[1] != ',' || args.find(';') != std::string_view::npos)
        return kError;
    const auto range = parse_range(args.substr(2));
    if (!range)
        return kError;
    GdbPoint point;
    switch (args[0]) {
        case '0':
            point = GdbPoint::Software;
            break;
        case '1':
            point = GdbPoint::Hardware;
            break;
        case '2':
            point = GdbPoint::Write;
            break;
        case '3':
            point = GdbPoint::Read;
            break;
        case '4':
            point = GdbPoint::Access;
            break;
        default:
            return kUnsupported;
    }
    const bool done = insert ? target_.insert(point, range->address, range->length)
                             : target_.remove(point, range->address, range->length);
    return done || !insert ? kOk : kError;
}

GdbReply GdbCommands::resume(std::string_view args, GdbAction action, bool with_signal) {
    // c [ADDR], C SIG[;ADDR]: the signal means nothing to the chip.
    if (with_signal) {
        const auto semicolon = args.find(';');
        if (!parse_hex32(args.substr(0, semicolon)))
            return kError;
        args =
            semicolon == std::string_view::npos ? std::string_view{} : args.substr(semicolon + 1);
    }
    if (!args.empty()) {
        const auto address = parse_hex32(args);
        if (!address)
            return kError;
        target_.write_register(kGdbPc, *address);
    }
    return {"", false, action};
}

GdbReply GdbCommands::resume_vcont(std::string_view args) {
    // The first action is for the one thread: c, C SIG, s or S SIG, optionally ":THREAD".
    const std::string_view action = args.substr(0, args.find_first_of(";:"));
    if (action == "c" || (action.size() == 3 && action[0] == 'C'))
        return {"", false, GdbAction::Continue};
    if (action == "s" || (action.size() == 3 && action[0] == 'S'))
        return {"", false, GdbAction::Step};
    return kError;
}

GdbReply GdbCommands::monitor(std::string_view hex) {
    const auto command = from_hex(hex);
    if (!command)
        return kError;
    std::optional<std::string> out = target_.monitor(*command);
    if (!out)
        out = fmt::format("unknown monitor command '{}'; 'monitor help' lists them\n", *command);
    constexpr std::string_view more = "...\n";
    if (out->size() > kMaxRead)
        *out = out->substr(0, kMaxRead - more.size()) + std::string(more);
    return {to_hex(*out)};
}

}  // namespace vboard
