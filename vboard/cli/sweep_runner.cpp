#include "cli/sweep_runner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "cli/run_report.h"
#include "cli/run_session.h"
#include "serve/stop_signals.h"

namespace vboard {

void check_firmware(const std::string& firmware) {
    RunOptions load;
    load.firmware = firmware;
    load.json = true;
    load.run_for = 0;
    try {
        run_board(load);
    } catch (const std::exception& e) {
        throw SweepError(e.what());
    }
}

std::vector<PointResult> run_sweep(const std::vector<SweepPoint>& points,
                                   const std::string& firmware, unsigned jobs,
                                   const std::function<void(std::size_t)>& done) {
    std::vector<PointResult> results(points.size());
    std::atomic<std::size_t> next{0};
    std::mutex finished_lock;
    std::size_t finished = 0;
    auto work = [&] {
        for (std::size_t i = next++; i < points.size() && StopSignals::received() == 0;
             i = next++) {
            try {
                const RunReport report = run_board(point_run(points[i], firmware));
                results[i] = point_result(points[i], report_json(report));
            } catch (const std::exception& e) {
                results[i] = failed_point(points[i], e.what());
            }
            if (StopSignals::received() != 0)
                return;  // the run may have been cut short
            const std::lock_guard lock(finished_lock);
            done(++finished);
        }
    };
    const std::size_t threads =
        std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(points.size(), 1));
    {
        std::vector<std::jthread> pool;
        for (std::size_t t = 0; t < threads; ++t)
            pool.emplace_back(work);
    }
    return results;
}

}  // namespace vboard
