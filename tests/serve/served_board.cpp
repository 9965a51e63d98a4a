#include "served_board.h"

#include "rsp_client.h"

namespace vboard::test {

ServedBoard::ServedBoard(const std::string& elf, Picos until)
    : board_(std::make_unique<Board>()), until_(until) {
    board_->machine().set_semihosting_sink([](int, std::string_view) {});
    board_->load(elf);
    server_ = std::make_unique<GdbServer>(*board_, GdbEndpoint{"127.0.0.1", 0}, true);
}

ServedBoard::~ServedBoard() {
    if (thread_.joinable()) {
        RspClient killer(port(), std::chrono::seconds(2));
        killer.send_packet("k");
        thread_.join();
    }
}

void ServedBoard::start() {
    thread_ = std::thread([this] { result_ = server_->run({until_, {}}); });
}

RunResult ServedBoard::finish() {
    if (thread_.joinable())
        thread_.join();
    return result_;
}

std::string firmware_elf() {
    return std::string(VBOARD_FIRMWARE_DIR) + "/autobaud.elf";
}

std::string cpu_program_elf(const std::string& name) {
    return std::string(VBOARD_FIRMWARE_DIR) + "/tests/cpu/programs/" + name + ".elf";
}

}  // namespace vboard::test
