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

}  // namespace

RunReport run_board(const RunOptions& options) {
    auto board = std::make_unique<Board>(options.rate);
    Machine& machine = board->machine();
    board->load(options.firmware);
    std::optional<AutobaudProbe> probe;
    try {
        probe.emplace(*board);
    } catch (const ImageError& e) {
        throw ImageError(fmt::format("{}: {}", options.firmware, e.what()));
    }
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
    host.wait(options.start_at);
    for (const HostStep& step : options.steps) {
        if (step.bytes.empty())
            host.wait(step.wait);
        else
            host.send(step.bytes, step.gap);
    }

    report.end = probe->run(options.run_for);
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
