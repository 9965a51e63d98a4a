#include "harness.h"

#include <fmt/format.h>

#include <memory>
#include <stdexcept>

namespace vboard {

// An access observer that runs one action at one access number.
class Harness::Trigger final : public AccessObserver {
  public:
    Trigger(AccessLog& log, std::uint64_t number, std::function<void(const AccessRecord&)> action)
        : log_(log), number_(number), action_(std::move(action)) {
        log_.add_observer(*this);
    }
    ~Trigger() {
        if (!done_) {
            log_.remove_observer(*this);
        }
    }
    Trigger(const Trigger&) = delete;
    Trigger& operator=(const Trigger&) = delete;

    void on_access(const AccessRecord& record, std::uint64_t number) override {
        if (done_ || number != number_) {
            return;
        }
        done_ = true;
        log_.remove_observer(*this);
        action_(record);
    }

  private:
    AccessLog& log_;
    std::uint64_t number_;
    std::function<void(const AccessRecord&)> action_;
    bool done_ = false;
};

Harness::Harness(Machine& machine) : m_(machine) {
    m_.set_semihosting_sink([this](int, std::string_view bytes) { output_.append(bytes); });
}

Harness::~Harness() = default;

void Harness::reset() {
    m_.reset();
    scratch_ = 0;
}

std::uint32_t Harness::place(std::span<const std::uint8_t> bytes, std::uint32_t align) {
    if (align == 0 || (align & (align - 1)) != 0) {
        throw std::invalid_argument("alignment must be a power of two");
    }
    const std::uint32_t top = scratch_ ? scratch_ : m_.reg(13);
    const std::uint32_t at = (top - static_cast<std::uint32_t>(bytes.size())) & ~(align - 1);
    if (!Memory::in_ram(at, static_cast<std::uint32_t>(bytes.size()))) {
        throw std::out_of_range(
            fmt::format("no room for {} bytes below 0x{:08x} in SRAM", bytes.size(), top));
    }
    m_.write_bytes(at, bytes);
    scratch_ = at;
    return at;
}

CallResult Harness::call(std::string_view function, std::initializer_list<std::uint32_t> args,
                         Picos max_duration) {
    return call(m_.symbol_address(function),
                std::span<const std::uint32_t>(args.begin(), args.size()), max_duration);
}

CallResult Harness::call(std::uint32_t address, std::span<const std::uint32_t> args,
                         Picos max_duration) {
    const CpuRegisters saved = m_.registers();
    std::uint32_t sp = (scratch_ ? scratch_ : m_.reg(13)) & ~7u;
    const std::size_t stacked = args.size() > 4 ? args.size() - 4 : 0;
    sp = (sp - 4 * static_cast<std::uint32_t>(stacked)) & ~7u;
    for (std::size_t i = 0; i < stacked; ++i) {
        m_.write32(sp + 4 * static_cast<std::uint32_t>(i), args[4 + i]);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        m_.set_reg(static_cast<unsigned>(i), i < args.size() ? args[i] : 0);
    }
    m_.set_reg(13, sp);
    m_.set_reg(14, kCallReturnAddress | 1);
    m_.set_reg(15, address | 1);
    m_.cpu().wake();
    CallResult result;
    result.run = m_.run_to(kCallReturnAddress, max_duration);
    result.r0 = m_.reg(0);
    result.r1 = m_.reg(1);
    if (result.returned()) {
        m_.registers() = saved;
    }
    scratch_ = 0;
    return result;
}

void Harness::at_access(std::uint64_t k, std::function<void(const AccessRecord&)> action) {
    if (k == 0) {
        throw std::invalid_argument("access numbers start at 1");
    }
    triggers_.push_back(
        std::make_unique<Trigger>(m_.access_log(), m_.access_log().total() + k, std::move(action)));
}

void Harness::pend_irq_at_access(std::uint64_t k, unsigned irq) {
    at_access(k, [this, irq](const AccessRecord&) { pend_irq(irq); });
}

RunRecording& Harness::record_execution(const std::string& elf_path) {
    recording_.reset();
    recording_ = std::make_unique<RunRecording>(m_, elf_path);
    return *recording_;
}

}  // namespace vboard
