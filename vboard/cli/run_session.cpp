#include "cli/run_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "board/board.h"
#include "board/vcd_writer.h"
#include "cli/access_trace.h"
#include "cli/output_files.h"
#include "core/memory.h"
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

std::optional<std::uint32_t> symbol_or_none(const Machine& machine, std::string_view name) {
    try {
        return machine.symbol_address(name);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

std::ofstream open_trace(const OutputFile& file) {
    std::ofstream out(file.path());
    if (!out)
        throw std::runtime_error(
            fmt::format("cannot write access trace {}: {}", file.path(), std::strerror(errno)));
    return out;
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
        // O_NONBLOCK for the open only: a FIFO without a writer would keep it waiting.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error(fail("cannot open file"));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            throw std::runtime_error(fmt::format("--send-file {}: a folder", path));
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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

    std::optional<std::uint8_t> next() override {
        const int c = std::getc(file_);
        if (c == EOF) {
            if (std::ferror(file_))
                throw std::runtime_error(fail("read error"));
            return std::nullopt;
        }
        return static_cast<std::uint8_t>(c);
    }

  private:
    std::string fail(std::string_view what) const {
        return fmt::format("--send-file {}: {}: {}", path_, what, std::strerror(errno));
    }

    std::string path_;
    std::FILE* file_ = nullptr;
};

}  // namespace

RunReport run_board(const RunOptions& options) {
    std::vector<NamedPath> inputs{{"the image", options.firmware}};
    for (const RunOptions::FileSend& f : options.send_files)
        inputs.push_back({"a file sent with --send-file", f.path});
    check_outputs(inputs, {{"--vcd", options.vcd}, {"--trace-access", options.trace_access}});

    auto board = std::make_unique<Board>(options.rate);
    Machine& machine = board->machine();
    board->load(options.firmware);
    const auto negative_pulse = symbol_or_none(machine, "negative_pulse");
    if (negative_pulse && !Memory::in_ram(*negative_pulse, 2)) {
        throw ElfError(fmt::format("{}: negative_pulse at 0x{:08x} is not a variable in SRAM",
                                   options.firmware, *negative_pulse));
    }
    RunReport report;
    if (options.json) {
        machine.set_semihosting_sink(
            [&report](int, std::string_view bytes) { report.semihosting_output.append(bytes); });
    }

    std::vector<HostStep> steps = options.steps;
    for (const RunOptions::FileSend& f : options.send_files)
        steps.at(f.step).source = std::make_shared<FileBytes>(f.path);

    std::optional<OutputFile> trace_file;
    std::ofstream trace;
    if (!options.trace_access.empty()) {
        trace_file.emplace("access trace", options.trace_access);
        trace = open_trace(*trace_file);
    }
    machine.access_log().set_recording(!options.trace_access.empty());

    std::optional<OutputFile> vcd_file;
    std::unique_ptr<VcdWriter> vcd;
    if (!options.vcd.empty()) {
        vcd_file.emplace("VCD file", options.vcd);
        Signal* signals[] = {&board->host_to_board(), &board->board_to_host(),
                             &board->pin(Port::C, 0), &board->pin(Port::C, 1),
                             &board->pin(Port::C, 2), &board->pin(Port::C, 3)};
        vcd = std::make_unique<VcdWriter>(vcd_file->path(), signals);
    }
    ChangeRecorder ptc0(board->pin(Port::C, 0));

    HostTerminal& host = board->host();
    board->line_faults().hold(options.holds);
    board->line_faults().add_noise(options.noise, host.bit_time_ps());
    host.wait(options.start_at);
    for (HostStep& step : steps) {
        if (step.source)
            host.send(std::move(step.source), step.gap);
        else if (step.bytes.empty())
            host.wait(step.wait);
        else
            host.send(step.bytes, step.gap);
    }

    const auto uart_init = symbol_or_none(machine, "UART_Init");
    RunLimits limits{options.run_for, {}};
    if (uart_init)
        limits.stop_at.push_back(*uart_init);
    bool uart_init_called = false;
    for (;;) {
        report.end = board->run(limits);
        if (report.end.reason != StopReason::Address)
            break;
        uart_init_called = true;
        // main calls UART_Init(UART2, &UART_InitStruct): the rate is the record's first word.
        if (negative_pulse)
            report.pulse_count = machine.read16(*negative_pulse);
        try {
            report.baud_rate = machine.read32(machine.reg(1));
        } catch (const std::out_of_range&) {
            report.baud_rate.reset();
        }
    }
    if (!uart_init_called && negative_pulse)
        report.pulse_count = machine.read16(*negative_pulse);

    Uart& uart2 = board->uart2();
    report.uart_divisor = uart2.sbr();
    if (uart2.baud_rate_hz() > 0)
        report.uart_baud = uart2.baud_rate_hz();
    report.received = host.received_bytes();
    report.framing_errors = host.framing_errors();
    for (unsigned k = 0; k < 3; ++k)
        report.lost_bytes += board->uart(k).lost_tx_bytes() + board->uart(k).rx_overruns();
    report.uart_framing_errors = uart2.rx_framing_errors();
    report.uart_noise_errors = uart2.rx_noisy();
    report.holds = options.holds;
    report.noise = options.noise;
    report.noise_flips = board->line_faults().flips();
    report.ptc0_toggles = ptc0.times;
    report.diagnostics = machine.diagnostics().all();

    if (vcd)
        vcd->finish(machine.now());
    if (trace.is_open()) {
        write_access_trace(trace, machine);
        trace.close();
        if (!trace)
            throw std::runtime_error(
                fmt::format("cannot write access trace {}", options.trace_access));
    }
    // Both are complete: only now do they replace what was there.
    for (auto* file : {&vcd_file, &trace_file}) {
        if (*file)
            (*file)->commit();
    }
    return report;
}

}  // namespace vboard
