#include "board/board.h"

#include <algorithm>

#include <fmt/format.h>

#include "board/board_diagnostics.h"

namespace vboard {

namespace {

// A UART's block on the chip's bus; the model answers its eight registers and refuses the rest.
constexpr std::uint32_t kUartBlockSize = 0x1000;

}  // namespace

// The chip's reset of every peripheral model, as one part of the machine's reset.
class Board::ChipReset final : public Resettable {
  public:
    explicit ChipReset(Board& board) : board_(board) {}
    void reset() override { board_.reset_models(); }

  private:
    Board& board_;
};

Board::Board(HostLineRate host_rate)
    : scheduler_(machine_.scheduler()),
      sim_(scheduler_, machine_.diagnostics()),
      osc_(scheduler_),
      ics_(scheduler_, machine_.diagnostics(), osc_),
      clocks_(osc_, ics_, sim_),
      wdog_(scheduler_, clocks_, machine_.diagnostics()),
      pins_(scheduler_),
      port_(pins_, scheduler_),
      pit_(scheduler_, clocks_, machine_.interrupts(), machine_.diagnostics()),
      pwt_(scheduler_, clocks_, sim_, machine_.interrupts(), machine_.diagnostics()),
      uart_rx_{Signal{"UART0 RXD", true}, Signal{"UART1 RXD", true}, Signal{"UART2 RXD", true}},
      uart_tx_{Signal{"UART0 TXD", true}, Signal{"UART1 TXD", true}, Signal{"UART2 TXD", true}},
      uart_{std::make_unique<Uart>(kUart0, scheduler_, clocks_, machine_.interrupts(),
                                   machine_.diagnostics(), uart_tx_[0], uart_rx_[0]),
            std::make_unique<Uart>(kUart1, scheduler_, clocks_, machine_.interrupts(),
                                   machine_.diagnostics(), uart_tx_[1], uart_rx_[1]),
            std::make_unique<Uart>(kUart2, scheduler_, clocks_, machine_.interrupts(),
                                   machine_.diagnostics(), uart_tx_[2], uart_rx_[2])},
      mux_(scheduler_, pins_, sim_, {uart_[0].get(), uart_[1].get(), uart_[2].get()},
           {&uart_tx_[0], &uart_tx_[1], &uart_tx_[2]}, {&uart_rx_[0], &uart_rx_[1], &uart_rx_[2]},
           host_to_board_, board_to_host_),
      host_(scheduler_, host_tx_, board_to_host_, host_rate),
      line_faults_(scheduler_, host_tx_, host_to_board_),
      chip_reset_(std::make_unique<ChipReset>(*this)) {
    for (unsigned b = 0; b < 3; ++b) {
        gpio_[b] = std::make_unique<Gpio>(static_cast<Gpio::Block>(b), pins_, scheduler_,
                                          machine_.diagnostics());
    }

    machine_.attach(Sim::kBase, Sim::kSize, sim_);
    machine_.attach(Osc::kBase, Osc::kSize, osc_);
    machine_.attach(Ics::kBase, Ics::kSize, ics_);
    machine_.attach(Wdog::kBase, Wdog::kSize, wdog_);
    machine_.attach(PortControl::kBase, PortControl::kSize, port_);
    for (unsigned b = 0; b < 3; ++b)
        machine_.attach(Gpio::base_of(static_cast<Gpio::Block>(b)), Gpio::kSize, *gpio_[b]);
    machine_.attach(Pit::kBase, Pit::kSize, pit_);
    machine_.attach(Pwt::kBase, Pwt::kSize, pwt_);
    const UartInstance* instances[] = {&kUart0, &kUart1, &kUart2};
    for (unsigned k = 0; k < 3; ++k)
        machine_.attach(instances[k]->base, kUartBlockSize, *uart_[k]);

    Stateful* parts[] = {&sim_,           &osc_,     &ics_,        &wdog_, &pins_,
                         &port_,          &pit_,     &pwt_,        &host_, &host_to_board_,
                         &board_to_host_, &host_tx_, &line_faults_};
    for (Stateful* part : parts)
        machine_.add_state(*part);
    for (unsigned k = 0; k < 3; ++k) {
        machine_.add_state(*gpio_[k]);
        machine_.add_state(*uart_[k]);
        machine_.add_state(uart_rx_[k]);
        machine_.add_state(uart_tx_[k]);
    }
    machine_.add_resettable(*chip_reset_);

    clocks_.on_core_clock([this](std::uint64_t hz) { machine_.set_core_hz(hz); });
    // The watchdog resets the chip from inside its own event or a bus write: the reset runs
    // as an event of its own, due at once, before the core executes another instruction.
    wdog_.on_reset([this] { watchdog_reset_.schedule(scheduler_.now()); });
    machine_.set_loop_namer([this](std::uint32_t pc, unsigned exception) {
        return stuck_loop_place(machine_, pc, exception);
    });
    sim_.on_routing_change([this] { mux_.update(); });
    for (unsigned k = 0; k < 3; ++k) {
        uart_[k]->on_transmitter_change([this] { mux_.update(); });
        pwt_.connect_uart_rx(k, uart_rx_[k]);
    }

    reset_models();
}

Board::~Board() = default;

void Board::reset_models() {
    sim_.reset();
    osc_.reset();
    ics_.reset();
    wdog_.reset();
    pins_.reset();
    port_.reset();
    for (auto& gpio : gpio_)
        gpio->reset();
    pit_.reset();
    pwt_.reset();
    for (auto& uart : uart_)
        uart->reset();
    watchdog_reset_.cancel();
    mux_.update();
    clocks_.announce();
}

void Board::load(const std::string& elf_path) {
    const ProgramImage image = ElfImage::read_file(elf_path, kMemoryBytes).program();
    try {
        load(image);
    } catch (const ImageError& e) {
        throw ImageError(fmt::format("{}: {}", elf_path, e.what()));  // the memory map's refusal
    }
}

void Board::load(const ProgramImage& image) {
    machine_.load(image);
    for (std::string& finding : flash_configuration_findings(machine_))
        machine_.diagnostics().report(machine_.now(), std::move(finding));
    machine_.reset();
}

RunResult Board::run_for(Picos duration) {
    return run({deadline_after(machine_.now(), duration), {}});
}

RunResult Board::run_to(std::string_view symbol, Picos max_duration) {
    return run({deadline_after(machine_.now(), max_duration), {machine_.symbol_address(symbol)}});
}

RunResult Board::run(const RunLimits& limits) {
    return machine_.run(limits);
}

}  // namespace vboard
