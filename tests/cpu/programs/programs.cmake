# The CPU test programs, each run on the virtual board and under QEMU with the
# outputs compared. Shared by the cross build (which builds them) and the host
# build (whose differential test runs them).
set(VBOARD_CPU_TEST_PROGRAMS
    exit_failure
    alu
    conditions
    memory
    control_flow
    registers
    exceptions
    priorities
    faults
    softfloat
    branches
)

# Programs for the benchmarks (bench/, scripts/bench), not compared with QEMU:
# CPU-bound computations (a mix; SHA-256), and an idle loop paced by SysTick.
set(VBOARD_CPU_BENCH_PROGRAMS
    compute_bench
    sha256_bench
    idle_bench
)

# Programs that never end, run to a time limit by the tests with and without the idle
# fast-forward (tests/cpu/periodic_skip_test.cpp), not compared with QEMU.
set(VBOARD_CPU_TIMED_PROGRAMS
    periodic_tick
)
