#pragma once

#include <termios.h>

namespace vboard {

// The terminal behind a descriptor in raw mode for as long as this exists, as a serial monitor
// has it: every key read as it is typed, nothing echoed, no signal keys (Ctrl-C is a byte for
// the line), no flow control. Output keeps one translation, LF to CR LF, when `crlf`.
// The terminal's own mode comes back when it is destroyed, and on every signal that ends or
// stops the program (a stop sets raw mode again when the program goes on); signals with a
// handler of their own keep it (SIGINT, SIGTERM and SIGHUP end a run cleanly, and the
// destructor restores). Only SIGKILL leaves the terminal raw (`stty sane` mends it). One at a
// time: the signal handlers keep the mode to restore in one place.
class RawTerminal {
  public:
    RawTerminal(int fd, bool crlf);
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    ~RawTerminal();
};

}  // namespace vboard
