#include "scripted_board.h"

namespace vboard {

ScriptedBoard::ScriptedBoard(const std::string& firmware, HostLineRate rate, const std::string& vcd)
    : board_(std::make_unique<Board>(rate)), pins_(board_->pins()) {
    machine().add_state(pins_);
    board_->events().subscribe(*this);
    board_->load(firmware);
    if (!vcd.empty())
        vcd_ = std::make_unique<VcdWriter>(vcd, board_->waveform_signals());
}

ScriptedBoard::~ScriptedBoard() = default;

void ScriptedBoard::on_event(const BoardEvent& event) {
    events_.push_back(event);
    if (to_next_byte_ && std::holds_alternative<RxEvent>(event.kind))
        machine().request_stop("the host received a byte");
}

RunResult ScriptedBoard::run(Picos until, std::vector<std::uint32_t> stop_at, bool to_next_byte) {
    to_next_byte_ = to_next_byte;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{to_next_byte_};
    return watches_.run([this](const RunLimits& limits) { return board_->run(limits); },
                        {until, std::move(stop_at)});
}

void ScriptedBoard::finish() {
    if (vcd_)
        vcd_->finish(machine().now());
}

}  // namespace vboard
