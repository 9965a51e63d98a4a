// Linux's termios2 carries the speed as a number; <termios.h> (whose struct termios clashes
// with the kernel's) only knows the B-constants, so this file alone uses the kernel header.
#include "serve/terminal_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vboard {

unsigned terminal_speed(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        throw std::runtime_error(std::string("cannot read the terminal's speed: ") +
                                 std::strerror(errno));
    return settings.c_ospeed;
}

}  // namespace vboard
