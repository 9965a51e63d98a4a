#include "serve/realtime_pacer.h"

#include <algorithm>

#include <fmt/format.h>

namespace vboard {

namespace {

constexpr double kPicosPerNano = 1000.0;

// The longest wait ahead() gives: the loop looks again then.
constexpr std::chrono::seconds kLongestWait{1};

double seconds(std::chrono::nanoseconds d) {
    return std::chrono::duration<double>(d).count();
}

// Picoseconds from a double, kNever for what lies beyond the clock's range (a huge factor).
Picos saturated(double picos) {
    if (!(picos < static_cast<double>(kNever)))
        return kNever;
    return picos > 0 ? static_cast<Picos>(picos) : 0;
}

double picos_in(std::chrono::nanoseconds d) {
    return static_cast<double>(d.count()) * kPicosPerNano;
}

}  // namespace

void RealtimePacer::start(Picos board, Clock::time_point wall) {
    start_board_ = in_step_board_ = board;
    start_wall_ = in_step_wall_ = wall;
}

void RealtimePacer::set_factor(double factor, Picos board, Clock::time_point wall) {
    factor_ = factor;
    reported_ = false;
    start(board, wall);
}

Picos RealtimePacer::board_at(Clock::time_point wall) const {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(wall - start_wall_);
    if (since.count() <= 0)
        return start_board_;
    return deadline_after(start_board_, saturated(picos_in(since) * factor_));
}

Picos RealtimePacer::limit(Picos board, Clock::time_point wall) const {
    const Picos slice = saturated(picos_in(kLead) * factor_);
    return std::min(board_at(wall + kLead), deadline_after(board, slice));
}

std::chrono::nanoseconds RealtimePacer::ahead(Picos board, Clock::time_point wall) const {
    const Picos now = board_at(wall);
    if (board < now)
        return std::chrono::nanoseconds(0);
    // Until the wall clock is past the board's time, so that the board may run on.
    const double wait = (static_cast<double>(board - now) + 1) / kPicosPerNano / factor_;
    const auto longest = std::chrono::nanoseconds(kLongestWait);
    if (!(wait < static_cast<double>(longest.count())))
        return longest;
    return std::chrono::nanoseconds(static_cast<long long>(wait));
}

std::optional<std::string> RealtimePacer::check(Picos board, Clock::time_point wall) {
    const Picos now = board_at(wall);
    if (board >= now) {
        in_step_board_ = board;
        in_step_wall_ = wall;
        return std::nullopt;
    }
    const double behind = static_cast<double>(now - board) / kPicosPerNano / factor_;
    if (behind <= static_cast<double>(std::chrono::nanoseconds(kMaxLag).count()))
        return std::nullopt;
    // Start again from here: what is lost stays lost.
    const double achieved = static_cast<double>(board - in_step_board_) /
                            static_cast<double>(kPicosPerSecond) / seconds(wall - in_step_wall_);
    start(board, wall);
    if (reported_)
        return std::nullopt;
    reported_ = true;
    return fmt::format(
        "the board cannot keep up with real time: it ran at {:.3g} x real time, {:g} x asked; "
        "the time it loses is not made up",
        achieved, factor_);
}

}  // namespace vboard
