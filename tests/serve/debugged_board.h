#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "board/board.h"
#include "firmware/firmware_board.h"
#include "serve/gdb_server.h"

namespace vboard::test {

// A board with an image loaded, served by the GDB stub on an ephemeral loopback port and
// waiting at reset for the debugger; the run goes on in a thread until `until` (simulated),
// or until the client kills it. Going away, it ends a run still waiting for a client (with
// `k` from a client of its own) and joins the thread.
class DebuggedBoard {
  public:
    DebuggedBoard(const std::string& elf, Picos until,
                  std::size_t history_budget = BoardHistory::kDefaultBudget);
    ~DebuggedBoard();

    // The board before start() and after finish(); while the thread runs it belongs to it.
    Board& board() { return *board_; }
    std::uint16_t port() const { return server_->port(); }
    void start();
    // Waits for the run's end and returns how it ended.
    RunResult finish();

  private:
    std::unique_ptr<Board> board_;
    std::unique_ptr<GdbServer> server_;
    Picos until_;
    RunResult result_;
    std::thread thread_;
};

// A CPU test program, where the firmware build left it.
std::string cpu_program_elf(const std::string& name);

}  // namespace vboard::test
