#include "board/event_json.h"

#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vboard {

namespace {

std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class T>
std::string or_null(const std::optional<T>& value) {
    return value ? fmt::to_string(*value) : std::string("null");
}

std::string_view bool_text(bool value) {
    return value ? "true" : "false";
}

// Each kind's fields after "type".
struct Fields {
    std::back_insert_iterator<std::string> out;

    void operator()(const HelloEvent& e) const {
        fmt::format_to(out,
                       "\"hello\",\"schema\":\"vboard-events\",\"version\":{},\"firmware\":{},"
                       "\"host\":{{\"baud\":{},\"error_percent\":{}}}",
                       kEventSchemaVersion, quoted(e.firmware), e.host.baud, e.host.error_percent);
    }
    void operator()(const RxEvent& e) const {
        fmt::format_to(out, "\"rx\",\"byte\":{},\"start\":{},\"framing_error\":{}", e.byte, e.start,
                       bool_text(e.framing_error));
    }
    void operator()(const TxEvent& e) const { fmt::format_to(out, "\"tx\",\"byte\":{}", e.byte); }
    void operator()(const PinEvent& e) const {
        fmt::format_to(out, "\"pin\",\"pin\":{},\"level\":{}", quoted(e.pin), e.level ? 1 : 0);
    }
    void operator()(const DetectEvent& e) const {
        fmt::format_to(out, "\"detect\",\"count\":{},\"rate\":{},\"divisor\":{},\"uart_baud\":{}",
                       or_null(e.count), or_null(e.rate), e.divisor, or_null(e.uart_baud));
    }
    void operator()(const DiagnosticEvent& e) const {
        fmt::format_to(out, "\"diagnostic\",\"level\":\"{}\",\"text\":{}", to_string(e.level),
                       quoted(e.text));
    }
    void operator()(const ClientEvent& e) const {
        fmt::format_to(out, "\"client\",\"via\":\"{}\",\"state\":\"{}\",\"peer\":{}",
                       to_string(e.via), e.connected ? "connected" : "disconnected",
                       quoted(e.peer));
    }
    void operator()(const ResetEvent& e) const {
        fmt::format_to(out, "\"reset\",\"cause\":\"{}\"", to_string(e.cause));
    }
    void operator()(const HostRateEvent& e) const {
        fmt::format_to(out, "\"host_rate\",\"baud\":{},\"error_percent\":{}", e.rate.baud,
                       e.rate.error_percent);
    }
    void operator()(const RunEvent& e) const {
        fmt::format_to(out, "\"run\",\"state\":\"{}\",\"factor\":{}", to_string(e.state),
                       or_null(e.factor));
    }
};

}  // namespace

void append_json_line(std::string& out, const BoardEvent& event) {
    fmt::format_to(std::back_inserter(out), "{{\"t\":{},\"type\":", event.t);
    std::visit(Fields{std::back_inserter(out)}, event.kind);
    out.push_back('}');
}

std::string to_json_line(const BoardEvent& event) {
    std::string out;
    append_json_line(out, event);
    return out;
}

}  // namespace vboard
