#pragma once

#include <functional>

#include "board/board.h"
#include "serve/line_bridge.h"
#include "serve/realtime_pacer.h"
#include "serve/session_record.h"
#include "serve/terminal_port.h"

namespace vboard {

// Gives the board an input from outside, `apply`, described by `what` (the debugger's history
// logs it).
using BoardInput = std::function<void(std::string what, std::function<void(Board&)> apply)>;

// Who steers a run from outside between its slices (the page): it may hold the board still,
// pace it at another factor or not at all, and is given the time between slices.
class SessionControl {
  public:
    // The pacer that keeps the board's pace now; nullptr: as fast as it goes.
    virtual RealtimePacer* pacer() = 0;
    // Whether the board stands still now (paused, or waiting for a client to catch up).
    virtual bool holding() const = 0;
    // How far a slice runs without a pacer.
    virtual Picos free_slice() const = 0;
    // Waits up to `timeout` for what comes from outside, and acts on it.
    virtual void wait(std::chrono::nanoseconds timeout) = 0;

  protected:
    ~SessionControl() = default;
};

// What drives a run besides the board itself; every part may be absent.
struct SessionParts {
    RealtimePacer* pacer = nullptr;  // simulated time in step with the wall clock
    TerminalPort* port = nullptr;    // a client on the line, joined to the host by `bridge`
    LineBridge* bridge = nullptr;
    RecordReader* replay = nullptr;  // entries given to the host at their times
    LineBridge::Recorder replayed;   // told of each replay entry given to the host
    // Gives the board an input from outside (a reset, a break on the line), the debugger's
    // history logging it; none: given at once.
    BoardInput input;
    std::function<bool()> in_past;        // the board runs through the debugger's history: unpaced
    SessionControl* control = nullptr;    // takes the pacer's place when there
    bool exit_on_hangup = false;          // the client hanging up ends the run
    bool stop_on_signals = false;         // the signals of StopSignals end the run
    bool reset_on_signal = false;         // SIGUSR1 resets the board (a ResetSignal exists)
    PortNotice notice;                    // one line for the user
    std::function<std::string()> status;  // the line a client's status request shows
};

// Runs the board to a time (the end of a slice) and says how that run ended.
using SliceRunner = std::function<RunResult(Picos until)>;

// Runs the board to `until` (kNever: until a signal or a hang-up ends it) in slices, each
// through `run_slice`:
// one slice as fast as possible without a pacer, a client or a replay; else slices ended by
// the pacer's lead, a replay entry's time, and every few milliseconds for the client and the
// signals. Between slices the client's bytes go to the host and the host's to the client, and
// its requests are done in their place among the bytes: the host's rate, a break, the chip's
// reset (SIGUSR1's too), a status line; the control (with its pacer, or its free slices) is
// given the time, and while it holds the board no slice runs and the pacing starts again from
// where it stood. The run ends at the time limit, when the image exits or breaks, on a signal
// (Stopped, "stopped by SIGINT"), when the client quits, or when it hangs up with
// exit_on_hangup. Throws RecordError for a malformed line of the replay.
RunResult run_session(Board& board, Picos until, const SliceRunner& run_slice,
                      const SessionParts& parts);

}  // namespace vboard
