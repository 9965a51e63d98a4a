#include "scripted_board.h"

#include <stdexcept>

#include "board/event_json.h"

namespace vboard {

ScriptedBoard::ScriptedBoard(const std::string& firmware, HostLineRate rate, const std::string& vcd,
                             bool keep_events, bool keep_access_log)
    : firmware_(firmware),
      board_(std::make_unique<Board>(rate)),
      pins_(board_->pins()),
      keep_events_(keep_events),
      keep_access_log_(keep_access_log) {
    machine().add_state(pins_);
    machine().add_state(*this);
    machine().access_log().set_recording(keep_access_log);
    if (keep_events_)
        board_->events().subscribe(*this);
    board_->load(firmware);
    if (!vcd.empty())
        vcd_ = std::make_unique<VcdWriter>(vcd, board_->waveform_signals());
}

ScriptedBoard::~ScriptedBoard() = default;

void ScriptedBoard::on_event(const BoardEvent& event) {
    if (keep_events_) {
        // Along the same history again, the same events: kept, unless this one differs.
        if (state_ < events_.size() && to_json_line(events_[state_]) != to_json_line(event))
            events_.resize(state_);
        if (state_ == events_.size())
            events_.push_back(event);
        ++state_;
    }
    if (to_next_byte_ && std::holds_alternative<RxEvent>(event.kind))
        machine().request_stop("the host received a byte");
}

RunResult ScriptedBoard::run(Picos until, std::vector<std::uint32_t> stop_at, bool to_next_byte) {
    // Without kept events, the stream is listened to only while a byte is waited for.
    to_next_byte_ = to_next_byte;
    const bool listen = to_next_byte && !keep_events_;
    if (listen)
        board_->events().subscribe(*this);
    struct Done {
        ScriptedBoard& b;
        bool listened;
        ~Done() {
            b.to_next_byte_ = false;
            if (listened)
                b.board_->events().unsubscribe(b);
        }
    } done{*this, listen};
    return watches_.run([this](const RunLimits& limits) { return board_->run(limits); },
                        {until, std::move(stop_at)});
}

RunRecording& ScriptedBoard::record_execution() {
    if (recording_)
        throw std::logic_error("the board records its execution already");
    recording_ = std::make_unique<RunRecording>(machine(), firmware_);
    return *recording_;
}

void ScriptedBoard::finish() {
    if (vcd_)
        vcd_->finish(machine().now());
}

}  // namespace vboard
