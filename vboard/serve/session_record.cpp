#include "serve/session_record.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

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

RecordReader::RecordReader(const std::string& path) : path_(path), in_(path) {
    if (!in_)
        throw RecordError(
            fmt::format("cannot read record file {}: {}", path_, std::strerror(errno)));
    const std::optional<std::string> header = read_line();
    const std::string_view h = header ? std::string_view(*header) : std::string_view();
    if (!h.starts_with(kHeader) || h.size() <= kHeader.size() || h[kHeader.size()] != ' ')
        fail(fmt::format("not a vboard record (the first line is not '{} {}')", kHeader,
                         kRecordVersion));
    const std::string_view version = h.substr(kHeader.size() + 1);
    int number = 0;
    if (!read_number(version, number) || number != kRecordVersion)
        fail(fmt::format("a record of version '{:.32}'; this vboard reads version {}", version,
                         kRecordVersion));
}

std::optional<std::string> RecordReader::read_line() {
    if (in_.peek() == std::ifstream::traits_type::eof())
        return std::nullopt;
    ++line_;
    std::string text(kMaxLine + 1, '\0');
    in_.getline(text.data(), static_cast<std::streamsize>(text.size()));
    if (in_.fail() && !in_.eof())
        fail("line too long");
    text.resize(static_cast<std::size_t>(in_.gcount()) - (in_.eof() ? 0 : 1));
    return text;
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
    RecordReader reader(path);
    while (reader.next()) {
    }
    return reader.end();
}

}  // namespace vboard
