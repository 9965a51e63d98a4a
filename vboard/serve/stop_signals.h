#pragma once

#include <csignal>

namespace vboard {

// While one exists, SIGINT, SIGTERM and SIGHUP (unless it is ignored, as under nohup) do not end
// the program: they are noted, and interrupt a wait in ppoll (the handlers do not restart it),
// so that a run loop can end cleanly between two slices. The previous handlers come back when
// it is destroyed.
class StopSignals {
  public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();

    // The signal that arrived first, 0 while none has.
    static int received();
    // The same as a flag a run looks at (Machine::set_stop_flag).
    static const volatile std::sig_atomic_t& flag();
};

}  // namespace vboard
