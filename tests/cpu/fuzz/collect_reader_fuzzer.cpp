// libFuzzer target: `vboard sweep --collect` reads any folder of job results. The input is up
// to three jobs, each a byte for the kind of its stdout (a file, a folder, a link to /dev/zero,
// a FIFO, none) and its seq, stdout and stderr texts separated by NUL bytes; they are written
// in GNU parallel's layout (DIR/1/JOB/{seq,stdout,stderr}) and collected for a grid of three
// points. Whatever they hold, the result is the grid's rows or one line of SweepError: no
// crash, no hang, no memory beyond a bound (libFuzzer's -rss_limit_mb).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/sweep_grid.h"
#include "cli/sweep_jobs.h"

namespace {

namespace fs = std::filesystem;

// A folder of the fuzzer's own, removed when it exits.
struct ScratchFolder {
    ScratchFolder() {
        std::string name = (fs::temp_directory_path() / "collect_reader_fuzzer.XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr)
            std::abort();
        path = name;
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

const fs::path& scratch_folder() {
    static const ScratchFolder folder;
    return folder.path;
}

const std::vector<vboard::SweepPoint>& points() {
    static const std::vector<vboard::SweepPoint> grid = [] {
        vboard::SweepGrid g;
        g.rates = {9600};
        g.errors_percent = {0};
        g.first_chars = {'0', 'U', 0xF0};
        g.text = "hello";
        return vboard::grid_points(g, 10);
    }();
    return grid;
}

// The next text of the input, up to a NUL byte or its end.
std::string take(const std::uint8_t*& data, const std::uint8_t* end) {
    std::string text;
    for (; data != end && *data != 0; ++data)
        text.push_back(static_cast<char>(*data));
    if (data != end)
        ++data;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path results = scratch_folder() / "results";
    fs::remove_all(results);
    const std::uint8_t* const end = data + size;
    for (int k = 0; k < 3 && data != end; ++k) {
        const std::uint8_t kind = *data++;
        const fs::path job = results / "1" / std::to_string(k);
        fs::create_directories(job);
        std::ofstream(job / "seq") << take(data, end);
        const std::string out = take(data, end);
        switch (kind % 5) {
            case 0:
                std::ofstream(job / "stdout") << out;
                break;
            case 1:
                fs::create_directory(job / "stdout");
                break;
            case 2:
                fs::create_symlink("/dev/zero", job / "stdout");
                break;
            case 3:
                ::mkfifo((job / "stdout").c_str(), 0600);
                break;
            default:
                break;
        }
        std::ofstream(job / "stderr") << take(data, end);
    }
    try {
        const auto rows = vboard::collect_results(points(), results.string());
        if (rows.size() != points().size())
            std::abort();
    } catch (const vboard::SweepError& e) {
        if (std::string(e.what()).find('\n') != std::string::npos)
            std::abort();
    }
    return 0;
}
