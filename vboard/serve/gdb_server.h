#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "board/board.h"
#include "core/machine.h"
#include "serve/gdb_commands.h"
#include "serve/gdb_target.h"
#include "serve/rsp_packet.h"
#include "serve/tcp_listener.h"
#include "serve/terminal_port.h"

namespace vboard {

// GDB's remote stub on a TCP port, serving one client at a time. run() runs the board as
// Board::run does, and while a client is attached the board runs only when the client lets
// it: it halts when the client connects, at its breakpoints and watchpoints, after a step
// and at an interrupt (0x03), and simulated time stands still while it is halted. Without a
// client the board runs freely; with `wait_for_client` the first run waits at its start
// for one. A client that detaches, or whose connection drops, leaves the board running
// without breakpoints or watchpoints; `k` ends the run (Stopped, "killed by the debugger").
// Replies are queued and written without waiting, as far as the client reads them: a client
// that leaves more than kMaxGdbQueued bytes unread is let go, with a line to `notice`.
// What a client may leave unread before it is let go: 64 replies of the longest packet.
inline constexpr std::size_t kMaxGdbQueued = 64 * kGdbPacketSize;

class GdbServer {
  public:
    // Listens; throws std::runtime_error with a one-line reason ("cannot listen on
    // 127.0.0.1:3333 for gdb: Address already in use").
    // The board's history (board/board_history.h) is kept within `history_budget` bytes
    // from now on, for the debugger's reverse steps and continues.
    GdbServer(Board& board, const TcpEndpoint& where, bool wait_for_client,
              std::size_t history_budget = BoardHistory::kDefaultBudget, PortNotice notice = {});
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    // Where it listens, "127.0.0.1:3333" ("[::1]:3333"), the port as bound.
    const std::string& where() const { return where_; }
    std::uint16_t port() const { return port_; }
    // How many times the target has halted for a debugger (its connecting included): a
    // caller pacing the run to the wall clock starts again after a halt.
    std::uint64_t halts() const { return halts_; }
    // Whether a debugger is connected.
    bool attached() const { return client_fd_ >= 0; }
    // Told each time the target halts for the debugger (true) and runs on again (false).
    void on_halt_change(std::function<void(bool halted)> listener) {
        on_halt_ = std::move(listener);
    }
    // Without a client the board runs to `t`, then waits there for one (as --gdb-wait at reset).
    void wait_at(Picos t) { wait_at_ = t; }
    // The history: inputs given the board from elsewhere go through it.
    BoardHistory& history() { return target_.history(); }

    // Returns as Board::run does: at a stop address of `limits` (also when a step of the
    // debugger arrives there), at its time limit (a running target runs on, and a halted one
    // stays halted, at the next call), or when the run ends for good (a semihosting exit, which
    // the client is told (W), or a stop asked for elsewhere). A signal that StopSignals notes,
    // or ResetSignal's SIGUSR1, ends the wait for a client or for a halted client's packets:
    // run() then returns TimeReached early, for the caller to look at the signal.
    RunResult run(const RunLimits& limits);
    // The run is over: the board goes back to the present if it is in its past (the run's
    // outputs are those of the whole run), and a client still attached is told so when it
    // waits for the target (W00) and let go. The destructor does it too.
    void finish();

  private:
    void accept_client(bool block);
    void drop_client();
    void send_packet(const std::string& payload);
    // Queues `bytes` and writes what the socket takes now; a client with too much unread is
    // dropped.
    void send_raw(std::string_view bytes);
    // Writes what the socket takes of the queue, without waiting; false when the connection
    // failed (the client is dropped).
    bool flush();
    // Reads what the client sent (waiting a moment for it when `block`); false when it went
    // away.
    bool receive(bool block);
    // Decodes what the client sent, answering the packets of a halted target, until one of
    // them moves the target (that action is returned) or the bytes run out (None).
    GdbAction take_packets();
    void halt_with(const std::string& stop_reply);
    void set_halted(bool halted);

    Board& board_;
    std::string peer_;  // the client's address
    GdbTarget target_;
    GdbCommands commands_;
    RspDecoder decoder_{kGdbPacketSize};
    int listen_fd_ = -1;
    int client_fd_ = -1;
    std::string where_;
    std::uint16_t port_ = 0;
    std::uint64_t halts_ = 0;
    bool waiting_for_first_ = false;
    Picos wait_at_ = kNever;
    bool halted_ = false;
    std::function<void(bool)> on_halt_;
    bool resumed_ = false;  // the client has just resumed the target at its PC
    bool no_ack_ = false;
    bool interrupt_ = false;
    std::string last_sent_;
    std::string pending_;   // received, not yet decoded
    std::string outgoing_;  // to send, not yet taken by the socket
    PortNotice notice_;
};

}  // namespace vboard
