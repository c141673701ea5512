// The simulated Mac's event taps: the user's key presses pass through every running tap,
// front to back, before they reach the desktop.
#pragma once

#include "platform/event_tap.h"
#include "world.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace sim::detail {

class SimTap;

class SimEventTaps final : public platform::events::EventTaps {
  public:
    explicit SimEventTaps(std::shared_ptr<World> world) : world_(std::move(world)) {}
    std::unique_ptr<platform::events::EventTap>
    create_tap(std::uint64_t mask, platform::events::TapCallback callback) override;

    // The user's key event through the running taps; true when no tap swallowed it.
    bool user_event(const platform::events::Event& event);
    // The system disables every tap (the callback hears it) as it does after a slow callback.
    void disable_all(std::uint32_t reason);
    // Waits (up to `limit` of real time) until `count` taps run their loop; false if they
    // did not.
    bool wait_running(int count, std::chrono::milliseconds limit);

    void remove(SimTap* tap);

  private:
    friend class SimTap;
    std::shared_ptr<World> world_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SimTap*> taps_;
};

} // namespace sim::detail
