#include "serve/session_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "serve/input_file.h"
#include "serve/stop_signals.h"

namespace vboard {

namespace {

constexpr std::string_view kHeader = "vboard-record";
// A line longer than this is not one the writer makes (a send of 4096 bytes takes 8 KiB).
constexpr std::size_t kMaxLine = 64 * 1024;

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= line.size()) {
        const std::size_t space = std::min(line.find(' ', i), line.size());
        out.push_back(line.substr(i, space - i));
        i = space + 1;
    }
    return out;
}

// The whole text as a number into `value`; false for anything else.
template <class T>
bool read_number(std::string_view text, T& value, int base = 10) {
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value, base);
    return !text.empty() && error == std::errc() && ptr == end;
}

std::optional<double> rate(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || ptr != end)
        return std::nullopt;
    try {
        host_bit_time_ps({value, 0});
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<std::uint8_t>> hex(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t byte = 0;
        if (!read_number(text.substr(i, 2), byte, 16))
            return std::nullopt;
        bytes.push_back(byte);
    }
    return bytes;
}

}  // namespace

void apply(HostTerminal& host, const LineEntry& entry) {
    if (entry.baud != host.rate().actual_baud())
        host.set_rate({entry.baud, 0});
    host.send(entry.bytes);
}

// ---- Writing ----

RecordWriter::RecordWriter(std::string path)
    : path_(std::move(path)), output_("record file", path_) {
    file_ = std::fopen(output_.path().c_str(), "w");
    if (file_ == nullptr)
        throw std::runtime_error(
            fmt::format("cannot write record file {}: {}", path_, std::strerror(errno)));
    fmt::print(file_, "{} {}\n", kHeader, kRecordVersion);
}

RecordWriter::~RecordWriter() {
    if (file_ != nullptr)
        std::fclose(file_);
}

void RecordWriter::add(const LineEntry& entry) {
    if (entry.bytes.empty()) {
        fmt::print(file_, "rate {} {}\n", entry.at, entry.baud);
    } else {
        fmt::print(file_, "send {} {} {:02x}\n", entry.at, entry.baud, fmt::join(entry.bytes, ""));
    }
    check();
}

void RecordWriter::check() {
    if (std::ferror(file_))
        throw std::runtime_error(fmt::format("cannot write record file {}", path_));
}

void RecordWriter::finish(Picos end) {
    fmt::print(file_, "end {}\n", end);
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed)
        throw std::runtime_error(
            fmt::format("cannot write record file {}: {}", path_, std::strerror(errno)));
    output_.commit();
}

// ---- Reading ----

RecordReader::RecordReader(const std::string& path) : path_(path) {
    const int fd = open_input(path);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const std::string reason = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        throw RecordError(fmt::format("cannot read record file {}: {}", path_, reason));
    }
    if (S_ISREG(st.st_mode)) {
        file_.reset(::fdopen(fd, "r"));
        if (!file_)
            ::close(fd);
    } else {
        // A pipe cannot be read again: what it gives is kept.
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR && StopSignals::received() == 0)
                continue;
            if (n <= 0) {
                const std::string reason = n < 0 ? std::strerror(errno) : "";
                ::close(fd);
                if (n < 0)
                    throw RecordError(fmt::format("cannot read record file {}: {}", path_, reason));
                break;
            }
            if (piped_.size() + static_cast<std::size_t>(n) > kMaxPipedRecord) {
                ::close(fd);
                throw RecordError(fmt::format(
                    "record file {}: more than {} MiB from a pipe (a file is read in place)", path_,
                    kMaxPipedRecord >> 20));
            }
            piped_.append(buffer, static_cast<std::size_t>(n));
        }
        if (piped_.empty())  // which fmemopen does not take
            throw RecordError(fmt::format("record file {} is empty: not a vboard record", path_));
        file_.reset(::fmemopen(piped_.data(), piped_.size(), "r"));
    }
    if (!file_)
        throw RecordError(
            fmt::format("cannot read record file {}: {}", path_, std::strerror(errno)));
    const std::optional<std::string> header = read_line();
    if (!header)
        throw RecordError(fmt::format("record file {} is empty: not a vboard record", path_));
    const std::string_view h = header ? std::string_view(*header) : std::string_view();
    if (!h.starts_with(kHeader) || h.size() <= kHeader.size() || h[kHeader.size()] != ' ')
        fail(fmt::format("not a vboard record (the first line is not '{} {}')", kHeader,
                         kRecordVersion));
    const std::string_view version = h.substr(kHeader.size() + 1);
    int number = 0;
    if (!read_number(version, number) || number != kRecordVersion)
        fail(fmt::format("a record of version '{:.32}'; this vboard reads version {}", version,
                         kRecordVersion));
    start_ = std::ftell(file_.get());
}

std::optional<std::string> RecordReader::read_line() {
    int c = std::getc(file_.get());
    if (c == EOF && !std::ferror(file_.get()))
        return std::nullopt;
    ++line_;
    std::string text;
    for (; c != EOF && c != '\n'; c = std::getc(file_.get())) {
        if (text.size() == kMaxLine)
            fail("line too long");
        text.push_back(static_cast<char>(c));
    }
    if (std::ferror(file_.get()))
        fail(fmt::format("cannot be read: {}", std::strerror(errno)));
    return text;
}

Picos RecordReader::check() {
    const unsigned first_line = line_;
    while (next()) {
    }
    const Picos end = end_;
    if (std::fseek(file_.get(), start_, SEEK_SET) != 0)
        fail(fmt::format("cannot be read again: {}", std::strerror(errno)));
    line_ = first_line;
    last_ = 0;
    ended_ = false;
    return end;
}

void RecordReader::fail(const std::string& why) const {
    throw RecordError(fmt::format("record file {} line {}: {}", path_, line_, why));
}

std::optional<LineEntry> RecordReader::next() {
    for (;;) {
        const std::optional<std::string> text = read_line();
        if (ended_) {
            if (text)
                fail("text after the end line");
            return std::nullopt;
        }
        if (!text)
            fail("no end line: the record is incomplete");

        const std::vector<std::string_view> w = words(*text);
        if (w[0] != "rate" && w[0] != "send" && w[0] != "end")
            fail(fmt::format("'{:.32}' is not an entry (rate, send or end)", w[0]));
        const std::size_t expected = w[0] == "send" ? 4 : w[0] == "rate" ? 3 : 2;
        Picos at = 0;
        if (w.size() != expected || !read_number(w[1], at))
            fail(fmt::format("malformed {} line", w[0]));
        if (at < last_)
            fail("a time earlier than the line before");
        if (at == kNever)
            fail("a time beyond the clock's range");
        last_ = at;
        if (w[0] == "end") {
            end_ = at;
            ended_ = true;
            continue;
        }
        LineEntry entry{at, 0, {}};
        const auto baud = rate(w[2]);
        if (!baud)
            fail(fmt::format("bad rate '{:.32}' (1 to 1e10 bit/s)", w[2]));
        entry.baud = *baud;
        if (w[0] == "send") {
            auto bytes = hex(w[3]);
            if (!bytes)
                fail(fmt::format("bad bytes '{:.32}' (pairs of hex digits)", w[3]));
            entry.bytes = std::move(*bytes);
        }
        return entry;
    }
}

Picos check_record(const std::string& path) {
    return RecordReader(path).check();
}

}  // namespace vboard
