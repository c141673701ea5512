// Time for everything that waits. The process-wide clock is the real one; tests install a
// ManualClock (base::Scoped<base::Clock>), whose sleeps advance virtual time at once, so that
// timeouts of seconds are tested without sleeping.
#pragma once

#include "base/installed.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace base {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual Instant now() = 0;
    virtual WallTime wall_now() = 0;
    virtual void sleep(Duration d) = 0;
    // Sleeps for at most `d` with `lock` let go meanwhile, ending as soon as `changed` is
    // notified where the clock can tell; a clock of virtual time lets `d` pass as its sleep
    // does, and a waiter looks again after each slice.
    virtual void wait(std::condition_variable& /*changed*/, std::unique_lock<std::mutex>& lock,
                      Duration d) {
        lock.unlock();
        sleep(d);
        lock.lock();
    }
};

// The real clock unless another is installed.
template <> Clock& Installed<Clock>::fallback();

// The process-wide clock.
inline Clock& clock() {
    return Installed<Clock>::get();
}

inline Instant now() {
    return clock().now();
}
inline WallTime wall_now() {
    return clock().wall_now();
}
inline void sleep(Duration d) {
    clock().sleep(d);
}

// Sleeps for `d` in slices of at most `slice`, ending early as soon as `watched` no longer
// holds `expected` (sequentially consistent loads). True when the whole duration passed.
bool sleep_while_equal(const std::atomic<std::uint64_t>& watched, std::uint64_t expected,
                       Duration d, Duration slice = std::chrono::milliseconds(8));

// Seconds as a 64-bit float, the way durations are reported.
inline double seconds(Duration d) {
    return std::chrono::duration<double>(d).count();
}
inline double millis(Duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Virtual time for tests. `sleep` advances the time by the duration and then calls the
// hook with the new time, so a test can act as the user at a given moment of a wait.
class ManualClock : public Clock {
  public:
    ManualClock();
    Instant now() override;
    WallTime wall_now() override;
    void sleep(Duration d) override;
    void advance(Duration d);
    void set_hook(std::function<void(Instant)> hook);

  private:
    std::mutex mutex_;
    Instant now_;
    WallTime wall_;
    std::function<void(Instant)> hook_;
};

} // namespace base
