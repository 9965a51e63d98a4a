#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace vboard {

// A change that parts of the board watch (a clock's new rate, a routing change, a reset
// request): every watcher is told, in the order it started watching. Watchers are wiring,
// not state.
template <class... Args>
class Notifier {
  public:
    void watch(std::function<void(Args...)> watcher) { watchers_.push_back(std::move(watcher)); }
    void notify(Args... args) const {
        for (const auto& watcher : watchers_)
            watcher(args...);
    }

  private:
    std::vector<std::function<void(Args...)>> watchers_;
};

}  // namespace vboard
