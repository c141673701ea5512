#include "sim/mac.h"

#include <algorithm>
#include <mutex>

namespace sim {

struct Timeline::State {
    std::mutex mutex;
    std::vector<std::pair<base::Instant, std::function<void()>>> pending;
};

Timeline::Timeline(base::ManualClock& clock) : clock_(clock), state_(std::make_shared<State>()) {
    clock_.set_hook([state = state_](base::Instant now) {
        std::vector<std::pair<base::Instant, std::function<void()>>> due;
        {
            std::lock_guard lock(state->mutex);
            auto split = std::stable_partition(state->pending.begin(), state->pending.end(),
                                               [&](const auto& p) { return p.first > now; });
            std::move(split, state->pending.end(), std::back_inserter(due));
            state->pending.erase(split, state->pending.end());
        }
        // Earliest first; actions run outside the lock, so they may add more.
        std::stable_sort(due.begin(), due.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [when, action] : due)
            action();
    });
}

Timeline::~Timeline() {
    clock_.set_hook({});
}

void Timeline::at(base::Instant when, std::function<void()> action) {
    std::lock_guard lock(state_->mutex);
    state_->pending.emplace_back(when, std::move(action));
}

void Timeline::after(base::Duration delay, std::function<void()> action) {
    at(clock_.now() + delay, std::move(action));
}

} // namespace sim
