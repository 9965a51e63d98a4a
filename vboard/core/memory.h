#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stateful.h"

namespace vboard {

static_assert(std::endian::native == std::endian::little, "the host must be little-endian");

// The SKEAZ128's memories: 128 KiB of flash at 0 (read-only to the program)
// and 16 KiB of SRAM at 0x1FFFF000. RAM contents are board state; flash is the
// loaded image and not part of a snapshot.
inline constexpr std::uint32_t kFlashBase = 0x00000000;
inline constexpr std::uint32_t kFlashSize = 0x20000;
inline constexpr std::uint32_t kRamBase = 0x1FFFF000;
inline constexpr std::uint32_t kRamSize = 0x4000;
// The most an image can load: flash and SRAM together.
inline constexpr std::uint32_t kMemoryBytes = kFlashSize + kRamSize;

struct MemoryState {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize, 0);

    bool operator==(const MemoryState&) const = default;
};

class Memory : public StatefulAs<MemoryState> {
  public:
    Memory() : flash_(kFlashSize, 0xFF) {}

    static bool in_flash(std::uint32_t address, std::uint32_t size) {
        return address < kFlashSize && size <= kFlashSize - address;
    }
    static bool in_ram(std::uint32_t address, std::uint32_t size) {
        return address - kRamBase < kRamSize && size <= kRamSize - (address - kRamBase);
    }

    // Host pointers for the core's fast path; the caller has checked the range.
    std::uint8_t* ram_at(std::uint32_t address) { return state_.ram.data() + (address - kRamBase); }
    const std::uint8_t* flash_at(std::uint32_t address) const { return flash_.data() + address; }
    // For loading and patching the image from outside; counts as a write (see flash_writes()).
    std::uint8_t* flash_data() {
        ++flash_writes_;
        return flash_.data();
    }

    // Flash and RAM as a debugger sees them; false outside both.
    bool read(std::uint32_t address, void* out, std::uint32_t size) const;
    bool write(std::uint32_t address, const void* in, std::uint32_t size);

    void erase_flash() {
        ++flash_writes_;
        std::fill(flash_.begin(), flash_.end(), 0xFF);
    }

    // Count the changes made from outside the core: of flash by write(), erase_flash() and
    // flash_data(), of RAM by write() and restore_state(). The core's translations of code in
    // each are valid while its count stays the same.
    std::uint64_t flash_writes() const { return flash_writes_; }
    std::uint64_t ram_writes() const { return ram_writes_; }

    void restore_state(const std::any& state) override {
        StatefulAs::restore_state(state);
        ++ram_writes_;
    }

    // RAM holds no times: it repeats when unchanged (flash changes only from outside a run).
    bool repeats(const std::any& earlier, const Period&) const override {
        return unchanged_since(earlier);
    }

  private:
    std::vector<std::uint8_t> flash_;
    std::uint64_t flash_writes_ = 0;
    std::uint64_t ram_writes_ = 0;
};

inline bool Memory::read(std::uint32_t address, void* out, std::uint32_t size) const {
    if (in_ram(address, size)) {
        std::memcpy(out, state_.ram.data() + (address - kRamBase), size);
        return true;
    }
    if (in_flash(address, size)) {
        std::memcpy(out, flash_.data() + address, size);
        return true;
    }
    return false;
}

inline bool Memory::write(std::uint32_t address, const void* in, std::uint32_t size) {
    if (in_ram(address, size)) {
        ++ram_writes_;
        std::memcpy(state_.ram.data() + (address - kRamBase), in, size);
        return true;
    }
    if (in_flash(address, size)) {
        ++flash_writes_;
        std::memcpy(flash_.data() + address, in, size);
        return true;
    }
    return false;
}

}  // namespace vboard
