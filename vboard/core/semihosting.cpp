/*
 * Carries out one semihosting request per call: the operation number picks a case, which reads its
 * arguments out of the target's memory, passes output bytes to the sink through emit, and returns
 * either nothing, so that the run goes on, or a SemihostingEnd that stops it. A program's own exit
 * and a request that cannot be served both come back that way, told apart by the stop reason.
 * Nothing is remembered from one call to the next.
 */
#include "semihosting.h"

#include <fmt/format.h>

namespace vboard {

namespace {

constexpr std::uint32_t kAdpStoppedApplicationExit = 0x20026;

}  // namespace

void Semihosting::emit(int handle, std::string_view bytes) const {
    // Without a sink the bytes are dropped and the call still succeeds; calling an empty
    // std::function would throw.
    if (sink_) {
        sink_(handle, bytes);
    }
}

std::optional<SemihostingEnd> Semihosting::call(std::uint32_t& r0, std::uint32_t r1) {
    auto error = [](std::string what) {
        return SemihostingEnd{StopReason::SemihostingError, "semihosting: " + what};
    };
    auto word = [&](std::uint32_t address, std::uint32_t& out) {
        return memory_.read(address, &out, 4);
    };
    const std::uint32_t op = r0;
    const std::uint32_t arg = r1;
    switch (op) {
        case 0x03: {  // SYS_WRITEC
            char c;
            if (!memory_.read(arg, &c, 1)) {
                return error(fmt::format("SYS_WRITEC argument 0x{:08x} outside memory", arg));
            }
            emit(1, std::string_view(&c, 1));
            return std::nullopt;
        }
        case 0x04: {  // SYS_WRITE0
            std::string text;
            // Nothing is emitted until the NUL is found, so a string that runs out of memory
            // leaves no partial output.
            for (std::uint32_t a = arg;; ++a) {
                char c;
                if (!memory_.read(a, &c, 1)) {
                    return error(
                        fmt::format("SYS_WRITE0 string at 0x{:08x} runs out of memory", arg));
                }
                if (c == 0) {
                    break;
                }
                text.push_back(c);
            }
            emit(1, text);
            return std::nullopt;
        }
        case 0x05: {  // SYS_WRITE: handle, buffer, length; r0 = bytes not written
            std::uint32_t handle, buffer, length;
            if (!word(arg, handle) || !word(arg + 4, buffer) || !word(arg + 8, length)) {
                return error(fmt::format("SYS_WRITE block at 0x{:08x} outside memory", arg));
            }
            // The buffer must lie in flash or SRAM before anything is allocated for it.
            if (length > 0 && !Memory::in_flash(buffer, length) &&
                !Memory::in_ram(buffer, length)) {
                return error(fmt::format("SYS_WRITE buffer at 0x{:08x} outside memory", buffer));
            }
            std::string bytes(length, '\0');
            if (length > 0) {
                memory_.read(buffer, bytes.data(), length);
            }
            if (handle == 1 || handle == 2) {
                emit(static_cast<int>(handle), bytes);
                r0 = 0;
            } else {
                // Another handle does not end the run: r0 = length tells the program that none of
                // its bytes were written.
                r0 = length;
            }
            return std::nullopt;
        }
        case 0x18:  // SYS_EXIT: r1 is the reason
            // Here the argument is the reason itself, not an address.
            return SemihostingEnd{StopReason::Exit, fmt::format("exit (reason 0x{:x})", arg),
                                  arg == kAdpStoppedApplicationExit ? 0 : 1};
        case 0x20: {  // SYS_EXIT_EXTENDED: r1 points to reason, subcode
            std::uint32_t reason, subcode;
            if (!word(arg, reason) || !word(arg + 4, subcode)) {
                return error(
                    fmt::format("SYS_EXIT_EXTENDED block at 0x{:08x} outside memory", arg));
            }
            // The subcode counts only with reason 0x20026: with subcode 3 the status is 3, while
            // another reason gives 1 even if its subcode is 0.
            const int status = reason == kAdpStoppedApplicationExit ? static_cast<int>(subcode) : 1;
            return SemihostingEnd{StopReason::Exit,
                                  fmt::format("exit (reason 0x{:x}, status {})", reason, status),
                                  status};
        }
        default:
            return error(fmt::format("unsupported operation 0x{:x}", op));
    }
}

}  // namespace vboard
