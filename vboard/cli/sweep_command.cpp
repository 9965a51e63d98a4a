#include "cli/sweep_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "cli/output_files.h"
#include "cli/quoted.h"
#include "cli/repeated_option.h"
#include "cli/standard_streams.h"
#include "cli/sweep_chart.h"
#include "cli/sweep_grid.h"
#include "cli/sweep_jobs.h"
#include "cli/sweep_progress.h"
#include "cli/sweep_runner.h"
#include "cli/sweep_table.h"
#include "serve/output_file.h"
#include "serve/stop_signals.h"

namespace vboard {

namespace {

namespace fs = std::filesystem;

// A log scale, and the standard rates (kStandardRates) among it.
constexpr const char* kDefaultRates =
    "1000:1000000:log:60,1200,2400,4800,9600,19200,38400,57600,115200,230400,460800,921600";
constexpr const char* kDefaultErrors = "-6:6:0.5";
constexpr const char* kDefaultChars = "0 P p U 0xF0 0x80";
constexpr const char* kDefaultText = "hello 0123456789";
constexpr std::size_t kDefaultMaxPoints = 20000;
// A bound on the grid's memory whatever --max-points says: a million boards run for hours.
constexpr std::size_t kMostPoints = 1'000'000;
// An interrupted sweep's exit status is this and the signal's number, as a shell tells a
// program that a signal ended (130 for SIGINT).
constexpr int kInterruptedBase = 128;

// Refuses an output that cannot be written before the sweep runs: a folder, a file without
// write permission, a folder that does not exist or cannot be written to.
void check_writable(const std::string& option, const std::string& path) {
    if (path.empty())
        throw SweepError(fmt::format("empty file name for {}", option));
    const fs::path p(path);
    std::error_code ec;
    if (fs::is_directory(p, ec))
        throw SweepError(
            fmt::format("cannot write {} for {}: it is a folder", quote_value(path), option));
    const bool exists = fs::exists(p, ec);
    const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    const char* target = exists ? path.c_str() : dir.c_str();
    if (access(target, W_OK) != 0) {
        throw SweepError(fmt::format("cannot write {} for {}: {}", quote_value(path), option,
                                     std::strerror(errno)));
    }
}

// Writes `text` whole into the temporary file of `target`, or throws SweepError.
void write_file(const OutputFile& file, const std::string& target, const std::string& text) {
    std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        throw SweepError(fmt::format("cannot write {}: {}", target, std::strerror(errno)));
}

// Writes the outputs asked for, each under a temporary name beside it, then the summary on
// stdout, and only then puts the outputs in place: a sweep that fails on the way leaves the
// files that were there.
void write_outputs(const SweepOptions& options, const std::vector<PointResult>& rows) {
    std::vector<std::unique_ptr<OutputFile>> files;
    const auto write = [&files](const char* what, const std::string& path, const auto& text) {
        if (path.empty())
            return;
        files.push_back(std::make_unique<OutputFile>(what, path));
        write_file(*files.back(), path, text());
    };
    write("CSV table", options.csv, [&] { return results_csv(rows); });
    write("JSON table", options.json, [&] { return results_json(rows); });
    write("SVG charts", options.svg, [&] {
        return envelope_svg(rows, fmt::format("Auto-baud envelope of {}",
                                              fs::path(options.firmware).filename().string()));
    });
    if (!write_stdout(sweep_summary(rows)))
        throw SweepError("cannot write standard output");
    for (const auto& file : files)
        file->commit();
}

}  // namespace

SweepCommandLine parse_sweep_command_line(std::span<const std::string> args) {
    CLI::App app{
        "run one whole board per point of a grid of host rates, clock errors and first "
        "characters, and tabulate which the firmware locks onto"};
    app.name("vboard sweep");
    SweepOptions options;
    std::vector<std::string> rates{kDefaultRates}, errors{kDefaultErrors}, chars{kDefaultChars};
    std::string text = kDefaultText;
    std::string receiver(to_string(HostReceiver::X16));
    std::size_t max_points = kDefaultMaxPoints;
    options.jobs = std::max(1u, std::thread::hardware_concurrency());
    app.add_option("FIRMWARE", options.firmware, "the ELF image")->required();
    repeated(app.add_option(
        "--baud", rates,
        fmt::format("host rates in bit/s: a list of numbers and ranges FROM:TO:STEP, "
                    "FROM:TO:log:COUNT (default {})",
                    kDefaultRates)));
    repeated(
        app.add_option("--baud-error", errors,
                       fmt::format("host clock errors in percent: numbers and ranges FROM:TO:STEP "
                                   "(default {})",
                                   kDefaultErrors)));
    repeated(app.add_option(
        "--first-char", chars,
        fmt::format("first characters, blank-separated: a character or a byte in hex "
                    "(default '{}')",
                    kDefaultChars)));
    app.add_option(
        "--text", text,
        fmt::format("the line sent once the board has greeted (default '{}')", kDefaultText));
    app.add_option("--host-receiver", receiver,
                   "how the host hears the board: x16, a serial adapter's 16x receiver (the "
                   "default), or ideal, one sample in the middle of each bit");
    app.add_option("--max-points", max_points,
                   fmt::format("the most points the grid may have (default {}, at most {})",
                               kDefaultMaxPoints, kMostPoints))
        ->check(CLI::Range(std::size_t{1}, kMostPoints));
    app.add_option("--jobs", options.jobs, "boards run at once (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u));
    app.add_option("--csv", options.csv, "write the table as CSV");
    app.add_option("--json", options.json, "write the table as JSON, one object per point");
    app.add_option("--svg", options.svg, "write the charts as SVG");
    CLI::Option* emit = app.add_option(
        "--emit-jobs", options.emit_jobs,
        "write one 'vboard run ... --json' command line per point instead of running them");
    CLI::Option* collect = app.add_option(
        "--collect", options.collect,
        "read the results of those commands from a folder (GNU parallel --results) instead of "
        "running them; give the same grid");
    emit->excludes(collect);

    // The values of these may start with '-' (-6:6:0.5, a text "-x", the character '-'): the
    // parser would take them for options, so each is joined to its option as --name=value
    // (but an empty one, which the parser would take for a missing value).
    std::vector<std::string> joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool dashed =
            args[i] == "--baud-error" || args[i] == "--text" || args[i] == "--first-char";
        if (dashed && i + 1 < args.size() && !args[i + 1].empty()) {
            joined.push_back(fmt::format("{}={}", args[i], args[i + 1]));
            ++i;
        } else {
            joined.push_back(args[i]);
        }
    }
    std::vector<std::string> reversed(joined.rbegin(), joined.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return {std::nullopt, 0, app.help()};
    } catch (const CLI::ParseError& e) {
        // The parser's messages repeat what it was given.
        return {std::nullopt, kUsageError, one_line(e.what(), kParserMessageChars)};
    }
    try {
        SweepGrid grid;
        grid.rates = parse_rates(rates, max_points);
        grid.errors_percent = parse_percents(errors, max_points);
        grid.first_chars = parse_first_chars(chars);
        grid.text = text;
        const auto heard = host_receiver_named(receiver);
        if (!heard)
            throw SweepError(fmt::format("bad receiver {} for --host-receiver (x16 or ideal)",
                                         quote_value(receiver)));
        grid.receiver = *heard;
        options.points = grid_points(grid, max_points);
        if (text.empty())
            throw SweepError("--text: an empty line (each point sends it and looks for its echo)");
        if (app.count("--collect") != 0 && options.collect.empty())
            throw SweepError("empty folder name for --collect");
        // A job file has one command a line.
        if (app.count("--emit-jobs") != 0 && options.firmware.find('\n') != std::string::npos)
            throw SweepError(
                fmt::format("the firmware's name {} holds a line feed: it cannot be "
                            "in a job file of one command a line",
                            quote_value(options.firmware)));
        for (const auto& [option, path] :
             {std::pair{"--csv", &options.csv}, std::pair{"--json", &options.json},
              std::pair{"--svg", &options.svg}, std::pair{"--emit-jobs", &options.emit_jobs}}) {
            if (app.count(option) == 0)
                continue;
            check_writable(option, *path);
            if (same_file(*path, options.firmware))
                throw SweepError(
                    fmt::format("{} would overwrite the firmware {}", option, quote_value(*path)));
        }
        const std::vector<const std::string*> outputs{&options.csv, &options.json, &options.svg,
                                                      &options.emit_jobs};
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            for (std::size_t j = i + 1; j < outputs.size(); ++j) {
                if (!outputs[i]->empty() && !outputs[j]->empty() &&
                    same_file(*outputs[i], *outputs[j]))
                    throw SweepError(
                        fmt::format("two outputs name the same file {}", quote_value(*outputs[i])));
            }
        }
    } catch (const SweepError& e) {
        return {std::nullopt, kUsageError, one_line(e.what())};
    }
    return {std::move(options), 0, {}};
}

int sweep(const SweepOptions& options) {
    try {
        if (!options.emit_jobs.empty()) {
            std::error_code ec;
            const fs::path self = fs::read_symlink("/proc/self/exe", ec);
            OutputFile jobs("job file", options.emit_jobs);
            write_file(jobs, options.emit_jobs,
                       job_lines(options.points, ec ? "vboard" : self.string(),
                                 fs::absolute(options.firmware).string()));
            jobs.commit();
            write_stderr(fmt::format("vboard sweep: {} jobs written to {}\n", options.points.size(),
                                     options.emit_jobs));
            return 0;
        }
        if (!options.collect.empty()) {
            write_outputs(options, collect_results(options.points, options.collect));
            return 0;
        }
        check_firmware(options.firmware);
        // SIGINT, SIGTERM and SIGHUP stop the sweep (run_sweep), and nothing is written; one
        // that comes while the outputs are written is only noted.
        const StopSignals signals;
        SweepProgress progress(stderr, options.points.size());
        std::size_t finished = 0;
        const std::vector<PointResult> rows =
            run_sweep(options.points, options.firmware, options.jobs,
                      [&progress, &finished](std::size_t done) {
                          progress.update(done);
                          finished = done;
                      });
        if (const int signal = StopSignals::received(); signal != 0) {
            progress.stop();
            write_stderr(
                fmt::format("vboard: sweep interrupted by SIG{} after {} of {} points; "
                            "nothing written\n",
                            sigabbrev_np(signal), finished, options.points.size()));
            return kInterruptedBase + signal;
        }
        write_outputs(options, rows);
    } catch (const std::runtime_error& e) {
        write_stderr(fmt::format("vboard: {}\n", one_line(e.what())));
        return kUsageError;
    }
    return 0;
}

}  // namespace vboard
