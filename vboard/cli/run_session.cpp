#include "cli/run_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "board/board.h"
#include "board/vcd_writer.h"
#include "cli/access_trace.h"
#include "cli/autobaud_probe.h"
#include "cli/duration.h"
#include "cli/event_lines.h"
#include "cli/output_files.h"
#include "cli/run_report.h"
#include "cli/standard_streams.h"
#include "cli/stdout_stream.h"
#include "cli/sweep_chart.h"
#include "elf/elf_image.h"
#include "profile/run_recording.h"
#include "serve/gdb_server.h"
#include "serve/input_file.h"
#include "serve/line_bridge.h"
#include "serve/output_file.h"
#include "serve/pty_port.h"
#include "serve/realtime_pacer.h"
#include "serve/reset_signal.h"
#include "serve/session_loop.h"
#include "serve/session_record.h"
#include "serve/stdio_port.h"
#include "serve/stop_signals.h"
#include "serve/tcp_port.h"
#include "web/web_board.h"

namespace vboard {

namespace {

// How much simulated time a run with --trace-access runs before the records logged meanwhile
// are written out: a few MB of them with a steady echo (68,000 records a second); the
// heartbeat's periods are still jumped over within it.
constexpr Picos kTraceSlice = kPicosPerSecond;

// What the report keeps of the events as they come: PTC0's changes counted, with
// RunOptions::json_bytes each byte received and each change of PTC0 with its time, up to
// kJsonItems of each; and, when asked, each diagnostic as a line on stderr.
class RunRecord final : public EventSink {
  public:
    RunRecord(RunReport& report, bool items, bool diagnostics_to_stderr)
        : report_(report), items_(items), diagnostics_to_stderr_(diagnostics_to_stderr) {}

    void on_event(const BoardEvent& event) override {
        if (const auto* rx = std::get_if<RxEvent>(&event.kind)) {
            if (items_ && report_.received.size() < kJsonItems) {
                report_.received.push_back(static_cast<char>(rx->byte));
                report_.received_at.push_back(event.t);
            }
        } else if (const auto* pin = std::get_if<PinEvent>(&event.kind)) {
            if (pin->pin != "PTC0")
                return;
            report_.ptc0_toggle_count += 1;
            if (items_ && report_.ptc0_toggles.size() < kJsonItems)
                report_.ptc0_toggles.push_back(event.t);
        } else if (const auto* d = std::get_if<DiagnosticEvent>(&event.kind)) {
            if (diagnostics_to_stderr_)
                write_stderr(diagnostic_line({event.t, d->text, d->level}));
        }
    }

  private:
    RunReport& report_;
    bool items_;
    bool diagnostics_to_stderr_;
};

std::ofstream open_output(const OutputFile& file, std::string_view what) {
    std::ofstream out(file.path());
    if (!out)
        throw std::runtime_error(
            fmt::format("cannot write {} {}: {}", what, file.path(), std::strerror(errno)));
    return out;
}

// Writes `file` whole with `write`, or throws naming it.
template <class Write>
void write_output(const OutputFile& file, std::string_view what, const std::string& target,
                  Write write) {
    std::ofstream out = open_output(file, what);
    write(out);
    out.close();
    if (!out)
        throw std::runtime_error(fmt::format("cannot write {} {}", what, target));
}

// A file's bytes (standard input for "-") as the host sends them, read in blocks. Anything
// that reads like a file will do (a FIFO, a device); a folder will not.
class FileBytes final : public HostByteSource {
  public:
    explicit FileBytes(const std::string& path) : path_(path) {
        if (path == "-") {
            file_ = stdin;
            return;
        }
        const int fd = open_input(path);
        if (fd < 0 && errno == EISDIR)
            throw std::runtime_error(fmt::format("--send-file {}: a folder", path));
        if (fd < 0)
            throw std::runtime_error(fail("cannot open file"));
        file_ = ::fdopen(fd, "rb");
        if (!file_) {
            ::close(fd);
            throw std::runtime_error(fail("cannot open file"));
        }
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() override {
        if (file_ != stdin)
            std::fclose(file_);
    }

    // A wait for a pipe's next byte that a signal ends is taken up again (SIGUSR1), unless the
    // signal ends the run (StopSignals): then the send ends there.
    std::optional<std::uint8_t> next() override {
        for (;;) {
            const int c = std::getc(file_);
            if (c != EOF)
                return static_cast<std::uint8_t>(c);
            if (!std::ferror(file_))
                return std::nullopt;
            if (errno != EINTR)
                throw std::runtime_error(fail("read error"));
            std::clearerr(file_);
            if (StopSignals::received() != 0)
                return std::nullopt;
        }
    }

  private:
    std::string fail(std::string_view what) const {
        return fmt::format("--send-file {}: {}: {}", path_, what, std::strerror(errno));
    }

    std::string path_;
    std::FILE* file_ = nullptr;
};

struct OpenedPort {
    std::unique_ptr<TerminalPort> port;  // none without --pty, --tcp or a terminal's --stdio
    std::string where;                   // the line for the user that says where it is
};

OpenedPort open_port(const RunOptions& options, const PortNotice& notice) {
    if (options.stdio && !options.end_with_steps) {
        auto stdio = std::make_unique<StdioPort>(!options.no_crlf, options.rate.baud, notice);
        return {std::move(stdio),
                fmt::format("serial line on this terminal at {} bit/s", options.rate.baud)};
    }
    if (options.pty) {
        auto pty = std::make_unique<PtyPort>(options.pty_link, notice);
        std::string where = fmt::format("serial line on {}", pty->slave_name());
        if (!options.pty_link.empty())
            where += fmt::format(" (linked from {})", options.pty_link);
        return {std::move(pty), where};
    }
    if (options.tcp) {
        std::optional<TcpPort::Rfc2217> rfc2217;
        if (options.rfc2217)
            rfc2217 = TcpPort::Rfc2217{options.rate.baud, !options.rate_from_terminal};
        auto tcp = std::make_unique<TcpPort>(*options.tcp, notice, rfc2217);
        std::string where = fmt::format("serial line on tcp {}{}", tcp->where(),
                                        options.rfc2217 ? " (RFC 2217)" : "");
        return {std::move(tcp), where};
    }
    return {};
}

// The status line of a client's request: simulated time, what the firmware detected, UART2's
// rate, the host's, PTC0.
std::string status_line(Board& board, const AutobaudProbe& probe) {
    const AutobaudFindings& found = probe.findings();
    const double uart = board.uart2().baud_rate_hz();
    return fmt::format(
        "at {:.6f}s: detected {}; UART2 {}; host {:.6g} bit/s; PTC0 {}",
        static_cast<double>(board.machine().now()) / kPicosPerSecond,
        found.baud_rate
            ? fmt::format("{} bit/s (count {})", *found.baud_rate, found.pulse_count.value_or(0))
            : std::string("nothing yet"),
        uart > 0 ? fmt::format("{:.6g} bit/s", uart) : std::string("stopped"),
        board.host().rate().actual_baud(), board.pin(Port::C, 0).level() ? "high" : "low");
}

}  // namespace

RunReport run_board(const RunOptions& options, const PortNotice& notice,
                    const ReportWriter& write_report) {
    // On a raw terminal (--stdio) a line needs its carriage return.
    const PortNotice tell = options.stdio && !options.end_with_steps ? StdioPort::tell
                            : notice                                 ? notice
                                                                     : [](const std::string&) {};
    std::vector<NamedPath> inputs{{"the image", options.firmware},
                                  {"the record replayed", options.replay}};
    for (const RunOptions::FileSend& f : options.send_files)
        inputs.push_back({"a file sent with --send-file", f.path});
    std::vector<NamedPath> outputs{
        {"--vcd", options.vcd},
        {"--trace-access", options.trace_access},
        {"--record", options.record},
        {"--events", options.events == "-" ? std::string() : options.events},
        {"--coverage", options.coverage}};
    for (const std::string& path : options.profiles)
        outputs.push_back({"--profile", path});
    check_outputs(inputs, outputs);
    // A record is checked whole before anything runs or is written.
    std::optional<RecordReader> replay;
    Picos until = options.run_for;
    if (!options.replay.empty()) {
        replay.emplace(options.replay);
        until = replay->check();
    }

    auto board = std::make_unique<Board>(options.rate);
    Machine& machine = board->machine();
    machine.set_stop_flag(&StopSignals::flag());
    // The events from the reset at the start on.
    std::optional<OutputFile> events_file;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> events_out(nullptr, std::fclose);
    std::optional<EventLines> events;
    if (!options.events.empty()) {
        std::FILE* out = stdout;
        if (options.events != "-") {
            events_file.emplace("event stream", options.events);
            events_out.reset(std::fopen(events_file->path().c_str(), "wb"));
            if (!events_out)
                throw std::runtime_error(fmt::format("cannot write event stream {}: {}",
                                                     options.events, std::strerror(errno)));
            out = events_out.get();
        }
        events.emplace(out, HelloEvent{options.firmware, options.rate});
        board->events().subscribe(*events);
    }
    board->load(options.firmware);
    std::optional<AutobaudProbe> probe;
    try {
        probe.emplace(*board);
    } catch (const ImageError& e) {
        throw ImageError(fmt::format("{}: {}", options.firmware, e.what()));
    }
    // Coverage and the profile record from reset on; the image's DWARF is read before any
    // output file is touched.
    std::optional<RunRecording> recording;
    if (!options.coverage.empty() || !options.profiles.empty())
        recording.emplace(machine, options.firmware);
    // The port first: when it cannot be opened, no output file has been touched.
    const OpenedPort opened = open_port(options, tell);
    if (opened.port == nullptr && options.steps.empty() && !replay && !options.gdb &&
        isatty(STDERR_FILENO) == 1) {
        tell(
            "the firmware waits for a first character to measure the host's rate: type it "
            "with --stdio, or give it with --send 0");
    }
    TerminalPort* const port = opened.port.get();
    std::unique_ptr<GdbServer> gdb;
    if (options.gdb) {
        gdb = std::make_unique<GdbServer>(*board, *options.gdb, options.gdb_wait, options.history,
                                          tell);
        // The run's state while a debugger holds the target, as an event.
        gdb->on_halt_change([&board, &options](bool halted) {
            board->events().publish(
                {board->machine().now(),
                 RunEvent{halted ? RunState::Halted : RunState::Running, options.realtime}});
        });
        if (options.go_to)
            gdb->wait_at(*options.go_to);
    }
    // How the board runs: through the debugger's stub when there is one.
    const CodeWatches::Runner runner = [&](const RunLimits& limits) {
        return gdb ? gdb->run(limits) : board->run(limits);
    };
    // Inputs from outside (the page's, a client's requests) go into the debugger's history.
    BoardHistory* const history = gdb ? &gdb->history() : nullptr;
    std::unique_ptr<WebBoard> web;
    BoardInput to_board;
    if (history) {
        to_board = [history](std::string what, std::function<void(Board&)> apply) {
            history->input(std::move(what), std::move(apply));
        };
    }
    if (options.web) {
        web = std::make_unique<WebBoard>(*board, *options.web, options.firmware,
                                         options.realtime.value_or(1.0), to_board, tell);
    }
    std::optional<RecordWriter> record;
    if (!options.record.empty())
        record.emplace(options.record);

    RunReport report;
    // stdout carries the bytes as they come, unless the summary or the events take it, or a
    // session on this terminal shows them.
    std::optional<StdoutStream> out;
    if (options.json) {
        machine.set_semihosting_sink(
            [&report](int, std::string_view bytes) { report.semihosting_output.append(bytes); });
    } else if (options.events != "-" && !(options.stdio && port)) {
        out.emplace(options.realtime.has_value());
        board->events().subscribe(*out);
        machine.set_semihosting_sink([&out](int handle, std::string_view bytes) {
            if (handle == 2)
                write_stderr(bytes);
            else
                out->write(bytes);
        });
    }
    report.json_bytes = options.json_bytes;
    RunRecord run_record(report, options.json_bytes, !options.json);
    board->events().subscribe(run_record);
    // The record of the bytes received grows with the run: the events tell them instead.
    board->host().keep_received(false);

    std::vector<HostStep> steps = options.steps;
    for (const RunOptions::FileSend& f : options.send_files)
        steps.at(f.step).source = std::make_shared<FileBytes>(f.path);

    std::optional<OutputFile> trace_file;
    std::ofstream trace;
    if (!options.trace_access.empty()) {
        trace_file.emplace("access trace", options.trace_access);
        trace = open_output(*trace_file, "access trace");
    }
    std::optional<OutputFile> coverage_file;
    if (!options.coverage.empty())
        coverage_file.emplace("coverage tracefile", options.coverage);
    std::vector<std::unique_ptr<OutputFile>> profile_files;
    for (const std::string& path : options.profiles)
        profile_files.push_back(std::make_unique<OutputFile>("profile", path));
    machine.access_log().set_recording(!options.trace_access.empty());

    std::optional<OutputFile> vcd_file;
    std::unique_ptr<VcdWriter> vcd;
    if (!options.vcd.empty()) {
        vcd_file.emplace("VCD file", options.vcd);
        vcd = std::make_unique<VcdWriter>(vcd_file->path(), board->waveform_signals());
    }

    HostTerminal& host = board->host();
    host.set_receiver(options.host_receiver);
    board->line_faults().hold(options.holds);
    board->line_faults().add_noise(options.noise, host.bit_time_ps());
    if (!port && !replay)
        host.wait(options.start_at);
    for (HostStep& step : steps) {
        if (step.source)
            host.send(std::move(step.source), step.gap);
        else if (step.bytes.empty())
            host.wait(step.wait);
        else
            host.send(step.bytes, step.gap);
    }

    if (options.end_with_steps) {
        host.on_idle([&machine](Picos) {
            machine.request_stop("standard input sent, and --run-for after it");
        });
    }

    // What the host is given from outside is an input of the debugger's history too.
    const LineBridge::Recorder to_history = [history](const LineEntry& entry) {
        if (history)
            history->note(
                fmt::format("host terminal: {} bytes at {} Bd", entry.bytes.size(), entry.baud),
                [entry](Board& b) { apply(b.host(), entry); });
    };
    std::optional<LineBridge> bridge;
    if (port) {
        const LineBridge::Recorder recorder = [&record, &to_history](const LineEntry& entry) {
            if (record)
                record->add(entry);
            to_history(entry);
        };
        bridge.emplace(host, board->events(), *port, options.rate_from_terminal, recorder,
                       machine.now());
        if (history)
            bridge->hold_while([history] { return history->in_past(); });
    }
    // The page keeps its own pacer, whose factor it changes.
    std::optional<RealtimePacer> pacer;
    if (options.realtime && !web)
        pacer.emplace(*options.realtime);
    // A run that goes on until it is stopped, or is paced, resets the board at SIGUSR1.
    std::optional<ResetSignal> resets;
    if (port || pacer || web || until == kNever)
        resets.emplace();

    // An unpaced board with a GDB stub (--realtime=max) runs as fast as it can while a debugger
    // is attached; with none, nobody would see it run, and it keeps to the wall clock.
    std::optional<RealtimePacer> unattended;
    if (gdb && !pacer && !web && until == kNever)
        unattended.emplace(1.0);
    bool was_attended = true;

    // Time stands still while a debugger holds the target: the pacer starts again from there.
    const SliceRunner run_slice = [&](Picos slice_end) {
        if (unattended) {
            const auto wall = RealtimePacer::Clock::now();
            if (!gdb->attached()) {
                if (was_attended)
                    unattended->start(machine.now(), wall);
                std::this_thread::sleep_for(unattended->ahead(machine.now(), wall));
                slice_end = std::min(slice_end,
                                     unattended->limit(machine.now(), RealtimePacer::Clock::now()));
                unattended->check(machine.now(), RealtimePacer::Clock::now());
            }
            was_attended = gdb->attached();
        }
        const std::uint64_t halts = gdb ? gdb->halts() : 0;
        // The access trace is written as the run goes: the log is drained every kTraceSlice.
        const Picos run_to = trace.is_open()
                                 ? std::min(slice_end, deadline_after(machine.now(), kTraceSlice))
                                 : slice_end;
        const RunResult result = probe->run(run_to, runner);
        if (trace.is_open()) {
            machine.access_log().drain(
                [&](const AccessRecord& r) { trace << format_trace_line(r, machine) << '\n'; });
        }
        if (out)
            out->slice_ended();
        RealtimePacer* const paced = web ? web->pacer() : pacer ? &*pacer : nullptr;
        if (gdb && paced && gdb->halts() != halts)
            paced->start(machine.now(), RealtimePacer::Clock::now());
        return result;
    };
    SessionParts parts;
    parts.pacer = pacer ? &*pacer : nullptr;
    parts.port = port;
    parts.bridge = bridge ? &*bridge : nullptr;
    parts.replay = replay ? &*replay : nullptr;
    parts.control = web.get();
    parts.replayed = to_history;
    parts.input = to_board;
    if (history)
        parts.in_past = [history] { return history->in_past(); };
    parts.exit_on_hangup = options.exit_on_hangup;
    parts.stop_on_signals = true;
    parts.reset_on_signal = resets.has_value();
    parts.notice = tell;
    parts.status = [&] { return status_line(*board, *probe); };
    if (port)
        tell(opened.where);
    if (web)
        tell(fmt::format("web: the board's page is at {}", web->url()));
    if (gdb) {
        tell(fmt::format("gdb: listening on {}{}", gdb->where(),
                         options.gdb_wait ? ", waiting at reset for the debugger"
                         : options.go_to  ? fmt::format(", waiting at {} for the debugger",
                                                        format_duration(*options.go_to))
                                          : ""));
    }
    board->events().publish({machine.now(), RunEvent{RunState::Running, options.realtime}});
    report.end = run_session(*board, until, run_slice, parts);
    if (gdb)
        gdb->finish();
    board->events().publish({machine.now(), RunEvent{RunState::Ended, options.realtime}});
    if (port)
        report.client_dropped = port->dropped();
    report.pulse_count = probe->findings().pulse_count;
    report.baud_rate = probe->findings().baud_rate;

    Uart& uart2 = board->uart2();
    report.uart_divisor = uart2.sbr();
    if (uart2.baud_rate_hz() > 0)
        report.uart_baud = uart2.baud_rate_hz();
    report.received_count = host.received_count();
    report.host_receiver = host.receiver();
    report.framing_errors = host.framing_errors();
    for (unsigned k = 0; k < 3; ++k)
        report.lost_bytes += board->uart(k).lost_tx_bytes() + board->uart(k).rx_overruns();
    report.uart_framing_errors = uart2.rx_framing_errors();
    report.uart_noise_errors = uart2.rx_noisy();
    report.holds = options.holds;
    report.noise = options.noise;
    report.noise_flips = board->line_faults().flips();
    report.diagnostics = machine.diagnostics().all();
    for (Severity level : {Severity::Note, Severity::Warning, Severity::Error})
        report.diagnostic_counts[static_cast<std::size_t>(level)] =
            machine.diagnostics().count(level);

    if (vcd)
        vcd->finish(machine.now());
    if (trace.is_open()) {
        write_access_trace(trace, machine);
        trace.close();
        if (!trace)
            throw std::runtime_error(
                fmt::format("cannot write access trace {}", options.trace_access));
    }
    const std::string image_name = std::filesystem::path(options.firmware).stem().string();
    if (coverage_file) {
        write_output(*coverage_file, "coverage tracefile", options.coverage,
                     [&](std::ostream& out) { recording->write_coverage(out, image_name); });
    }
    for (std::size_t i = 0; i < profile_files.size(); ++i) {
        const std::string& path = options.profiles[i];
        write_output(*profile_files[i], "profile", path, [&](std::ostream& out) {
            recording->write_profile(out, profile_format_of(path), image_name);
        });
    }
    if (events) {
        board->events().unsubscribe(*events);
        if (!events->flush() || (events_out && std::fclose(events_out.release()) != 0))
            throw std::runtime_error(fmt::format("cannot write event stream {}", options.events));
    }
    board->events().unsubscribe(run_record);
    // All are complete, and the report is out: only now do they replace what was there.
    if (out && !out->finish())
        throw std::runtime_error("cannot write standard output");
    if (write_report && !write_report(report))
        throw std::runtime_error("cannot write standard output");
    if (record)
        record->finish(machine.now());
    for (auto* file : {&vcd_file, &trace_file, &events_file, &coverage_file}) {
        if (*file)
            (*file)->commit();
    }
    for (const auto& file : profile_files)
        file->commit();
    return report;
}

}  // namespace vboard
