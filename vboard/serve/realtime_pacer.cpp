#include "serve/realtime_pacer.h"

#include <algorithm>

#include <fmt/format.h>

namespace vboard {

namespace {

constexpr double kPicosPerNano = 1000.0;

double seconds(std::chrono::nanoseconds d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

void RealtimePacer::start(Picos board, Clock::time_point wall) {
    start_board_ = in_step_board_ = board;
    start_wall_ = in_step_wall_ = wall;
}

Picos RealtimePacer::board_at(Clock::time_point wall) const {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(wall - start_wall_);
    if (since.count() <= 0)
        return start_board_;
    return deadline_after(start_board_, static_cast<Picos>(static_cast<double>(since.count()) *
                                                           kPicosPerNano * factor_));
}

Picos RealtimePacer::limit(Picos board, Clock::time_point wall) const {
    const Picos slice = static_cast<Picos>(
        static_cast<double>(std::chrono::nanoseconds(kLead).count()) * kPicosPerNano * factor_);
    return std::min(board_at(wall + kLead), deadline_after(board, slice));
}

std::chrono::nanoseconds RealtimePacer::ahead(Picos board, Clock::time_point wall) const {
    const Picos now = board_at(wall);
    if (board <= now)
        return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(
        static_cast<long long>(static_cast<double>(board - now) / kPicosPerNano / factor_));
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
