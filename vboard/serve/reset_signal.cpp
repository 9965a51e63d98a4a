#include "serve/reset_signal.h"

#include <signal.h>

#include <csignal>

#include "serve/noting_handler.h"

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
    g_previous = install_noting_handler(SIGUSR1, note);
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
