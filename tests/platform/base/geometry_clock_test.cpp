/*
 * Pins down the edge cases of the base helpers: rectangle containment, overlap and tolerance,
 * error passing through Result and TRY, and waiting on a clock. The clock tests either install a
 * ManualClock through base::Scoped, so that long waits pass in virtual time, or use the real clock
 * with a second thread that ends the wait. Real-time checks have wide bounds, while virtual ones
 * can compare exact durations.
 */
#include "base/clock.h"
#include "base/geometry.h"
#include "base/result.h"

#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Geometry, ContainmentIsHalfOpen) {
    base::Rect r{10, 20, 100, 50};
    EXPECT_TRUE(r.contains({10, 20}));
    // The right edge is 10 + 100 = 110 and the bottom edge 20 + 50 = 70; points on either are
    // outside, while the top-left corner is inside.
    EXPECT_FALSE(r.contains({110, 30}));
    EXPECT_FALSE(r.contains({50, 70}));
    EXPECT_TRUE(r.contains({109.9, 69.9}));
}

TEST(Geometry, Intersection) {
    base::Rect a{0, 0, 100, 100};
    // The overlap runs from x 50 to 100 and from y 60 to 100, hence 50 wide and 40 high.
    EXPECT_EQ(base::intersection(a, {50, 60, 100, 100}), (base::Rect{50, 60, 50, 40}));
    EXPECT_EQ(base::intersection(a, {100, 0, 10, 10}), std::nullopt); // touching edges only
    EXPECT_EQ(base::intersection(a, {10, 10, 0, 5}), std::nullopt);
}

TEST(Geometry, SameBoundsWithinTolerance) {
    base::Rect a{100, 100, 200, 100};
    EXPECT_TRUE(base::same_bounds(a, {102, 98, 200, 100}));
    // The width and height differ by 4, yet this matches: left 98 against 100, right 302 against
    // 300, and likewise vertically. Edges are compared, not sizes.
    EXPECT_TRUE(base::same_bounds(a, {98, 98, 204, 104})); // every edge exactly 2 off
    EXPECT_FALSE(base::same_bounds(a, {102.5, 100, 200, 100}));
    EXPECT_FALSE(base::same_bounds(a, {100, 100, 200, 102.5})); // bottom edge 2.5 off
    // Ordered comparisons with NaN are false, so a check that only looked for a difference above
    // the tolerance would wrongly accept this.
    EXPECT_FALSE(base::same_bounds(a, {std::nan(""), 100, 200, 100}));
}

base::Result<int> half(int v) {
    if (v % 2) return base::errf("{} is odd", v);
    return v / 2;
}

base::Result<int> quarter(int v) {
    // On failure TRY returns half's error from quarter at once. For 6, the first call gives 3 and
    // the second fails with "3 is odd"; for 5, the first call already fails.
    int h = TRY(half(v));
    return TRY(half(h));
}

TEST(Result, TryPropagatesTheFirstError) {
    EXPECT_EQ(quarter(8), 2);
    EXPECT_EQ(quarter(6).error(), "3 is odd");
    EXPECT_EQ(quarter(5).error(), "5 is odd");
}

TEST(Result, ErrTakesLiteralsStringsAndViews) {
    constexpr std::string_view VIEW = "from a view";
    const std::string text = "from a string";
    EXPECT_EQ(base::err("from a literal").error(), "from a literal");
    EXPECT_EQ(base::err(VIEW).error(), "from a view");
    EXPECT_EQ(base::err(text).error(), "from a string");
    EXPECT_EQ(base::err(std::string("moved")).error(), "moved");
}

TEST(Clock, ManualSleepsAdvanceVirtualTime) {
    base::ManualClock manual;
    base::Scoped<base::Clock> scoped(manual);
    base::Instant start = base::now();
    base::sleep(30s);
    EXPECT_EQ(base::now() - start, 30s);
}

TEST(Clock, SleepEndsWhenTheWatchedValueMoves) {
    base::ManualClock manual;
    base::Scoped<base::Clock> scoped(manual);
    std::atomic<std::uint64_t> generation{4};
    base::Instant start = base::now();
    // The "user" moves the generation 100 ms into a 10 s wait.
    manual.set_hook([&](base::Instant t) {
        if (t - start >= 100ms) generation.store(5);
    });
    // False means the value moved before the time ran out; true, as below, means the whole
    // duration passed with it unchanged.
    EXPECT_FALSE(base::sleep_while_equal(generation, 4, 10s));
    EXPECT_LE(base::now() - start, 108ms); // noticed within one 8 ms slice

    manual.set_hook(nullptr);
    start = base::now();
    EXPECT_TRUE(base::sleep_while_equal(generation, 5, 1s));
    EXPECT_EQ(base::now() - start, 1s);
}

TEST(Clock, RealClockSlicesEndEarlyToo) {
    std::atomic<std::uint64_t> generation{0};
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        generation.store(1);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(base::sleep_while_equal(generation, 0, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    stopper.join();
}

// A wait on the real clock ends as soon as it is notified, however long it may last; on a
// manual clock its time passes at once. Either way the lock is held again when it returns.
TEST(Clock, WaitEndsWhenNotifiedOrLetsVirtualTimePass) {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::unique_lock lock(mutex);
    std::thread notifier([&] {
        // The test holds the mutex when this thread starts, so done cannot change until the wait
        // releases it, and the notification cannot be missed.
        std::lock_guard held(mutex);
        done = true;
        changed.notify_all();
    });
    auto start = std::chrono::steady_clock::now();
    // A condition variable may wake without a notification, so the flag decides when to stop.
    while (!done)
        base::clock().wait(changed, lock, 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(lock.owns_lock());
    lock.unlock();
    notifier.join();

    base::ManualClock manual;
    base::Scoped<base::Clock> scoped(manual);
    lock.lock();
    const base::Instant before = base::now();
    // Nobody notifies this time; the 30 seconds pass only on the manual clock.
    base::clock().wait(changed, lock, 30s);
    EXPECT_EQ(base::now() - before, 30s);
    EXPECT_TRUE(lock.owns_lock());
}

} // namespace
