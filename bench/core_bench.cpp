// The core's speed in-process: the CPU-bound and the idle benchmark programs on
// the board (the chip's models attached, as on the chip), reported as simulated
// core cycles, instructions and simulated seconds per wall-clock second.
#include <benchmark/benchmark.h>

#include <string>

#include "board/board.h"

namespace {

// Takes a bare name: "idle_bench" becomes idle_bench.elf in the directory set by
// VBOARD_CPU_PROGRAMS_DIR.
vboard::ElfImage program(const char* name) {
    return vboard::ElfImage::read_file(std::string(VBOARD_CPU_PROGRAMS_DIR) + "/" + name + ".elf",
                                       vboard::kMemoryBytes);
}

void run_program(benchmark::State& state, const char* name, vboard::Picos limit) {
    // Read before the loop, so that reading the file stays out of the measured time.
    const vboard::ElfImage image = program(name);
    double simulated_seconds = 0;
    double cycles = 0;
    double instructions = 0;
    for (auto _ : state) {
        // A fresh board for each iteration, so the time and instruction count read below belong to
        // one run. Its construction and the load are measured too.
        vboard::Board board;
        vboard::Machine& machine = board.machine();
        // Program output is dropped, so printing does not weigh on the figures.
        machine.set_semihosting_sink([](int, std::string_view) {});
        board.load(image.program());
        vboard::RunResult result = board.run_for(limit);
        benchmark::DoNotOptimize(result);
        // The time reached, not `limit`: a run that stops early counts for less.
        double seconds = static_cast<double>(machine.now()) / vboard::kPicosPerSecond;
        simulated_seconds += seconds;
        cycles += seconds * static_cast<double>(machine.core_hz());
        instructions += static_cast<double>(machine.clock().instructions());
    }
    // kIsRate divides the total by the time the library measured: 120 simulated seconds in 0.5 s
    // give 240.
    state.counters["sim_s_per_s"] =
        benchmark::Counter(simulated_seconds, benchmark::Counter::kIsRate);
    state.counters["core_Hz"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["instr_per_s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    // Averaged per iteration, so host speed does not enter into it.
    state.counters["instructions"] =
        benchmark::Counter(instructions, benchmark::Counter::kAvgIterations);
}

void BM_ComputeProgram(benchmark::State& state) {
    run_program(state, "compute_bench", 1000 * vboard::kPicosPerSecond);
}
BENCHMARK(BM_ComputeProgram)->Unit(benchmark::kMillisecond);

void BM_IdleProgram(benchmark::State& state) {
    run_program(state, "idle_bench", 60 * vboard::kPicosPerSecond);
}
BENCHMARK(BM_IdleProgram)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
