#pragma once

namespace vboard {

// While one exists, SIGUSR1 asks for the board's reset instead of ending the program: it is
// counted, and interrupts a wait in ppoll (the handler does not restart it), so that a run
// loop resets the board between two slices. The previous handler comes back when it is
// destroyed.
class ResetSignal {
  public:
    ResetSignal();
    ResetSignal(const ResetSignal&) = delete;
    ResetSignal& operator=(const ResetSignal&) = delete;
    ~ResetSignal();

    // Whether SIGUSR1 arrived since the last take (several at once are one reset); take()
    // clears it.
    static bool pending();
    static bool take();
};

}  // namespace vboard
