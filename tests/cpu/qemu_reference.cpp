/*
 * Passes the ELF and timeout to run_child with display, monitor and serial off, so that QEMU's
 * stdio chardev serves semihosting alone.
 */
#include "qemu_reference.h"

namespace vboard::test {

ChildResult run_on_qemu(const std::string& elf, std::chrono::milliseconds timeout) {
    return run_child({kQemu, "-M", "microbit", "-nodefaults", "-display", "none", "-monitor",
                      "none", "-serial", "none", "-chardev", "stdio,id=sh", "-semihosting-config",
                      "enable=on,target=native,chardev=sh", "-kernel", elf},
                     timeout);
}

}  // namespace vboard::test
