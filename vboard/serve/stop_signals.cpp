#include "serve/stop_signals.h"

#include <signal.h>

#include <array>
#include <csignal>

#include "serve/noting_handler.h"

namespace vboard {

namespace {

// SIGHUP too, so that closing the terminal vboard runs in ends the run as cleanly (the link
// removed, the record in place); but not under nohup, which asks for it to be ignored.
constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_received = 0;
std::array<struct sigaction, kSignals.size()> g_previous;

void note(int signal) {
    if (g_received == 0)
        g_received = signal;
}

}  // namespace

StopSignals::StopSignals() {
    g_received = 0;
    for (std::size_t k = 0; k < kSignals.size(); ++k)
        g_previous[k] = install_noting_handler(kSignals[k], note, kSignals[k] == SIGHUP);
}

StopSignals::~StopSignals() {
    for (std::size_t k = 0; k < kSignals.size(); ++k)
        sigaction(kSignals[k], &g_previous[k], nullptr);
}

int StopSignals::received() {
    return g_received;
}

const volatile std::sig_atomic_t& StopSignals::flag() {
    return g_received;
}

}  // namespace vboard
