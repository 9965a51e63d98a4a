#include "cli/sweep_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "cli/duration.h"
#include "cli/quoted.h"
#include "cli/sweep_grid.h"

namespace vboard {

namespace {

namespace fs = std::filesystem;

bool printable(const std::vector<std::uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::uint8_t b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

std::string shell_quoted(const std::string& arg) {
    const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_./:=+-@%,").find(c) != std::string_view::npos;
    });
    if (plain)
        return arg;
    std::string out = "'";
    for (char c : arg)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
    return out;
}

// What a job's folder may hold: a run summary is tens of kilobytes, a job number a line.
constexpr std::size_t kMaxSummaryBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxSeqBytes = 64;
// Of stderr only the start of the first line is kept.
constexpr std::size_t kStderrBytes = 4096;
constexpr std::size_t kReasonChars = 200;
// parallel --results puts a job's files two folders down (out/1/COMMAND/seq); the search looks
// a few more down, no further.
constexpr int kMaxDepth = 8;

const char* kind_of(mode_t mode) {
    return S_ISDIR(mode)    ? "a folder"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISSOCK(mode) ? "a socket"
                            : "not a regular file";
}

// A file of a job's results: a regular file, not through a link, read up to `limit` bytes
// (`truncate`: the rest is left unread, else more is an error). std::nullopt when it does not
// exist.
std::optional<std::string> read_result(const fs::path& path, std::size_t limit, bool truncate) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0 && errno == ELOOP)
        throw SweepError(fmt::format("{}: a symbolic link, not a job's result", path.string()));
    if (fd < 0)
        throw SweepError(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw SweepError(
            fmt::format("{}: {}, not a job's result", path.string(), kind_of(st.st_mode)));
    }
    std::string text;
    char buffer[64 * 1024];
    while (text.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit + 1 - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw SweepError(
                fmt::format("cannot read {}: {}", path.string(), std::strerror(error)));
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (text.size() > limit) {
        if (!truncate)
            throw SweepError(
                fmt::format("{}: more than {} bytes, not a job's result", path.string(), limit));
        text.resize(limit);
    }
    return text;
}

std::optional<std::size_t> job_number(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

std::string point_name(const SweepPoint& p) {
    return fmt::format("point {} ({} Bd, host clock {:+} %, first character {})", p.number,
                       p.rate.baud, p.rate.error_percent, char_name(p.first_char));
}

}  // namespace

std::vector<std::string> point_arguments(const SweepPoint& point, const std::string& firmware) {
    const RunOptions run = point_run(point, firmware);
    std::vector<std::string> args{"run",
                                  run.firmware,
                                  "--baud",
                                  fmt::format("{}", run.rate.baud),
                                  "--baud-error",
                                  fmt::format("{}", run.rate.error_percent),
                                  "--host-receiver",
                                  std::string(to_string(run.host_receiver)),
                                  "--start-at",
                                  format_duration(run.start_at)};
    for (const HostStep& step : run.steps) {
        if (step.bytes.empty()) {
            args.insert(args.end(), {"--wait", format_duration(step.wait)});
        } else if (printable(step.bytes)) {
            args.insert(args.end(), {"--send", std::string(step.bytes.begin(), step.bytes.end())});
        } else {
            args.insert(args.end(), {"--send-hex", hex(step.bytes)});
        }
    }
    args.insert(args.end(), {"--run-for", format_duration(run.run_for), "--json", "--json-bytes"});
    return args;
}

std::string job_lines(const std::vector<SweepPoint>& points, const std::string& program,
                      const std::string& firmware) {
    std::string out;
    for (const SweepPoint& p : points) {
        out += shell_quoted(program);
        for (const std::string& arg : point_arguments(p, firmware)) {
            out += ' ';
            out += shell_quoted(arg);
        }
        out += "\n";
    }
    return out;
}

std::vector<PointResult> collect_results(const std::vector<SweepPoint>& points,
                                         const std::string& dir) {
    std::vector<std::optional<PointResult>> found(points.size());
    try {
        if (!fs::is_directory(dir))
            throw SweepError(fmt::format("{} is not a folder of results", dir));
        for (auto it = fs::recursive_directory_iterator(dir);
             it != fs::recursive_directory_iterator(); ++it) {
            if (it.depth() >= kMaxDepth)
                it.disable_recursion_pending();
            const fs::directory_entry& entry = *it;
            if (entry.path().filename() != "seq" ||
                entry.symlink_status().type() == fs::file_type::directory)
                continue;
            const fs::path job = entry.path().parent_path();
            const auto n = job_number(read_result(entry.path(), kMaxSeqBytes, false).value_or(""));
            if (!n || *n < 1 || *n > points.size()) {
                throw SweepError(fmt::format("{}: not the number of a point of this grid (1 to {})",
                                             entry.path().string(), points.size()));
            }
            if (found[*n - 1])
                throw SweepError(fmt::format("{}: a second result for point {}", job.string(), *n));
            const SweepPoint& point = points[*n - 1];
            const auto out = read_result(job / "stdout", kMaxSummaryBytes, false);
            if (!out)
                throw SweepError(fmt::format("{}: no stdout", job.string()));
            if (out->find_first_not_of(" \n") == std::string::npos) {
                std::string err = read_result(job / "stderr", kStderrBytes, true).value_or("");
                err = err.substr(0, err.find('\n'));
                if (err.starts_with("vboard: "))
                    err.erase(0, 8);
                found[*n - 1] =
                    failed_point(point, err.empty() ? "no output" : one_line(err, kReasonChars));
                continue;
            }
            try {
                found[*n - 1] = point_result(point, *out);
            } catch (const SweepError& e) {
                throw SweepError(fmt::format("{}: {}", (job / "stdout").string(), e.what()));
            }
        }
    } catch (const fs::filesystem_error& e) {
        throw SweepError(fmt::format("cannot read {}: {}", dir, e.code().message()));
    }
    std::vector<PointResult> rows;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!found[i])
            throw SweepError(fmt::format("{}: no result for {}", dir, point_name(points[i])));
        rows.push_back(std::move(*found[i]));
    }
    return rows;
}

}  // namespace vboard
