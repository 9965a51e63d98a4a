// `vboard run --gdb [ADDR:]PORT [--gdb-wait]`: the options, a port that is taken, and a run
// that no debugger joins.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli/run_options.h"
#include "debugged_board.h"

namespace vboard::test {
namespace {

using namespace std::chrono_literals;

TEST(GdbOptions, BadValuesAreOneLineAndExitStatus2) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
        {{"--gdb", "abc"}, "bad address 'abc' for --gdb"},
        {{"--gdb", "70000"}, "bad address '70000' for --gdb"},
        {{"--gdb", "-1"}, "bad address '-1' for --gdb"},
        {{"--gdb", "1.2.3:3333"}, "bad address '1.2.3:3333' for --gdb"},
        {{"--gdb", "host.example:3333"}, "bad address 'host.example:3333' for --gdb"},
        {{"--gdb", ":3333"}, "bad address ':3333' for --gdb"},
        {{"--gdb", "::1:3333"}, "bad address '::1:3333' for --gdb"},
        {{"--gdb-wait"}, "--gdb-wait needs --gdb"},
        {{"--history", "64M"}, "--history needs --gdb"},
        {{"--gdb", "3333", "--history", "100"}, "bad size '100' for --history"},
        {{"--gdb", "3333", "--history", "1023K"}, "bad size '1023K' for --history"},
        {{"--gdb", "3333", "--history", "64MB"}, "bad size '64MB' for --history"},
        {{"--gdb", "3333", "--history", "99999999999999G"}, "bad size '99999999999999G'"},
        {{"--gdb", "3333", "--goto", "1s"}, "--goto needs --replay and --gdb"},
    };
    for (const auto& [options, message] : table) {
        std::vector<std::string> args = {"run", "fw.elf"};
        args.insert(args.end(), options.begin(), options.end());
        const CommandLine command = parse_command_line(args);
        EXPECT_FALSE(command.run) << message;
        EXPECT_EQ(command.exit_status, 2) << message;
        EXPECT_TRUE(command.text.starts_with(message)) << command.text;
        EXPECT_EQ(command.text.find('\n'), std::string::npos) << command.text;
    }
}

TEST(GdbOptions, LoopbackUnlessAnAddressIsGivenAndNoTimeLimitUnlessOneIsGiven) {
    const auto options = [](std::vector<std::string> args) {
        args.insert(args.begin(), {"run", "fw.elf"});
        const CommandLine command = parse_command_line(args);
        EXPECT_TRUE(command.run) << command.text;
        return command.run.value_or(RunOptions{});
    };
    const RunOptions plain = options({"--gdb", "3333"});
    ASSERT_TRUE(plain.gdb);
    EXPECT_EQ(plain.gdb->address, "127.0.0.1");
    EXPECT_EQ(plain.gdb->port, 3333);
    EXPECT_FALSE(plain.gdb_wait);
    EXPECT_EQ(plain.run_for, kNever);

    const RunOptions given = options({"--gdb", "0.0.0.0:1234", "--gdb-wait", "--run-for", "1s"});
    ASSERT_TRUE(given.gdb);
    EXPECT_EQ(given.gdb->address, "0.0.0.0");
    EXPECT_EQ(given.gdb->port, 1234);
    EXPECT_TRUE(given.gdb_wait);
    EXPECT_EQ(given.run_for, kPicosPerSecond);

    EXPECT_EQ(options({"--gdb", "[::1]:0"}).gdb->address, "::1");
    EXPECT_EQ(plain.history, BoardHistory::kDefaultBudget);
    EXPECT_EQ(options({"--gdb", "1", "--history", "1G"}).history, std::size_t{1} << 30);
    EXPECT_EQ(options({"--gdb", "1", "--history", "1048576"}).history, std::size_t{1} << 20);
    EXPECT_FALSE(options({}).gdb);
}

TEST(GdbProgram, APortInUseIsOneLineAndExitStatus2) {
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const ChildResult r =
        run_child({VBOARD_PROGRAM, "run", firmware_image_path(), "--gdb", port, "--gdb-wait"}, 60s);
    ::close(taken);
    ASSERT_TRUE(r.started && !r.timed_out);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err,
              "vboard: cannot listen on 127.0.0.1:" + port + " for gdb: Address already in use\n");
    EXPECT_EQ(r.out, "");
}

TEST(GdbProgram, WithoutADebuggerTheRunIsTheSame) {
    const std::vector<std::string> run = {
        VBOARD_PROGRAM, "run", firmware_image_path(), "--send", "0", "--wait", "20ms",
        "--send",       "hi",  "--run-for",           "60ms"};
    const ChildResult plain = run_child(run, 60s);
    std::vector<std::string> served = run;
    served.insert(served.end(), {"--gdb", "0"});
    const ChildResult with_stub = run_child(served, 60s);
    ASSERT_TRUE(plain.started && !plain.timed_out && with_stub.started && !with_stub.timed_out);
    EXPECT_EQ(with_stub.exit_status, plain.exit_status);
    EXPECT_EQ(with_stub.out, plain.out);
    EXPECT_NE(plain.out.find("hi"), std::string::npos);
    EXPECT_TRUE(with_stub.err.starts_with("vboard: gdb: listening on 127.0.0.1:")) << with_stub.err;
    EXPECT_TRUE(with_stub.err.ends_with(plain.err)) << with_stub.err;
}

}  // namespace
}  // namespace vboard::test
