#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/machine.h"
#include "profile/run_recording.h"

namespace vboard {

// Where a called function returns to: an address with no memory, so the run
// stops there (as a run_to address) before anything is fetched.
inline constexpr std::uint32_t kCallReturnAddress = 0xC0DE0000;

struct CallResult {
    RunResult run;  // reason Address when the function returned
    std::uint32_t r0 = 0;
    std::uint32_t r1 = 0;
    bool returned() const { return run.reason == StopReason::Address; }
};

// Drives a Machine from a test: reset and run, call firmware functions with
// arguments and records in simulated RAM, act at the k-th logged access, read
// and write memory, registers and variables, snapshots. Works on any Machine,
// whatever models are attached to it (loading and running to a symbol are the
// machine's or the board's own).
class Harness {
  public:
    explicit Harness(Machine& machine);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    void reset();
    RunResult run_for(Picos duration) { return m_.run_for(duration); }

    // Copies bytes into the scratch area below the stack pointer and returns
    // their address. The area is used by the next call and given up after it.
    std::uint32_t place(std::span<const std::uint8_t> bytes, std::uint32_t align = 4);
    template <class T>
    std::uint32_t place(const T& record) {
        static_assert(std::is_trivially_copyable_v<T>);
        return place({reinterpret_cast<const std::uint8_t*>(&record), sizeof(T)}, alignof(T));
    }

    // Calls a function (in thread or handler mode, whichever the core is in; a
    // sleeping core is woken) with r0..r3 from the first four arguments and the
    // rest on the stack, returning to kCallReturnAddress. When it returns, the core's
    // registers are put back as they were before the call (memory keeps what the
    // function did); when it does not (time limit, fault, lockup) the machine is
    // left as the run left it.
    CallResult call(std::string_view function, std::initializer_list<std::uint32_t> args = {},
                    Picos max_duration = kPicosPerSecond);
    CallResult call(std::uint32_t address, std::span<const std::uint32_t> args,
                    Picos max_duration = kPicosPerSecond);

    // Runs `action` at the k-th access logged from now on (k >= 1), as the
    // access happens: an interrupt pended there is taken after that instruction.
    void at_access(std::uint64_t k, std::function<void(const AccessRecord&)> action);
    void pend_irq_at_access(std::uint64_t k, unsigned irq);
    void pend_irq(unsigned irq) { m_.exceptions().set_pending(kExcIrq0 + irq); }

    // Variables by symbol name, as a debugger reads and writes them.
    template <class T>
    T read(std::string_view symbol) const {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        m_.read_bytes(m_.symbol_address(symbol),
                      {reinterpret_cast<std::uint8_t*>(&value), sizeof(T)});
        return value;
    }
    template <class T>
    void write(std::string_view symbol, const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        m_.write_bytes(m_.symbol_address(symbol),
                       {reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)});
    }
    std::uint32_t address_of(std::string_view symbol) const { return m_.symbol_address(symbol); }

    std::uint32_t reg(unsigned n) const { return m_.reg(n); }
    void set_reg(unsigned n, std::uint32_t value) { m_.set_reg(n, value); }

    MachineSnapshot save() const { return m_.save(); }
    void restore(const MachineSnapshot& s) { m_.restore(s); }

    // Records from now on which lines run and where the cycles go (profile/run_recording.h:
    // the lcov tracefile and the profile), the image's DWARF read from `elf_path`; the
    // recording lasts as long as the harness, or until the next call. Throws ImageError when
    // the file has no debug information.
    RunRecording& record_execution(const std::string& elf_path);

    // Semihosting output (both handles) since the harness was made.
    const std::string& output() const { return output_; }

  private:
    class Trigger;

    Machine& m_;
    std::string output_;
    std::uint32_t scratch_ = 0;  // lowest byte placed so far, 0 when nothing is placed
    std::vector<std::unique_ptr<Trigger>> triggers_;
    std::unique_ptr<RunRecording> recording_;
};

}  // namespace vboard
