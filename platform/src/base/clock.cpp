/*
 * Provides the real clock, used when no other is installed, and a manual one whose time moves only
 * when told to. Code that waits through clock() therefore runs on either.
 */
#include "base/clock.h"

#include <thread>

namespace base {

namespace {

class RealClock final : public Clock {
  public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() override { return std::chrono::system_clock::now(); }
    void sleep(Duration d) override {
        if (d > Duration::zero()) std::this_thread::sleep_for(d);
    }
    void wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
              Duration d) override {
        // May return early on a notification or a spurious wakeup, so callers have to check their
        // condition again.
        if (d > Duration::zero()) changed.wait_for(lock, d);
    }
};

RealClock real_clock;

} // namespace

template <> Clock& Installed<Clock>::fallback() {
    return real_clock;
}

// Returns true if the value held for all of `d`, false once a change is seen. Sleeping 250 ms in
// slices of 100 takes steps of 100, 100 and 50, so a change is noticed after about one slice at
// most.
bool sleep_while_equal(const std::atomic<std::uint64_t>& watched, std::uint64_t expected,
                       Duration d, Duration slice) {
    Clock& c = clock();
    Instant deadline = c.now() + d;
    while (watched.load() == expected) {
        Instant t = c.now();
        if (t >= deadline) return true;
        c.sleep(std::min(deadline - t, slice));
    }
    return false;
}

// Virtual time starts at an arbitrary, fixed point well away from zero.
ManualClock::ManualClock()
    : now_(Instant{} + std::chrono::hours(1000)), wall_(WallTime{} + std::chrono::hours(480000)) {}

Instant ManualClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

WallTime ManualClock::wall_now() {
    std::lock_guard lock(mutex_);
    return wall_;
}

// Moves both times together and, unlike sleep(), does not call the hook.
void ManualClock::advance(Duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
}

void ManualClock::sleep(Duration d) {
    std::function<void(Instant)> hook;
    Instant t;
    {
        std::lock_guard lock(mutex_);
        if (d > Duration::zero()) {
            now_ += d;
            wall_ += std::chrono::duration_cast<WallTime::duration>(d);
        }
        hook = hook_;
        t = now_;
    }
    // Called on a copy and without the lock, so the hook may use this clock, even set_hook(),
    // without deadlock.
    if (hook) hook(t);
    // Let other threads run, as a real sleep would.
    std::this_thread::yield();
}

void ManualClock::set_hook(std::function<void(Instant)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

} // namespace base
