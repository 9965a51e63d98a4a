#pragma once

#include <signal.h>

namespace vboard {

// Makes `note` the handler of `signal`, without SA_RESTART: a wait the signal interrupts (ppoll)
// returns with EINTR, so that a loop can act on what `note` noted. A signal that is ignored
// stays so when `keep_ignored` (SIGHUP under nohup). Returns the action to put back with
// sigaction when the handler is no longer wanted.
struct sigaction install_noting_handler(int signal, void (*note)(int), bool keep_ignored = false);

}  // namespace vboard
