# The CPU test programs, each run on the virtual board and under QEMU with the
# outputs compared. Shared by the cross build (which builds them) and the host
# build (whose differential test runs them).
set(VBOARD_CPU_TEST_PROGRAMS
    hello
    alu
    conditions
    memory
    control_flow
    registers
    exceptions
)
