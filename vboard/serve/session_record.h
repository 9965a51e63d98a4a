#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/host_terminal.h"
#include "core/time.h"
#include "serve/output_file.h"

namespace vboard {

// What the host side of the line was given at one moment of simulated time: its rate from
// then on (actual bit/s), and bytes to send at it; no bytes for a change of rate alone.
struct LineEntry {
    Picos at = 0;
    double baud = 0;
    std::vector<std::uint8_t> bytes;
};

// Gives the host terminal the entry, now: the rate when it differs, then the bytes as one send.
void apply(HostTerminal& host, const LineEntry& entry);

// A record that cannot be read, is malformed, or is of another version; the message is one
// line and names the file (and the line).
class RecordError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The record of a session, text, one entry a line (docs/vboard.md):
//
//     vboard-record 1
//     rate 0 38400
//     send 2412000000 38400 50
//     send 905001000000 38400 68656c6c6f0d
//     rate 1300000000000 9600
//     end 4000000000000
//
// times in picoseconds of simulated time, non-decreasing; rates in bit/s as the shortest text
// that reads back as the same double; bytes as hex digit pairs. The last line is `end` with
// the time the run ended.
inline constexpr int kRecordVersion = 1;

// Writes a record into a temporary file beside `path` (an OutputFile); finish() puts it in
// place, so `path` never holds half a record. Throws std::runtime_error when the file cannot be
// written.
class RecordWriter {
  public:
    explicit RecordWriter(std::string path);
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;
    ~RecordWriter();  // without finish(): the temporary file is removed

    void add(const LineEntry& entry);
    void finish(Picos end);

  private:
    void check();

    std::string path_;
    OutputFile output_;
    std::FILE* file_ = nullptr;
};

// Reads a record entry by entry, checking each line; the constructor checks the header. A
// record is read through once: a file in place, anything else (a pipe, /dev/stdin) into memory
// first, up to kMaxPipedRecord bytes. A FIFO without a writer reads as empty.
class RecordReader {
  public:
    explicit RecordReader(const std::string& path);  // throws RecordError
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // The next entry; std::nullopt after the end line, whose time end() then gives. Throws
    // RecordError for a malformed line, a time earlier than the one before, text after the
    // end line or a file without one.
    std::optional<LineEntry> next();
    Picos end() const { return end_; }
    // Reads every entry to check the record whole, then starts again at the first; returns
    // the time of the end line.
    Picos check();

  private:
    // The next line without its newline; std::nullopt at the end of the file.
    std::optional<std::string> read_line();
    [[noreturn]] void fail(const std::string& why) const;

    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    std::string path_;
    std::string piped_;  // what a pipe gave
    std::unique_ptr<std::FILE, Closer> file_;
    long start_ = 0;  // where the entries begin
    unsigned line_ = 0;
    Picos last_ = 0;
    Picos end_ = 0;
    bool ended_ = false;
};

// What a record read from a pipe may hold.
inline constexpr std::size_t kMaxPipedRecord = std::size_t{256} << 20;

// Reads the whole record once to check it; returns the time of its end line.
Picos check_record(const std::string& path);

}  // namespace vboard
