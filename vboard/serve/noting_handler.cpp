#include "serve/noting_handler.h"

namespace vboard {

struct sigaction install_noting_handler(int signal, void (*note)(int), bool keep_ignored) {
    struct sigaction previous {};
    sigaction(signal, nullptr, &previous);
    if (keep_ignored && previous.sa_handler == SIG_IGN)
        return previous;
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    sigaction(signal, &action, nullptr);
    return previous;
}

}  // namespace vboard
