#include "board/board.h"

#include <algorithm>

#include <fmt/format.h>

#include "board/board_diagnostics.h"

namespace vboard {

// The chip's reset of every peripheral model, as one part of the machine's reset, and its event.
class Board::ChipReset final : public Resettable {
  public:
    explicit ChipReset(Board& board) : board_(board) {}
    void reset() override {
        board_.reset_models();
        board_.events_.publish({board_.machine_.now(), ResetEvent{board_.next_reset_cause_}});
        board_.next_reset_cause_ = ResetCause::Software;
    }

  private:
    Board& board_;
};

// The edges of PTC0 to PTC3 as events. It keeps nothing: the event stream follows a jump over
// repeating periods.
class Board::PinEvents final : public SignalWatcher {
  public:
    PinEvents(Board& board) : events_(board.events_) {
        for (unsigned bit = 0; bit < 4; ++bit)
            board.pin(Port::C, bit).watch(*this);
    }
    void on_signal(const Signal& signal, bool level, Picos at) override {
        events_.publish({at, PinEvent{signal.name(), level}});
    }
    bool follows_repeats() const override { return true; }

  private:
    EventStream& events_;
};

Board::Board(HostLineRate host_rate)
    : scheduler_(machine_.scheduler()),
      mux_(scheduler_, chip_.pins(), chip_.sim(), {&chip_.uart(0), &chip_.uart(1), &chip_.uart(2)},
           {&chip_.uart_tx(0), &chip_.uart_tx(1), &chip_.uart_tx(2)},
           {&chip_.uart_rx(0), &chip_.uart_rx(1), &chip_.uart_rx(2)}, host_to_board_,
           board_to_host_),
      host_(scheduler_, host_tx_, board_to_host_, host_rate),
      line_faults_(scheduler_, host_tx_, host_to_board_),
      chip_reset_(std::make_unique<ChipReset>(*this)),
      pin_events_(std::make_unique<PinEvents>(*this)) {
    Stateful* parts[] = {&host_,    &host_to_board_, &board_to_host_,
                         &host_tx_, &line_faults_,   &events_};
    for (Stateful* part : parts)
        machine_.add_state(*part);
    machine_.add_resettable(*chip_reset_);

    // The watchdog resets the chip from inside its own event or a bus write: the reset runs
    // as an event of its own, due at once, before the core executes another instruction.
    wdog().on_reset([this] { watchdog_reset_.schedule(scheduler_.now()); });
    host_.listen({
        [this](const HostReceivedByte& b) {
            events_.publish({b.received, RxEvent{b.value, b.start, b.framing_error}});
        },
        [this](std::uint8_t byte, Picos at) {
            events_.publish({at, TxEvent{byte}});
        },
        [this](HostLineRate rate) {
            events_.publish({scheduler_.now(), HostRateEvent{rate}});
        },
    });
    machine_.diagnostics().on_report([this](const Diagnostic& d) {
        events_.publish({d.at, DiagnosticEvent{d.level, d.text}});
    });
    machine_.set_loop_namer([this](std::uint32_t pc, unsigned exception) {
        return stuck_loop_place(machine_, pc, exception);
    });
    sim().on_routing_change([this] { mux_.update(); });
    for (unsigned k = 0; k < 3; ++k)
        uart(k).on_transmitter_change([this] { mux_.update(); });

    reset_models();
}

Board::~Board() = default;

void Board::reset_models() {
    // The lines' edges due by now reach the pins before the reset releases them.
    scheduler_.settle_deferred(scheduler_.now());
    chip_.reset();
    watchdog_reset_.cancel();
    mux_.update();
    clocks().announce();
}

void Board::load(const std::string& elf_path) {
    const ProgramImage image = ElfImage::read_file(elf_path, kMemoryBytes).program();
    try {
        load(image);
    } catch (const ImageError& e) {
        throw ImageError(fmt::format("{}: {}", elf_path, e.what()));  // the memory map's refusal
    }
    image_path_ = elf_path;
}

void Board::load(const ProgramImage& image) {
    image_path_.clear();
    machine_.load(image);
    for (std::string& finding : flash_configuration_findings(machine_))
        machine_.diagnostics().report(machine_.now(), std::move(finding));
    reset(ResetCause::Start);
}

void Board::reset(ResetCause cause) {
    next_reset_cause_ = cause;
    machine_.reset();
}

std::vector<Signal*> Board::waveform_signals() {
    return {&host_to_board_,  &board_to_host_,  &pin(Port::C, 0),
            &pin(Port::C, 1), &pin(Port::C, 2), &pin(Port::C, 3)};
}

RunResult Board::run_for(Picos duration) {
    return run({deadline_after(machine_.now(), duration), {}});
}

RunResult Board::run_to(std::string_view symbol, Picos max_duration) {
    return run({deadline_after(machine_.now(), max_duration), {machine_.symbol_address(symbol)}});
}

RunResult Board::run(const RunLimits& limits) {
    // Watchers added since the last run may need each edge of a frame on the line; after the
    // run every edge due by its end is on the lines, for whoever looks at them.
    scheduler_.review_deferred();
    RunResult result = machine_.run(limits);
    scheduler_.settle_deferred(scheduler_.now());
    return result;
}

}  // namespace vboard
