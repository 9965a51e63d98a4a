#include "serve/stop_signals.h"

#include <signal.h>

#include <array>
#include <csignal>

namespace vboard {

namespace {

constexpr std::array<int, 2> kSignals{SIGINT, SIGTERM};

volatile std::sig_atomic_t g_received = 0;
std::array<struct sigaction, kSignals.size()> g_previous;

void note(int signal) {
    if (g_received == 0)
        g_received = signal;
}

}  // namespace

StopSignals::StopSignals() {
    g_received = 0;
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait returns with EINTR
    for (std::size_t k = 0; k < kSignals.size(); ++k)
        sigaction(kSignals[k], &action, &g_previous[k]);
}

StopSignals::~StopSignals() {
    for (std::size_t k = 0; k < kSignals.size(); ++k)
        sigaction(kSignals[k], &g_previous[k], nullptr);
}

int StopSignals::received() {
    return g_received;
}

}  // namespace vboard
