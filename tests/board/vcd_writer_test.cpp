#include "board/vcd_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/serial_rig.h"
#include "file_text.h"
#include "sigrok.h"

namespace vboard::test {
namespace {

std::filesystem::path temp_path(const std::string& name) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "vboard_vcd";
    std::filesystem::create_directories(dir);
    return dir / name;
}

TEST(VcdWriter, HeaderInitialValuesAndChanges) {
    Signal a{"UART2 TX", true}, b{"PTC0", false};
    const auto path = temp_path("changes.vcd");
    {
        Signal* signals[] = {&a, &b};
        VcdWriter vcd(path.string(), signals);
        a.set(false, 1'500);      // 1.5 ns: rounds to 2 ns
        b.set(true, 2'400);       // the same nanosecond: one time stamp
        a.set(true, 1'000'000);   // 1 us
        a.set(false, 1'500);      // the board taken back in time: already written
        b.set(false, 1'000'000);  // at the latest change's time: new
        vcd.finish(2'000'000);
    }
    EXPECT_EQ(read_file(path),
              "$version vboard $end\n"
              "$timescale 1ns $end\n"
              "$scope module board $end\n"
              "$var wire 1 ! UART2_TX $end\n"
              "$var wire 1 \" PTC0 $end\n"
              "$upscope $end\n"
              "$enddefinitions $end\n"
              "#0\n"
              "$dumpvars\n"
              "1!\n"
              "0\"\n"
              "$end\n"
              "#2\n"
              "0!\n"
              "1\"\n"
              "#1000\n"
              "1!\n"
              "0\"\n"
              "#2000\n");
}

TEST(VcdWriter, UnwritablePathIsAClearError) {
    Signal a{"A", true};
    Signal* signals[] = {&a};
    try {
        VcdWriter vcd("/nonexistent-dir/trace.vcd", signals);
        // Reached only if the constructor does not throw; FAIL() then records the failure and
        // leaves the test.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot write VCD file /nonexistent-dir/trace.vcd: No such file or directory");
    }
}

// An independent check of the line timing: sigrok decodes what the UART model sent, as the
// host terminal did, and what the host terminal sent, as the UART model did.
TEST(VcdWriter, SigrokDecodesTheSameBytesAsTheModels) {
    SerialRig rig(11, {115200, 0});  // the firmware's 113636 Bd against a 115200 Bd host
    const auto path = temp_path("serial.vcd");
    Signal* signals[] = {&rig.tx, &rig.rx};
    VcdWriter vcd(path.string(), signals);

    // 0x80 and 0x01 set only an end bit, so a reversed bit order would show.
    std::vector<std::uint8_t> from_board = {'O',  'R',  'V',  'E',  'L',  ' ', '\n',
                                            0x00, 0xFF, 0x55, 0xAA, 0x80, 0x01};
    const std::string from_host = "0hello\x7F\xFE";
    rig.run_until(us(100));
    rig.irqs.send(from_board);
    rig.host.send(from_host, 20 * kPicosPerMicro);
    rig.run_until(ms(3));
    // The writer is still alive when sigrok reads the path, so finish, not the destructor, must
    // have put the text in the file.
    vcd.finish(rig.scheduler.now());

    // The two models must agree first, so that a later mismatch points to the trace or its
    // decoding.
    ASSERT_EQ(rig.host.received_bytes(), std::string(from_board.begin(), from_board.end()));
    std::vector<std::uint8_t> uart_got;
    for (const auto& r : rig.irqs.received())
        uart_got.push_back(r.value);
    ASSERT_EQ(std::string(uart_got.begin(), uart_got.end()), from_host);

    // Each line is decoded at its sender's rate, under the name with the space replaced.
    EXPECT_EQ(sigrok_uart_bytes(path, "UART2_TX", 113636),
              std::string(from_board.begin(), from_board.end()));
    EXPECT_EQ(sigrok_uart_bytes(path, "UART2_RX", 115200),
              std::string(uart_got.begin(), uart_got.end()));
}

}  // namespace
}  // namespace vboard::test
