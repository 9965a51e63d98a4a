#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/vcd_writer.h"
#include "harness/code_watches.h"
#include "pin_record.h"
#include "profile/run_recording.h"

namespace vboard {

// A board as a script drives it, step by step (the Python module's board): loaded from an
// image, run to a time, to an address or to the host's next byte, with actions at chosen
// addresses, the edges of chosen pins recorded, and, when asked, every event of the board's
// stream kept, the register-access log kept, the waveform written and the execution recorded
// (coverage and the cycle profile).
class ScriptedBoard final : private EventSink, private StatefulAs<std::size_t> {
  public:
    // Loads the image and resets the chip; `vcd`, when not empty, records the serial lines and
    // PTC0 to PTC3 there from power-on; with `keep_events` the board's events are kept from
    // power-on (a record that grows with the run, and the board's events are made for it: the
    // jump over repeating periods then tells each period's events); with `keep_access_log` the
    // machine's register-access log records from power-on (it too grows with the run), else it
    // records nothing. Throws ImageError (ElfError for the file), std::invalid_argument for a
    // host rate the terminal cannot run at, and std::runtime_error for a waveform that cannot
    // be written.
    ScriptedBoard(const std::string& firmware, HostLineRate rate, const std::string& vcd,
                  bool keep_events, bool keep_access_log);
    ScriptedBoard(const ScriptedBoard&) = delete;
    ScriptedBoard& operator=(const ScriptedBoard&) = delete;
    ~ScriptedBoard();

    Board& board() { return *board_; }
    Machine& machine() { return board_->machine(); }
    CodeWatches& watches() { return watches_; }
    PinRecord& pins() { return pins_; }

    // Runs to `until`, to one of `stop_at`, or, with `to_next_byte`, until the host terminal
    // receives a byte; the watches' actions run on the way.
    RunResult run(Picos until, std::vector<std::uint32_t> stop_at, bool to_next_byte);

    // With keep_events, every event since power-on, in time order; after a restore (a snapshot's,
    // the history's), those up to the moment restored, then those of the board's run from there.
    bool keeps_events() const { return keep_events_; }
    std::span<const BoardEvent> events() const { return std::span(events_).first(state_); }

    bool keeps_access_log() const { return keep_access_log_; }

    // Records from now on which lines run and where the cycles go, the image's DWARF read from
    // its file; the recording lasts as long as the board. Throws ImageError when the image has
    // no debug information, std::logic_error when the board records already.
    RunRecording& record_execution();
    const RunRecording* recording() const { return recording_.get(); }

    // Ends the waveform at the present time. Throws std::runtime_error when it could not be
    // written.
    void finish();

  private:
    // Keeps the event; stops the run at a received byte when asked.
    void on_event(const BoardEvent& event) override;
    bool follows_restores() const override { return true; }
    // The state is how many of events_ the board has made up to now: a restore takes the others
    // back, but keeps them while the board makes them again as they were, so that a restore
    // forward (the history's, to its present) finds them there. Like the stream, it grows as
    // the jump over repeating periods tells each period's events.
    // (A restore forward past events taken back and made otherwise since keeps those left.)
    void restore_state(const std::any& state) override {
        state_ = std::min(state_in(state), events_.size());
    }
    bool repeats(const std::any&, const Period&) const override { return true; }

    std::string firmware_;
    std::unique_ptr<Board> board_;
    PinRecord pins_;
    CodeWatches watches_;
    std::unique_ptr<VcdWriter> vcd_;
    std::vector<BoardEvent> events_;           // those made, and beyond state_ those taken back
    std::unique_ptr<RunRecording> recording_;  // before board_ goes: it detaches from the machine
    bool keep_events_;
    bool keep_access_log_;
    bool to_next_byte_ = false;
};

}  // namespace vboard
