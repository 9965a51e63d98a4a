// libFuzzer target: the core executes a random instruction stream from random
// registers for a bounded time. Whatever the stream does (undefined
// encodings, wild loads and stores, exception returns to nowhere, semihosting
// calls with garbage arguments), the host must neither crash nor hang: every
// input ends in a fault, a lockup, an exit or the time limit. The stream runs
// three times: as translated blocks in machine code (where the host has the JIT; every
// block compiled as it first runs),
// as interpreted blocks, and single-stepped; any difference in how the run ended,
// the registers, RAM, time, cycles, instructions or the diagnostics aborts.
//
// Input: r0..r15 (16 little-endian words; SP is used only when flag bit 7 is
// set, PC never), one flag byte (NZCV in bits 3:0, PRIMASK in bit 4), then the
// halfwords of the code at kCode.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/machine.h"

namespace {

constexpr std::uint32_t kCode = 0xC0;  // after the 48-word vector table
constexpr std::uint32_t kStackTop = vboard::kRamBase + vboard::kRamSize;
constexpr std::size_t kRegisterBytes = 16 * 4;
constexpr vboard::Picos kRunTime = 500 * vboard::kPicosPerMicro;  // 20000 cycles at 40 MHz

std::uint32_t word_at(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

struct Outcome {
    vboard::RunResult result;
    vboard::CpuRegisters regs;
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(vboard::kRamSize);
    vboard::Picos now;
    std::uint64_t cycles;
    std::uint64_t instructions;
    std::vector<std::string> diagnostics;

    bool operator==(const Outcome& o) const {
        return result.reason == o.result.reason && result.message == o.result.message &&
               result.pc == o.result.pc && regs == o.regs && ram == o.ram && now == o.now &&
               cycles == o.cycles && instructions == o.instructions && diagnostics == o.diagnostics;
    }
};

enum class Mode { Jit, Interpreted, Stepped };

Outcome run(const std::vector<std::uint8_t>& input, Mode mode) {
    const std::size_t code_bytes =
        std::min<std::size_t>(input.size() - kRegisterBytes - 1, vboard::kFlashSize - kCode);

    vboard::Machine machine;
    machine.set_block_translation(mode != Mode::Stepped);
    machine.set_jit(mode == Mode::Jit);
    machine.cpu().set_jit_warm_up(0);  // every block compiled as it first runs
    machine.set_semihosting_sink([](int, std::string_view) {});
    std::uint8_t* flash = machine.memory().flash_data();
    // Vector table: the initial SP, then every exception entering the stream
    // at its own place, so that handlers run random code too.
    std::uint32_t vectors[48];
    vectors[0] = kStackTop;
    for (std::uint32_t k = 1; k < 48; ++k) {
        vectors[k] = (kCode + 2 * k * 7 % std::max<std::size_t>(code_bytes, 2)) | 1;
    }
    vectors[1] = kCode | 1;
    std::memcpy(flash, vectors, sizeof vectors);
    std::memcpy(flash + kCode, input.data() + kRegisterBytes + 1, code_bytes);
    machine.reset();

    const std::uint8_t flags = input[kRegisterBytes];
    vboard::CpuRegisters& regs = machine.registers();
    for (unsigned n = 0; n < 15; ++n) {
        if (n != 13 || (flags & 0x80) != 0) {
            regs.r[n] = word_at(input.data() + 4 * n);
        }
    }
    regs.r[13] &= ~3u;
    regs.n = flags & 8;
    regs.z = flags & 4;
    regs.c = flags & 2;
    regs.v = flags & 1;
    regs.primask = flags & 0x10;

    Outcome o;
    o.result = machine.run_for(kRunTime);
    o.regs = machine.registers();
    machine.read_bytes(vboard::kRamBase, o.ram);
    o.now = machine.now();
    o.cycles = machine.clock().cycles();
    o.instructions = machine.clock().instructions();
    for (const vboard::Diagnostic& d : machine.diagnostics().all()) {
        o.diagnostics.push_back(d.text);
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> input(data, data + size);
    if (input.size() < kRegisterBytes + 1) {
        input.resize(kRegisterBytes + 1, 0);
    }
    const Outcome stepped = run(input, Mode::Stepped);
    if (!(run(input, Mode::Jit) == stepped) || !(run(input, Mode::Interpreted) == stepped)) {
        std::abort();  // the translated blocks did what single steps do not
    }
    return 0;
}
