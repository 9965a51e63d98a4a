#include "debugged_board.h"

#include "rsp_client.h"

namespace vboard::test {

DebuggedBoard::DebuggedBoard(const std::string& elf, Picos until, std::size_t history_budget)
    : board_(std::make_unique<Board>()), until_(until) {
    board_->machine().set_semihosting_sink([](int, std::string_view) {});
    board_->load(elf);
    server_ =
        std::make_unique<GdbServer>(*board_, TcpEndpoint{"127.0.0.1", 0}, true, history_budget);
}

DebuggedBoard::~DebuggedBoard() {
    if (thread_.joinable()) {
        RspClient killer(port(), std::chrono::seconds(2));
        killer.send_packet("k");
        thread_.join();
    }
}

void DebuggedBoard::start() {
    thread_ = std::thread([this] {
        result_ = server_->run({until_, {}});
        server_->finish();
    });
}

RunResult DebuggedBoard::finish() {
    if (thread_.joinable())
        thread_.join();
    return result_;
}

std::string cpu_program_elf(const std::string& name) {
    return std::string(VBOARD_FIRMWARE_DIR) + "/tests/cpu/programs/" + name + ".elf";
}

}  // namespace vboard::test
