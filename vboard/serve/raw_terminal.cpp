#include "serve/raw_terminal.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vboard {

namespace {

// The signals whose default action ends the program, and SIGTSTP, which stops it.
constexpr std::array<int, 14> kSignals{SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                       SIGFPE,  SIGUSR2, SIGSEGV, SIGPIPE, SIGALRM,
                                       SIGXCPU, SIGXFSZ, SIGSYS,  SIGTSTP};

// For the handlers, which may only make async-signal-safe calls.
int g_fd = -1;
termios g_saved{};
termios g_raw{};
std::array<struct sigaction, kSignals.size()> g_previous;
std::array<bool, kSignals.size()> g_installed{};

void on_signal(int signal) {
    const int saved_errno = errno;
    tcsetattr(g_fd, TCSANOW, &g_saved);
    // The default action, at once: the program ends (or stops, and goes on from here).
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    struct sigaction ours {};
    sigaction(signal, &default_action, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Continued after a stop.
    sigaction(signal, &ours, nullptr);
    tcsetattr(g_fd, TCSANOW, &g_raw);
    errno = saved_errno;
}

}  // namespace

RawTerminal::RawTerminal(int fd, bool crlf) {
    if (tcgetattr(fd, &g_saved) != 0)
        throw std::runtime_error(std::string("cannot read the terminal's mode: ") +
                                 std::strerror(errno));
    g_fd = fd;
    g_raw = g_saved;
    cfmakeraw(&g_raw);
    g_raw.c_oflag = crlf ? (OPOST | ONLCR) : 0;
    g_raw.c_cc[VMIN] = 1;
    g_raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSAFLUSH, &g_raw) != 0)
        throw std::runtime_error(std::string("cannot set the terminal raw: ") +
                                 std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    for (std::size_t k = 0; k < kSignals.size(); ++k) {
        sigaction(kSignals[k], nullptr, &g_previous[k]);
        // A signal with a handler (a sanitizer's) or ignored keeps it.
        g_installed[k] =
            g_previous[k].sa_handler == SIG_DFL && (g_previous[k].sa_flags & SA_SIGINFO) == 0;
        if (g_installed[k])
            sigaction(kSignals[k], &action, nullptr);
    }
}

RawTerminal::~RawTerminal() {
    tcsetattr(g_fd, TCSADRAIN, &g_saved);
    for (std::size_t k = 0; k < kSignals.size(); ++k) {
        if (g_installed[k])
            sigaction(kSignals[k], &g_previous[k], nullptr);
        g_installed[k] = false;
    }
}

}  // namespace vboard
