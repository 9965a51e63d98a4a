// vboard sweep as a program on the real firmware: the known points of the auto-baud envelope,
// rows equal to single `vboard run --json` results, the same table whatever --jobs, through GNU
// parallel and --collect, and charts that are SVG a browser renders.

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "file_text.h"
#include "firmware/firmware_board.h"

namespace vboard::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr auto kTimeout = std::chrono::seconds(120);

// A fresh folder for one test's files.
fs::path scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::temp_directory_path() / (std::string("vboard-sweep-") + info->name() +
                                                      "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

ChildResult vboard(std::vector<std::string> args) {
    args.insert(args.begin(), VBOARD_PROGRAM);
    ChildResult r = run_child(args, kTimeout);
    EXPECT_TRUE(r.started && !r.timed_out) << "vboard did not run to its end";
    return r;
}

ChildResult shell(const std::string& command) {
    ChildResult r = run_child({"sh", "-c", command}, kTimeout);
    EXPECT_TRUE(r.started && !r.timed_out) << command;
    return r;
}

// `vboard sweep FIRMWARE` with the grid and the other arguments.
ChildResult sweep(const std::vector<std::string>& grid, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"sweep", firmware_image_path()};
    args.insert(args.end(), grid.begin(), grid.end());
    args.insert(args.end(), more.begin(), more.end());
    return vboard(args);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The rows of a --json table by first character and host rate (one clock error).
std::map<std::pair<std::string, double>, Json> by_char_and_rate(const Json& rows) {
    std::map<std::pair<std::string, double>, Json> out;
    for (const Json& row : rows)
        out[{row.at("first_char"), row.at("host_baud")}] = row;
    return out;
}

TEST(SweepProgram, KnownPointsOfTheEnvelope) {
    const fs::path dir = scratch();
    const ChildResult r =
        sweep({"--baud", "1200,9600,115200,230400", "--baud-error", "0", "--first-char", "0 U"},
              {"--json", dir / "rows.json", "--jobs", "3"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Json rows = Json::parse(read_file(dir / "rows.json"));
    ASSERT_EQ(rows.size(), 8u);
    auto row = by_char_and_rate(rows);

    const Json& r115200 = row[{"0x30", 115200}];
    EXPECT_EQ(r115200.at("pulse_count"), 868);
    EXPECT_EQ(r115200.at("baud_rate"), 115207);
    EXPECT_EQ(r115200.at("uart_divisor"), 11);
    EXPECT_EQ(r115200.at("outcome"), "ok");

    const Json& r9600 = row[{"0x30", 9600}];
    const unsigned n = r9600.at("pulse_count");
    EXPECT_TRUE(n == 10416 || n == 10417) << n;
    EXPECT_EQ(r9600.at("baud_rate"), 100000000 / n);
    EXPECT_EQ(r9600.at("uart_divisor"), 130);
    EXPECT_EQ(r9600.at("outcome"), "ok");
    EXPECT_TRUE(r9600.at("banner_intact"));
    EXPECT_TRUE(r9600.at("echo_intact"));

    // 4.4 % fast detection, then SBR 5: 250000 Bd, 8.5 % off.
    const Json& r230400 = row[{"0x30", 230400}];
    EXPECT_EQ(r230400.at("uart_divisor"), 5);
    EXPECT_NEAR(r230400.at("uart_error_percent").get<double>(), 8.5, 0.01);
    EXPECT_EQ(r230400.at("outcome"), "garbled");

    // Five bits at 1200 Bd are 83333 counts of the 20 MHz clock: the 16-bit count wraps.
    const Json& r1200 = row[{"0x30", 1200}];
    const unsigned wrapped = r1200.at("pulse_count");
    EXPECT_NEAR(wrapped, 83333 - 65536, 1);
    EXPECT_EQ(r1200.at("baud_rate"), 100000000 / wrapped);
    EXPECT_EQ(r1200.at("outcome"), "garbled");

    // 'U' (0x55) is low for its start bit alone: the firmware takes one bit for five.
    for (double rate : {1200.0, 9600.0, 115200.0, 230400.0}) {
        SCOPED_TRACE(rate);
        const Json& u = row[{"0x55", rate}];
        EXPECT_NEAR(u.at("baud_rate").get<double>() / rate, 5.0, 0.05);
        EXPECT_EQ(u.at("outcome"), "garbled");
    }

    // The summary on stdout, and a plain count on stderr, which is not a terminal here.
    EXPECT_EQ(r.out,
              "8 points: 2 ok, 6 garbled\n"
              "first character 0x30 '0': works at\n"
              "  9600 to 115200 Bd (2 rates), worst UART rate error -1.36 % (at 115200 Bd, host "
              "clock +0 %)\n"
              "first character 0x55 'U': works at no rate\n"
              "standard rates: clock errors that work, of 1\n"
              "       Bd  0x30 '0'  0x55 'U'\n"
              "     1200         0         0\n"
              "     9600         1         0\n"
              "   115200         1         0\n"
              "   230400         0         0\n");
    EXPECT_EQ(lines_of(r.err).back(), "vboard sweep: 8/8 points") << r.err;
}

// At 119500 Bd the firmware counts 836 and sets SBR 10: UART2 sends at 125000 Bd, 4.6 % fast.
// A serial adapter's 16x receiver sees the start bit up to a sixteenth of a bit late and ends
// the frame at the stop bit's last sample, 9.625 of its bits after the edge: the next start
// bit, 10 / 1.046 = 9.56 bits on, falls inside it. The ideal receiver is done at 9.5 bits.
TEST(SweepProgram, TheHostsReceiverDecidesAtTheEdgeOfTheEnvelope) {
    const fs::path dir = scratch();
    for (const std::string receiver : {"x16", "ideal"}) {
        SCOPED_TRACE(receiver);
        std::vector<std::string> more{"--json", dir / "rows.json"};
        if (receiver == "ideal")
            more.insert(more.end(), {"--host-receiver", "ideal"});
        const ChildResult r =
            sweep({"--baud", "119500", "--baud-error", "0", "--first-char", "0"}, more);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const Json rows = Json::parse(read_file(dir / "rows.json"));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at("uart_divisor"), 10);
        EXPECT_EQ(rows[0].at("host_receiver"), receiver);
        EXPECT_EQ(rows[0].at("outcome"), receiver == "x16" ? "garbled" : "ok");
    }
    EXPECT_EQ(sweep({"--host-receiver", "x17"}).exit_status, 2);
}

// A firmware that cannot be loaded stops the sweep before its first point.
TEST(SweepProgram, FirmwareThatCannotBeLoadedIsOneLine) {
    const fs::path dir = scratch();
    std::ofstream(dir / "not.elf") << "not an image";
    for (const fs::path& firmware : {dir / "missing.elf", dir / "not.elf"}) {
        const ChildResult r = vboard(
            {"sweep", firmware, "--baud", "9600", "--baud-error", "0", "--csv", dir / "rows.csv"});
        EXPECT_EQ(r.exit_status, 2) << firmware;
        EXPECT_TRUE(r.err.starts_with("vboard: ")) << r.err;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir / "rows.csv"));
    }
}

const std::vector<std::string> kSmallGrid{"--baud", "2400,57600,230400", "--first-char",
                                          "p 0x80", "--baud-error",      "-3:3:3"};
constexpr std::size_t kSmallGridPoints = 3 * 2 * 3;

TEST(SweepProgram, RowsEqualSingleRunsWhateverTheJobs) {
    const fs::path dir = scratch();
    const ChildResult one =
        sweep(kSmallGrid, {"--jobs", "1", "--json", dir / "one.json", "--csv", dir / "one.csv"});
    ASSERT_EQ(one.exit_status, 0) << one.err;
    const ChildResult five =
        sweep(kSmallGrid, {"--jobs", "5", "--json", dir / "five.json", "--csv", dir / "five.csv"});
    ASSERT_EQ(five.exit_status, 0) << five.err;
    EXPECT_EQ(read_file(dir / "one.csv"), read_file(dir / "five.csv"));
    EXPECT_EQ(read_file(dir / "one.json"), read_file(dir / "five.json"));
    EXPECT_EQ(one.out, five.out);
    EXPECT_EQ(lines_of(read_file(dir / "one.csv")).size(), 1 + kSmallGridPoints);

    const ChildResult emitted = sweep(kSmallGrid, {"--emit-jobs", dir / "jobs.txt"});
    ASSERT_EQ(emitted.exit_status, 0) << emitted.err;
    EXPECT_EQ(emitted.out, "");
    const std::vector<std::string> jobs = lines_of(read_file(dir / "jobs.txt"));
    const Json rows = Json::parse(read_file(dir / "one.json"));
    ASSERT_EQ(jobs.size(), kSmallGridPoints);
    ASSERT_EQ(rows.size(), kSmallGridPoints);
    std::set<std::string> outcomes;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        SCOPED_TRACE(jobs[k]);
        const Json& row = rows[k];
        EXPECT_EQ(row.at("point"), k + 1);
        const ChildResult run = shell(jobs[k]);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const Json single = Json::parse(run.out);
        for (const char* field : {"pulse_count", "baud_rate", "uart_divisor", "uart_baud",
                                  "framing_errors", "lost_bytes", "end"}) {
            EXPECT_EQ(row.at(field), single.at(field)) << field;
        }
        if (row.at("banner_intact")) {
            const auto& times = single.at("received_seconds");
            EXPECT_NE(std::find(times.begin(), times.end(), row.at("banner_seconds")), times.end());
        } else {
            EXPECT_TRUE(row.at("banner_seconds").is_null());
        }
        outcomes.insert(row.at("outcome"));
    }
    EXPECT_EQ(outcomes, (std::set<std::string>{"ok", "garbled"}));
}

// An output replaces the file it names only when it is whole and the summary is out: a sweep
// that fails half-way through writing one (beyond the file size limit) or cannot write its
// summary leaves every file as it was, with no temporary beside them; one that goes through
// replaces them and keeps their mode.
TEST(SweepProgram, OutputsReplaceFilesOnlyWhenWhole) {
    const fs::path dir = scratch();
    const std::vector<std::string> grid{"--baud", "9600,19200,38400", "--baud-error",
                                        "0",      "--first-char",     "0"};
    const std::vector<std::string> tables{"--csv",           dir / "rows.csv", "--json",
                                          dir / "rows.json", "--svg",          dir / "rows.svg"};
    const std::vector<std::string> jobs{"--emit-jobs", dir / "jobs.txt"};
    const std::string limit = "trap '' XFSZ; ulimit -f 1; exec";  // 512 bytes, EFBIG
    struct Case {
        const char* name;
        std::string before, after;
        const std::vector<std::string>& outputs;
        std::string message;
    };
    const std::vector<Case> cases{
        {"tables_beyond_the_file_size_limit", limit, "", tables, ": File too large"},
        {"summary_to_a_full_device", "exec", "> /dev/full", tables,
         "vboard: cannot write standard output"},
        {"job_file_beyond_the_file_size_limit", limit, "", jobs, ": File too large"},
    };
    constexpr auto kMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> names;
        std::string command = c.before + " " + VBOARD_PROGRAM + " sweep " + firmware_image_path();
        for (const std::string& arg : grid)
            command += " " + arg;
        for (std::size_t k = 0; k < c.outputs.size(); k += 2) {
            std::ofstream(c.outputs[k + 1]) << "mine\n";
            fs::permissions(c.outputs[k + 1], kMode);
            names.insert(fs::path(c.outputs[k + 1]).filename());
            command += " " + c.outputs[k] + " " + c.outputs[k + 1];
        }
        const auto listing = [&dir] {
            std::set<std::string> found;
            for (const auto& e : fs::directory_iterator(dir))
                found.insert(e.path().filename());
            return found;
        };
        const ChildResult failed = shell(command + " " + c.after);
        EXPECT_EQ(failed.exit_status, 2) << failed.err;
        EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
        EXPECT_EQ(lines_of(failed.err).back().find("vboard: "), 0u) << failed.err;
        EXPECT_EQ(listing(), names);
        for (std::size_t k = 1; k < c.outputs.size(); k += 2)
            EXPECT_EQ(read_file(c.outputs[k]), "mine\n") << c.outputs[k];

        const ChildResult done = sweep(grid, c.outputs);
        ASSERT_EQ(done.exit_status, 0) << done.err;
        EXPECT_EQ(listing(), names);
        for (std::size_t k = 1; k < c.outputs.size(); k += 2) {
            EXPECT_GT(read_file(c.outputs[k]).size(), 512u) << c.outputs[k];
            EXPECT_EQ(fs::status(c.outputs[k]).permissions(), kMode) << c.outputs[k];
            fs::remove(c.outputs[k]);
        }
    }
}

// The job file run by GNU parallel on this machine, then collected: the same table.
TEST(SweepProgram, GnuParallelThenCollectGivesTheSameTable) {
    const fs::path dir = scratch();
    const ChildResult direct =
        sweep(kSmallGrid, {"--csv", dir / "direct.csv", "--json", dir / "direct.json"});
    ASSERT_EQ(direct.exit_status, 0) << direct.err;
    ASSERT_EQ(sweep(kSmallGrid, {"--emit-jobs", dir / "jobs.txt"}).exit_status, 0);
    const ChildResult parallel = shell("parallel -j 4 --results " + (dir / "out/").string() +
                                       " < " + (dir / "jobs.txt").string());
    ASSERT_EQ(parallel.exit_status, 0) << parallel.err;

    const ChildResult collected =
        sweep(kSmallGrid, {"--collect", dir / "out", "--csv", dir / "collected.csv", "--json",
                           dir / "collected.json", "--svg", dir / "collected.svg"});
    ASSERT_EQ(collected.exit_status, 0) << collected.err;
    EXPECT_EQ(read_file(dir / "collected.csv"), read_file(dir / "direct.csv"));
    EXPECT_EQ(read_file(dir / "collected.json"), read_file(dir / "direct.json"));
    EXPECT_EQ(collected.out, direct.out);
}

// The folder of one job's results in parallel's layout: <dir>/1/<command>/{seq,stdout,stderr}.
fs::path job_folder(const fs::path& results, std::size_t number) {
    for (const auto& e : fs::recursive_directory_iterator(results)) {
        if (e.path().filename() == "seq" && std::stoul(read_file(e.path())) == number)
            return e.path().parent_path();
    }
    ADD_FAILURE() << "no job " << number;
    return {};
}

TEST(SweepProgram, CollectRefusesMissingAndMalformedResultsAndKeepsFailedRuns) {
    const fs::path dir = scratch();
    const std::vector<std::string> grid{"--baud", "9600",         "--baud-error",
                                        "0",      "--first-char", "0 U 0xF0"};
    ASSERT_EQ(sweep(grid, {"--emit-jobs", dir / "jobs.txt"}).exit_status, 0);
    ASSERT_EQ(
        shell("parallel --results " + (dir / "out/").string() + " < " + (dir / "jobs.txt").string())
            .exit_status,
        0);

    // A run that failed: no summary, the reason on stderr. Its row stays, as failed.
    {
        const fs::path job = job_folder(dir / "out", 2);
        std::ofstream(job / "stdout", std::ios::trunc).flush();
        std::ofstream(job / "stderr", std::ios::trunc) << "vboard: the host went away\nmore\n";
        const ChildResult r = sweep(grid, {"--collect", dir / "out", "--json", dir / "rows.json"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const Json rows = Json::parse(read_file(dir / "rows.json"));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1].at("outcome"), "failed");
        EXPECT_EQ(rows[1].at("end"), "the host went away");
        EXPECT_EQ(rows[0].at("outcome"), "ok");
        EXPECT_EQ(rows[2].at("outcome"), "ok");
        EXPECT_NE(r.out.find("1 failed"), std::string::npos) << r.out;
    }
    struct Case {
        const char* name;
        void (*spoil)(const fs::path& results);
        std::string message;
    };
    const std::vector<Case> cases{
        {"missing", [](const fs::path& results) { fs::remove_all(job_folder(results, 3)); },
         "no result for point 3 (9600 Bd, host clock +0 %, first character 0xF0)"},
        {"malformed",
         [](const fs::path& results) {
             std::ofstream(job_folder(results, 1) / "stdout", std::ios::trunc) << "{\"end\":";
         },
         "/stdout: not a run summary: "},
        {"foreign_job_number",
         [](const fs::path& results) {
             std::ofstream(job_folder(results, 1) / "seq", std::ios::trunc) << "4\n";
         },
         "/seq: not the number of a point of this grid (1 to 3)"},
        {"twice",
         [](const fs::path& results) { fs::copy(job_folder(results, 1), results / "again"); },
         "a second result for point 1"},
        // What the folder holds is read only from regular files, never through a link.
        {"stdout_a_folder",
         [](const fs::path& results) {
             const fs::path job = job_folder(results, 1);
             fs::remove(job / "stdout");
             fs::create_directory(job / "stdout");
         },
         "/stdout: a folder, not a job's result"},
        {"stdout_a_link_to_dev_zero",
         [](const fs::path& results) {
             const fs::path job = job_folder(results, 1);
             fs::remove(job / "stdout");
             fs::create_symlink("/dev/zero", job / "stdout");
         },
         "/stdout: a symbolic link, not a job's result"},
        {"stdout_a_fifo",
         [](const fs::path& results) {
             const fs::path job = job_folder(results, 1);
             fs::remove(job / "stdout");
             ::mkfifo((job / "stdout").c_str(), 0600);
         },
         "/stdout: a FIFO, not a job's result"},
        {"stderr_a_link_to_dev_zero",
         [](const fs::path& results) {
             const fs::path job = job_folder(results, 2);
             std::ofstream(job / "stdout", std::ios::trunc).flush();
             fs::remove(job / "stderr");
             fs::create_symlink("/dev/zero", job / "stderr");
         },
         "/stderr: a symbolic link, not a job's result"},
        {"seq_a_link",
         [](const fs::path& results) {
             const fs::path job = job_folder(results, 3);
             fs::remove(job / "seq");
             fs::create_symlink("/dev/zero", job / "seq");
         },
         "/seq: a symbolic link, not a job's result"},
        {"stdout_too_long",
         [](const fs::path& results) {
             std::ofstream(job_folder(results, 1) / "stdout", std::ios::trunc)
                 << std::string(17 << 20, ' ');
         },
         "/stdout: more than 16777216 bytes, not a job's result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = dir / c.name;
        fs::copy(dir / "out", copy, fs::copy_options::recursive);
        c.spoil(copy);
        const ChildResult r = sweep(grid, {"--collect", copy, "--csv", dir / "bad.csv"});
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_TRUE(r.err.starts_with("vboard: ")) << r.err;
    }
    // A failed run's reason is the start of its stderr's first line, however long that is.
    {
        const fs::path copy = dir / "long_stderr";
        fs::copy(dir / "out", copy, fs::copy_options::recursive);
        const fs::path job = job_folder(copy, 2);
        std::ofstream(job / "stdout", std::ios::trunc).flush();
        std::ofstream(job / "stderr", std::ios::trunc) << std::string(100 << 20, 'x');
        const ChildResult r = sweep(grid, {"--collect", copy, "--json", dir / "long.json"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const Json rows = Json::parse(read_file(dir / "long.json"));
        EXPECT_EQ(rows[1].at("end"), std::string(200, 'x') + "... (4096 bytes)");
        fs::remove_all(copy);
    }
    // Folders nested far below where parallel puts the jobs are not searched: little memory.
    {
        const fs::path copy = dir / "deep";
        fs::copy(dir / "out", copy, fs::copy_options::recursive);
        // Deeper than a path may be long: each folder made in the one before.
        int at = ::open(copy.c_str(), O_RDONLY | O_DIRECTORY);
        for (int k = 0; k < 8000 && at >= 0; ++k) {
            ::mkdirat(at, "d", 0700);
            const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
            ::close(at);
            at = next;
        }
        ASSERT_GE(at, 0);
        ::close(at);
        const long baseline_kib = vboard({"sweep", "--help"}).max_rss_kib;
        const ChildResult r = sweep(grid, {"--collect", copy});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_LT(r.max_rss_kib, baseline_kib + (32 << 10));
        EXPECT_EQ(shell("rm -rf " + copy.string()).exit_status, 0);  // past PATH_MAX
    }
    const ChildResult none = sweep(grid, {"--collect", dir / "nothing-here"});
    EXPECT_EQ(none.exit_status, 2);
    EXPECT_NE(none.err.find("is not a folder of results"), std::string::npos) << none.err;
}

TEST(SweepProgram, SvgIsXmlWithOneMarkPerPoint) {
    const fs::path dir = scratch();
    const ChildResult r =
        sweep(kSmallGrid, {"--svg", dir / "chart.svg", "--json", dir / "rows.json"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::size_t with_rate = 0;
    for (const Json& row : Json::parse(read_file(dir / "rows.json")))
        with_rate += row.at("uart_baud").is_null() ? 0 : 1;
    const std::string script = R"(
import sys, xml.etree.ElementTree as ET
ns = {'s': 'http://www.w3.org/2000/svg'}
root = ET.parse(sys.argv[1]).getroot()
def marks(chart):
    group = root.find(".//s:g[@id='%s']" % chart, ns)
    return sum('mark' in e.get('class', '').split() for e in group)
texts = [t.text for t in root.iter('{http://www.w3.org/2000/svg}text')]
print(marks('chart-outcome'), marks('chart-rate-error'), texts.count('host rate (Bd, log scale)'))
)";
    const ChildResult py =
        run_child({"/usr/bin/python3", "-c", script, dir / "chart.svg"}, kTimeout);
    ASSERT_EQ(py.exit_status, 0) << py.err;
    EXPECT_EQ(py.out, std::to_string(kSmallGridPoints) + " " + std::to_string(with_rate) + " 2\n");
}

// The pixels of a PNG file as RGBA, and its width; empty when it cannot be read.
std::vector<png_uint_32> png_pixels(const fs::path& path, png_uint_32& width) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_uint_32> pixels(image.width * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    width = image.width;
    return pixels;
}

TEST(SweepProgram, DocsEnvelopeRendersInChromium) {
    const fs::path dir = scratch();
    const fs::path svg = fs::path(VBOARD_SOURCE_DIR) / "docs" / "envelope.svg";
    ASSERT_TRUE(fs::exists(svg)) << svg << " (make envelope writes it)";
    const ChildResult r =
        run_child({"chromium-headless-shell", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                   "--user-data-dir=" + (dir / "profile").string(),
                   "--screenshot=" + (dir / "shot.png").string(), "--window-size=1000,1700",
                   "file://" + svg.string()},
                  kTimeout);
    ASSERT_TRUE(r.started && !r.timed_out) << r.err;
    png_uint_32 width = 0;
    const std::vector<png_uint_32> pixels = png_pixels(dir / "shot.png", width);
    ASSERT_EQ(width, 1000u) << r.err;
    // Not blank: many colours (outcomes, characters, the band, text), and ink on a good part.
    std::set<png_uint_32> colours(pixels.begin(), pixels.end());
    const auto white = std::count(pixels.begin(), pixels.end(), 0xFFFFFFFFu);
    EXPECT_GT(colours.size(), 20u);
    EXPECT_LT(double(white), 0.8 * double(pixels.size()));
    // The green of ok points and the red of garbled ones are both there.
    EXPECT_TRUE(colours.count(0xFF2CA02Cu)) << "ok";
    EXPECT_TRUE(colours.count(0xFF2827D6u)) << "garbled";
    // Nothing runs off the right edge: its last columns are white from top to bottom.
    for (std::size_t i = 0; i < pixels.size(); i += width) {
        for (std::size_t column = width - 4; column < width; ++column)
            ASSERT_EQ(pixels[i + column], 0xFFFFFFFFu)
                << "ink at the right edge, row " << i / width;
    }
}

// docs/envelope.csv and .svg are what `make envelope` writes from today's firmware and board.
TEST(SweepProgram, DocsEnvelopeIsWhatTheSweepWritesToday) {
    const fs::path dir = scratch();
    const ChildResult r = sweep({}, {"--csv", dir / "envelope.csv", "--svg", dir / "envelope.svg"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    for (const char* name : {"envelope.csv", "envelope.svg"}) {
        SCOPED_TRACE(name);
        const fs::path docs = fs::path(VBOARD_SOURCE_DIR) / "docs" / name;
        EXPECT_TRUE(read_file(dir / name) == read_file(docs))
            << docs << " is stale: make envelope writes it anew";
    }
}

}  // namespace
}  // namespace vboard::test
