// libFuzzer target: the reader of session records (`--replay`) takes any bytes, from a file and
// from a pipe. Whatever they hold (times out of order or beyond the clock, rates out of range,
// odd hex, lines without end, text after the end line), both give the same entries and end, or
// the same RecordError: one line, no crash, no hang; a record that checks whole replays the
// same entries again.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "serve/session_record.h"

namespace {

// What a reader made of a record: its entries and end, or its error.
struct Reading {
    std::vector<vboard::LineEntry> entries;
    vboard::Picos end = 0;
    std::string error;
    bool operator==(const Reading& other) const {
        if (error != other.error || end != other.end || entries.size() != other.entries.size())
            return false;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const vboard::LineEntry &a = entries[k], &b = other.entries[k];
            if (a.at != b.at || a.baud != b.baud || a.bytes != b.bytes)
                return false;
        }
        return true;
    }
};

Reading read_record(const std::string& path, const std::string& named) {
    Reading r;
    try {
        vboard::RecordReader reader(path);
        r.end = reader.check();
        while (auto entry = reader.next())
            r.entries.push_back(std::move(*entry));
        if (reader.end() != r.end)
            std::abort();  // the replay ended elsewhere than the check
    } catch (const vboard::RecordError& e) {
        r.error = e.what();
        if (r.error.find('\n') != std::string::npos)
            std::abort();
        // The message names the file: the same text for both ways in.
        if (const auto at = r.error.find(path); at != std::string::npos)
            r.error.replace(at, path.size(), named);
    }
    return r;
}

// A file of the fuzzer's own, removed when it exits.
struct ScratchFile {
    ScratchFile() {
        std::string name = "/tmp/record_reader_fuzzer.XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            std::abort();
        ::close(fd);
        path = name;
    }
    ~ScratchFile() { ::unlink(path.c_str()); }
    std::string path;
};

const std::string& scratch_file() {
    static const ScratchFile file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& file = scratch_file();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0)
        std::abort();
    const Reading from_file = read_record(file, "RECORD");

    // A pipe holds 64 KiB without a reader: larger inputs are read from the file alone.
    if (size <= 65536) {
        int fds[2];
        if (::pipe(fds) != 0)
            std::abort();
        if (size != 0 && ::write(fds[1], data, size) != static_cast<ssize_t>(size))
            std::abort();
        ::close(fds[1]);
        const std::string piped = fmt::format("/proc/self/fd/{}", fds[0]);
        const Reading from_pipe = read_record(piped, "RECORD");
        ::close(fds[0]);
        if (!(from_pipe == from_file))
            std::abort();
    }
    return 0;
}
