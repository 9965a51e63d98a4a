#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "memory.h"
#include "run.h"

namespace vboard {

// The BKPT number of an ARM semihosting call.
inline constexpr std::uint32_t kSemihostingBkpt = 0xAB;

// Where semihosting output goes: handle 1 (stdout) or 2 (stderr) and the bytes.
using SemihostingSink = std::function<void(int handle, std::string_view bytes)>;

// How a call ends the run, if it does: Exit with its status, or SemihostingError.
struct SemihostingEnd {
    StopReason reason;
    std::string message;
    int exit_status = 0;
};

// ARM semihosting as the CPU test programs use it (BKPT 0xAB, the operation in r0, its argument
// in r1): SYS_WRITEC, SYS_WRITE0, SYS_WRITE to the sink, SYS_EXIT and SYS_EXIT_EXTENDED. Its
// arguments are read from flash and SRAM.
class Semihosting {
  public:
    explicit Semihosting(const Memory& memory) : memory_(memory) {}

    void set_sink(SemihostingSink sink) { sink_ = std::move(sink); }

    // Serves the call in r0 with its argument r1; a result goes into r0.
    std::optional<SemihostingEnd> call(std::uint32_t& r0, std::uint32_t r1);

  private:
    void emit(int handle, std::string_view bytes) const;

    const Memory& memory_;
    SemihostingSink sink_;
};

}  // namespace vboard
