#include "cli/run_session.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "board/autobaud_probe.h"
#include "board/board.h"
#include "board/vcd_writer.h"
#include "cli/access_trace.h"
#include "elf/elf_image.h"
#include "serve/gdb_server.h"
#include "serve/line_bridge.h"
#include "serve/pty_port.h"
#include "serve/realtime_pacer.h"
#include "serve/session_loop.h"
#include "serve/session_record.h"
#include "serve/stop_signals.h"
#include "serve/tcp_port.h"

namespace vboard {

namespace {

// The times of every change of one signal.
class ChangeRecorder final : public SignalWatcher {
  public:
    explicit ChangeRecorder(Signal& signal) { signal.watch(*this); }
    void on_signal(const Signal&, bool, Picos at) override { times.push_back(at); }
    std::vector<Picos> times;
};

std::ofstream open_trace(const std::string& path) {
    std::ofstream out(path);
    if (!out)
        throw std::runtime_error(
            fmt::format("cannot write access trace {}: {}", path, std::strerror(errno)));
    return out;
}

struct OpenedPort {
    std::unique_ptr<TerminalPort> port;  // none without --pty or --tcp
    std::string where;                   // the line for the user that says where it is
};

OpenedPort open_port(const RunOptions& options, const PortNotice& notice) {
    if (options.pty) {
        auto pty = std::make_unique<PtyPort>(options.pty_link);
        std::string where = fmt::format("serial line on {}", pty->slave_name());
        if (!options.pty_link.empty())
            where += fmt::format(" (linked from {})", options.pty_link);
        return {std::move(pty), where};
    }
    if (options.tcp) {
        auto tcp = std::make_unique<TcpPort>(*options.tcp, notice);
        std::string where = fmt::format("serial line on tcp {}", tcp->where());
        return {std::move(tcp), where};
    }
    return {};
}

}  // namespace

RunReport run_board(const RunOptions& options, const PortNotice& notice) {
    const PortNotice tell = notice ? notice : [](const std::string&) {};
    // A record is checked whole before anything runs or is written.
    std::optional<RecordReader> replay;
    Picos until = options.run_for;
    if (!options.replay.empty()) {
        until = check_record(options.replay);
        replay.emplace(options.replay);
    }

    auto board = std::make_unique<Board>(options.rate);
    Machine& machine = board->machine();
    board->load(options.firmware);
    std::optional<AutobaudProbe> probe;
    try {
        probe.emplace(*board);
    } catch (const ImageError& e) {
        throw ImageError(fmt::format("{}: {}", options.firmware, e.what()));
    }
    // The port first: when it cannot be opened, no output file has been touched.
    const OpenedPort opened = open_port(options, tell);
    TerminalPort* const port = opened.port.get();
    std::unique_ptr<GdbServer> gdb;
    if (options.gdb) {
        gdb = std::make_unique<GdbServer>(*board, *options.gdb, options.gdb_wait);
        probe->run_through([&gdb](const RunLimits& limits) { return gdb->run(limits); });
    }
    std::optional<RecordWriter> record;
    if (!options.record.empty())
        record.emplace(options.record);

    RunReport report;
    if (options.json) {
        machine.set_semihosting_sink(
            [&report](int, std::string_view bytes) { report.semihosting_output.append(bytes); });
    }

    std::ofstream trace;
    if (!options.trace_access.empty())
        trace = open_trace(options.trace_access);
    machine.access_log().set_recording(!options.trace_access.empty());

    std::unique_ptr<VcdWriter> vcd;
    if (!options.vcd.empty()) {
        Signal* signals[] = {&board->host_to_board(), &board->board_to_host(),
                             &board->pin(Port::C, 0), &board->pin(Port::C, 1),
                             &board->pin(Port::C, 2), &board->pin(Port::C, 3)};
        vcd = std::make_unique<VcdWriter>(options.vcd, signals);
    }
    ChangeRecorder ptc0(board->pin(Port::C, 0));

    HostTerminal& host = board->host();
    if (!port && !replay)
        host.wait(options.start_at);
    for (const HostStep& step : options.steps) {
        if (step.bytes.empty())
            host.wait(step.wait);
        else
            host.send(step.bytes, step.gap);
    }

    std::optional<LineBridge> bridge;
    if (port) {
        LineBridge::Recorder recorder;
        if (record)
            recorder = [&record](const LineEntry& entry) { record->add(entry); };
        bridge.emplace(host, *port, options.rate_from_terminal, recorder, machine.now());
    }
    std::optional<RealtimePacer> pacer;
    if (options.realtime)
        pacer.emplace(*options.realtime);
    // A run that only ends by itself may be ended by a signal (SIGINT...), with its report.
    std::optional<StopSignals> signals;
    if (port || pacer || until == kNever)
        signals.emplace();

    // Time stands still while a debugger holds the target: the pacer starts again from there.
    const SliceRunner run_slice = [&](Picos slice_end) {
        const std::uint64_t halts = gdb ? gdb->halts() : 0;
        const RunResult result = probe->run(slice_end);
        if (gdb && pacer && gdb->halts() != halts)
            pacer->start(machine.now(), RealtimePacer::Clock::now());
        return result;
    };
    SessionParts parts;
    parts.pacer = pacer ? &*pacer : nullptr;
    parts.port = port;
    parts.bridge = bridge ? &*bridge : nullptr;
    parts.replay = replay ? &*replay : nullptr;
    parts.exit_on_hangup = options.exit_on_hangup;
    parts.stop_on_signals = signals.has_value();
    parts.notice = tell;
    if (port)
        tell(opened.where);
    if (gdb) {
        tell(fmt::format("gdb: listening on {}{}", gdb->where(),
                         options.gdb_wait ? ", waiting at reset for the debugger" : ""));
    }
    report.end = run_session(*board, until, run_slice, parts);
    if (gdb)
        gdb->finish();
    if (record)
        record->finish(machine.now());
    if (port)
        report.client_dropped = port->dropped();
    report.pulse_count = probe->findings().pulse_count;
    report.baud_rate = probe->findings().baud_rate;

    Uart& uart2 = board->uart2();
    report.uart_divisor = uart2.sbr();
    if (uart2.baud_rate_hz() > 0)
        report.uart_baud = uart2.baud_rate_hz();
    report.received = host.received_bytes();
    for (const HostReceivedByte& byte : host.received())
        report.received_at.push_back(byte.received);
    report.framing_errors = host.framing_errors();
    for (unsigned k = 0; k < 3; ++k)
        report.lost_bytes += board->uart(k).lost_tx_bytes() + board->uart(k).rx_overruns();
    report.ptc0_toggles = ptc0.times;
    report.diagnostics = machine.diagnostics().all();

    if (vcd)
        vcd->finish(machine.now());
    if (trace.is_open()) {
        write_access_trace(trace, machine);
        trace.flush();
        if (!trace)
            throw std::runtime_error(
                fmt::format("cannot write access trace {}", options.trace_access));
    }
    return report;
}

}  // namespace vboard
