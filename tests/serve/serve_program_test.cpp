// The vboard program's ways in from outside, given what they cannot use: a port or a link that
// cannot be made, a record that cannot be replayed. One line on stderr, exit status 2, and no
// output file touched.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "firmware/firmware_board.h"
#include "scratch_files.h"

namespace vboard::test {
namespace {

namespace fs = std::filesystem;

// A socket listening on a free loopback port, for "port in use".
class Listener {
  public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            ADD_FAILURE() << "cannot listen";
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(fd_); }
    unsigned port() const { return port_; }

  private:
    int fd_ = -1;
    unsigned port_ = 0;
};

ChildResult run_program(std::vector<std::string> args) {
    args.insert(args.begin(), VBOARD_PROGRAM);
    return run_child(args, std::chrono::seconds(60));
}

void expect_usage_error(const ChildResult& r, const std::string& message) {
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find(message), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

TEST(ServeProgram, ALinkNeverReplacesAFile) {
    const fs::path dir = fresh_dir("serve-link-over-file");
    const fs::path precious = dir / "precious";
    std::ofstream(precious) << "keep me\n";
    const ChildResult r = run_program({"run", firmware_image_path(), "--pty", precious.string(),
                                       "--record", (dir / "session.rec").string()});
    expect_usage_error(r, "vboard: cannot link " + precious.string() +
                              " to the pseudo-terminal: it exists and is not a symbolic link");
    EXPECT_EQ(text_of(precious), "keep me\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no record, not even a temporary one";

    const ChildResult nowhere = run_program(
        {"run", firmware_image_path(), "--pty", (dir / "no" / "such" / "link").string()});
    expect_usage_error(nowhere, "vboard: cannot link " + (dir / "no/such/link").string() +
                                    " to the pseudo-terminal: No such file or directory");
}

TEST(ServeProgram, APortInUseIsRefusedBeforeAnyFileIsWritten) {
    const fs::path dir = fresh_dir("serve-port-in-use");
    const Listener taken;
    const std::string where = "127.0.0.1:" + std::to_string(taken.port());
    const ChildResult r =
        run_program({"run", firmware_image_path(), "--tcp", where, "--record",
                     (dir / "session.rec").string(), "--vcd", (dir / "run.vcd").string()});
    expect_usage_error(r, "vboard: cannot listen on " + where + ": Address already in use");
    EXPECT_TRUE(fs::is_empty(dir));
    // An address that is not this machine's cannot be listened on either.
    expect_usage_error(run_program({"run", firmware_image_path(), "--tcp", "192.0.2.1:0"}),
                       "vboard: cannot listen on 192.0.2.1:0: Cannot assign requested address");
}

TEST(ServeProgram, ARecordThatCannotBeReplayedIsOneLine) {
    const fs::path dir = fresh_dir("serve-bad-replay");
    const fs::path other = dir / "other.rec";
    std::ofstream(other) << "vboard-record 7\nend 0\n";
    const fs::path vcd = dir / "run.vcd";
    expect_usage_error(run_program({"run", firmware_image_path(), "--replay", other.string(),
                                    "--vcd", vcd.string()}),
                       "vboard: record file " + other.string() +
                           " line 1: a record of version '7'; this vboard reads version 1");
    EXPECT_FALSE(fs::exists(vcd)) << "checked before anything is written";
    expect_usage_error(
        run_program({"run", firmware_image_path(), "--replay", (dir / "none.rec").string()}),
        "vboard: cannot read record file " + (dir / "none.rec").string() +
            ": No such file or directory");
    // A FIFO without a writer reads as empty, at once.
    const fs::path fifo = dir / "fifo";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    expect_usage_error(run_program({"run", firmware_image_path(), "--replay", fifo.string()}),
                       "vboard: record file " + fifo.string() + " is empty: not a vboard record");
    expect_usage_error(run_program({"run", firmware_image_path(), "--replay", dir.string()}),
                       "vboard: cannot read record file " + dir.string() + ": Is a directory");
}

// A record written by hand plays as a scripted run does: the bytes at their times.
TEST(ServeProgram, AHandWrittenRecordPlaysLikeTheScript) {
    const fs::path dir = fresh_dir("serve-hand-written");
    const fs::path record = dir / "hand.rec";
    std::ofstream(record) << "vboard-record 1\nrate 0 115200\nsend 10000000000 115200 30\n"
                             "send 30000000000 115200 68656c6c6f\nend 100000000000\n";
    const ChildResult replay =
        run_program({"run", firmware_image_path(), "--replay", record.string()});
    EXPECT_EQ(replay.exit_status, 0) << replay.err;
    const ChildResult script = run_program({"run", firmware_image_path(), "--send", "0", "--wait",
                                            "10ms", "--send", "hello", "--run-for", "100ms"});
    EXPECT_NE(replay.out.find("hello"), std::string::npos) << replay.out;
    EXPECT_EQ(replay.out, script.out);
    // The same record through a pipe, which is read once.
    const ChildResult piped =
        run_child({"sh", "-c", "cat \"$1\" | exec \"$2\" run \"$3\" --replay /dev/stdin", "sh",
                   record.string(), VBOARD_PROGRAM, firmware_image_path()},
                  std::chrono::seconds(60));
    EXPECT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(piped.out, script.out);
}

}  // namespace
}  // namespace vboard::test
