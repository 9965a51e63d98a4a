#include "serve/gdb_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "serve/poll_wait.h"
#include "serve/reset_signal.h"
#include "serve/stop_signals.h"

namespace vboard {

namespace {

// How far the board runs between two looks at the client for an interrupt: short enough that
// GDB's Ctrl-C stops it at once, long enough that the looks cost nothing.
constexpr Picos kSlice = kPicosPerMilli;
// How long a wait for the client lasts before the stub looks at the signals again (a signal
// just before the wait does not end it).
constexpr std::chrono::milliseconds kWaitLook{200};

// What ends the run for good, not only halts the target: an exit, a stop asked for elsewhere
// (a signal, a hang-up). A lockup, a BKPT or a semihosting call the board cannot serve halt it
// for the debugger; a core stuck with nothing pending goes on to the time limit as without
// one.
bool ends_run(const TargetStop& stop) {
    if (stop.why != TargetStop::Why::Ended)
        return false;
    switch (stop.result.reason) {
        case StopReason::Lockup:
        case StopReason::Stuck:
        case StopReason::Breakpoint:
        case StopReason::SemihostingError:
            return false;
        default:
            return true;
    }
}

}  // namespace

GdbServer::GdbServer(Board& board, const TcpEndpoint& where, bool wait_for_client,
                     std::size_t history_budget, PortNotice notice)
    : board_(board),
      target_(board, history_budget),
      commands_(target_),
      waiting_for_first_(wait_for_client),
      notice_(std::move(notice)) {
    const TcpListener listener = listen_tcp(where, "gdb");
    listen_fd_ = listener.fd;
    where_ = listener.where;
    port_ = static_cast<std::uint16_t>(std::stoul(where_.substr(where_.rfind(':') + 1)));
}

GdbServer::~GdbServer() {
    finish();
    ::close(listen_fd_);
}

void GdbServer::finish() {
    // The run ends where it got to, also when it ends while the debugger is in its past.
    if (target_.history().in_past())
        target_.history().go_to(target_.history().present());
    if (client_fd_ >= 0 && !halted_)
        send_packet("W00");  // as far as the socket takes it now
    if (client_fd_ >= 0)
        ::close(client_fd_);
    client_fd_ = -1;
    set_halted(false);
}

void GdbServer::set_halted(bool halted) {
    if (halted == halted_)
        return;
    halted_ = halted;
    if (on_halt_)
        on_halt_(halted);
}

void GdbServer::accept_client(bool block) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll_wait({&p, 1}, block ? kWaitLook : std::chrono::nanoseconds(0)) <= 0)
        return;
    // The client's socket does not block: a client that does not read cannot hold the stub.
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &size,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    peer_ = describe(peer);
    board_.events().publish({board_.machine().now(), ClientEvent{ClientVia::Gdb, true, peer_}});
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_fd_ = fd;
    waiting_for_first_ = false;
    set_halted(true);  // a debugger that connects finds the target halted
    ++halts_;
    resumed_ = false;
    no_ack_ = false;
    interrupt_ = false;
    commands_.attached();
    decoder_ = RspDecoder{kGdbPacketSize};
    pending_.clear();
    outgoing_.clear();
    last_sent_.clear();
}

void GdbServer::drop_client() {
    if (client_fd_ >= 0) {
        ::close(client_fd_);
        board_.events().publish(
            {board_.machine().now(), ClientEvent{ClientVia::Gdb, false, peer_}});
    }
    client_fd_ = -1;
    set_halted(false);
    target_.remove_all();
}

void GdbServer::send_raw(std::string_view bytes) {
    if (client_fd_ < 0)
        return;
    outgoing_.append(bytes);
    if (!flush())
        return;
    if (outgoing_.size() > kMaxGdbQueued) {
        if (notice_) {
            notice_(fmt::format("gdb: the debugger left {} bytes unread: it is let go",
                                outgoing_.size()));
        }
        drop_client();
    }
}

bool GdbServer::flush() {
    std::size_t sent = 0;
    while (sent < outgoing_.size()) {
        const ssize_t n = ::send(client_fd_, outgoing_.data() + sent, outgoing_.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            drop_client();
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    outgoing_.erase(0, sent);
    return true;
}

void GdbServer::send_packet(const std::string& payload) {
    last_sent_ = frame_packet(payload);
    send_raw(last_sent_);
}

bool GdbServer::receive(bool block) {
    const short writing = outgoing_.empty() ? 0 : POLLOUT;
    pollfd p{client_fd_, static_cast<short>(POLLIN | writing), 0};
    if (poll_wait({&p, 1}, block ? kWaitLook : std::chrono::nanoseconds(0)) <= 0)
        return true;
    if ((p.revents & POLLOUT) != 0 && !flush())
        return true;  // dropped
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        return true;
    char buffer[4096];
    const ssize_t n = ::recv(client_fd_, buffer, sizeof buffer, 0);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;  // the client closed the connection, maybe in the middle of a packet
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

GdbAction GdbServer::take_packets() {
    std::size_t used = 0;
    GdbAction action = GdbAction::None;
    while (used < pending_.size() && client_fd_ >= 0 && action == GdbAction::None) {
        const auto event = decoder_.feed(static_cast<std::uint8_t>(pending_[used++]));
        if (!event)
            continue;
        switch (event->kind) {
            case RspDecoder::Kind::Interrupt:
                interrupt_ = !halted_;
                break;
            case RspDecoder::Kind::Nack:
                send_raw(last_sent_);
                break;
            case RspDecoder::Kind::Ack:
                break;
            case RspDecoder::Kind::BadChecksum:
                if (!no_ack_)
                    send_raw("-");
                break;
            case RspDecoder::Kind::Oversized:
                if (!no_ack_)
                    send_raw("+");
                send_packet("E01");
                break;
            case RspDecoder::Kind::Packet: {
                if (!no_ack_)
                    send_raw("+");
                if (!halted_) {  // only an interrupt is for a running target
                    send_packet("E01");
                    break;
                }
                const GdbReply reply = commands_.handle(event->payload);
                if (reply.send)
                    send_packet(reply.text);
                if (reply.action == GdbAction::NoAckMode)
                    no_ack_ = true;
                else
                    action = reply.action;
                break;
            }
        }
    }
    pending_.erase(0, used);
    return action;
}

void GdbServer::halt_with(const std::string& stop_reply) {
    set_halted(true);
    ++halts_;
    send_packet(stop_reply);
}

RunResult GdbServer::run(const RunLimits& limits) {
    Machine& machine = board_.machine();
    bool first_of_call = true;
    for (;;) {
        // The run loop ends the run, or resets the board where it is (halted or not).
        if (StopSignals::received() != 0 || ResetSignal::pending())
            return {StopReason::TimeReached, "a signal arrived", machine.pc(), 0, machine.now()};
        if (client_fd_ < 0 && machine.now() >= wait_at_) {
            waiting_for_first_ = true;
            wait_at_ = kNever;
        }
        if (client_fd_ < 0) {
            accept_client(waiting_for_first_);
            if (client_fd_ < 0 && waiting_for_first_)
                continue;  // --gdb-wait: the target stays at reset until a debugger connects
        }
        if (client_fd_ >= 0 && halted_) {
            const GdbAction action = take_packets();
            if (client_fd_ < 0)
                continue;
            switch (action) {
                case GdbAction::None:
                    if (!receive(true))
                        drop_client();
                    continue;
                case GdbAction::Continue:
                    set_halted(false);
                    resumed_ = true;
                    break;
                case GdbAction::ReverseStep:
                    send_packet(commands_.stop_reply(target_.step_back()));
                    continue;
                case GdbAction::ReverseContinue: {
                    // While it searches backwards, GDB may only send an interrupt (0x03).
                    const auto interrupted = [this] {
                        if (!receive(false))
                            return false;
                        const std::size_t at = pending_.find('\x03');
                        if (at == std::string::npos)
                            return false;
                        pending_.erase(at, 1);
                        return true;
                    };
                    const std::optional<TargetStop> stop = target_.run_back(interrupted);
                    send_packet(stop ? commands_.stop_reply(*stop) : commands_.interrupted());
                    continue;
                }
                case GdbAction::Step: {
                    const TargetStop stop = target_.step();
                    send_packet(commands_.stop_reply(stop));
                    if (ends_run(stop)) {
                        drop_client();
                        return stop.result;
                    }
                    const std::uint32_t pc = machine.pc();
                    if (std::ranges::find(limits.stop_at, pc) != limits.stop_at.end())
                        return {StopReason::Address, fmt::format("reached 0x{:08x}", pc), pc, 0,
                                machine.now()};
                    if (machine.now() >= limits.until)
                        return {StopReason::TimeReached, "time limit reached", pc, 0,
                                machine.now()};
                    continue;
                }
                case GdbAction::Detach:
                    drop_client();
                    continue;
                case GdbAction::Kill:
                    drop_client();
                    // The run ends at the present, also when the debugger was in its past.
                    target_.history().go_to(target_.history().present());
                    return {StopReason::Stopped, "killed by the debugger", machine.pc(), 0,
                            machine.now()};
                case GdbAction::NoAckMode:
                    continue;
            }
        }

        const TargetStop stop = target_.run(limits, std::min(machine.now() + kSlice, wait_at_),
                                            resumed_, first_of_call);
        resumed_ = false;
        first_of_call = false;
        const bool attached = client_fd_ >= 0;
        switch (stop.why) {
            case TargetStop::Why::Caller:
                return stop.result;
            case TargetStop::Why::Breakpoint:
            case TargetStop::Why::Watchpoint:
                halt_with(commands_.stop_reply(stop));
                continue;
            case TargetStop::Why::Ended:
                if (ends_run(stop)) {
                    if (attached)
                        send_packet(commands_.stop_reply(stop));
                    drop_client();
                    return stop.result;
                }
                if (attached && stop.result.reason != StopReason::Stuck) {
                    halt_with(commands_.stop_reply(stop));
                    continue;
                }
                if (!attached && (stop.result.reason == StopReason::Breakpoint ||
                                  stop.result.reason == StopReason::SemihostingError))
                    return stop.result;
                break;
            default:
                break;
        }
        if (machine.now() >= limits.until)
            return stop.result;  // the caller's limit: the target runs on at the next call
        if (client_fd_ >= 0) {
            if (!receive(false)) {
                drop_client();
                continue;
            }
            take_packets();
            if (interrupt_ && client_fd_ >= 0) {
                interrupt_ = false;
                halt_with(commands_.interrupted());
            }
        }
    }
}

}  // namespace vboard
