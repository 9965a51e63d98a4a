#include "serve/reset_signal.h"

#include <signal.h>

#include <csignal>

namespace vboard {

namespace {

volatile std::sig_atomic_t g_asked = 0;
struct sigaction g_previous {};

void note(int) {
    g_asked = 1;
}

}  // namespace

ResetSignal::ResetSignal() {
    g_asked = 0;
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait returns with EINTR
    sigaction(SIGUSR1, &action, &g_previous);
}

ResetSignal::~ResetSignal() {
    sigaction(SIGUSR1, &g_previous, nullptr);
}

bool ResetSignal::pending() {
    return g_asked != 0;
}

bool ResetSignal::take() {
    const bool asked = g_asked != 0;
    g_asked = 0;
    return asked;
}

}  // namespace vboard
