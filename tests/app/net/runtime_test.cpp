// The blocking pool: tasks handed to a thread that is still awake, bursts larger than the
// awake threads, an idle pool that goes to sleep, and shutdown.
#include "app/net/runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <thread>

namespace {

using app::net::BlockingPool;
using namespace std::chrono_literals;

// Polls `done` for up to `limit`; true once it holds.
template <class F> bool eventually(F done, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Spawns a task and waits until it has run.
bool run_one(BlockingPool& pool) {
    std::mutex m;
    std::condition_variable cv;
    bool ran = false;
    bool spawned = pool.spawn([&] {
        std::lock_guard lock(m);
        ran = true;
        cv.notify_all();
    });
    if (!spawned) return false;
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return ran; });
}

TEST(BlockingPool, ATaskSpawnedWhileAThreadSpinsRunsOnIt) {
    // A spin far longer than the test: the thread is awake whenever the next task comes.
    BlockingPool pool(8, 60s, std::chrono::duration_cast<std::chrono::microseconds>(60s));
    ASSERT_TRUE(run_one(pool));
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(eventually([&] { return pool.spinning() == 1; }));
        ASSERT_TRUE(run_one(pool)) << "call " << i;
    }
    EXPECT_EQ(pool.sleeping(), 0u);
    pool.shutdown();
}

TEST(BlockingPool, AnIdlePoolStopsSpinningAndSleeps) {
    BlockingPool pool(8, 60s, 1ms);
    std::latch started(3);
    std::latch release(1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.spawn([&] {
            started.count_down();
            release.wait();
        }));
    }
    started.wait();
    release.count_down();
    // Every thread ends up asleep: none stays awake once the spin is over.
    EXPECT_TRUE(eventually([&] { return pool.spinning() == 0 && pool.sleeping() == 3; }));
    pool.shutdown();
}

TEST(BlockingPool, ABurstLargerThanTheSpinningThreadsGetsAThreadPerTask) {
    BlockingPool pool(64, 60s, std::chrono::duration_cast<std::chrono::microseconds>(60s));
    // Two threads awake and spinning first, then tasks that only finish when all run at once.
    std::latch pair(2);
    std::latch go(1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pool.spawn([&] {
            pair.count_down();
            go.wait();
        }));
    }
    pair.wait();
    go.count_down();
    ASSERT_TRUE(eventually([&] { return pool.spinning() == 2; }));
    constexpr int burst = 12;
    std::atomic<int> running = 0;
    std::atomic<int> finished = 0;
    for (int i = 0; i < burst; ++i) {
        ASSERT_TRUE(pool.spawn([&] {
            ++running;
            // A task without a thread would leave the others waiting here.
            eventually([&] { return running == burst; });
            ++finished;
        }));
    }
    EXPECT_TRUE(eventually([&] { return finished == burst; }));
    EXPECT_EQ(running, burst);
    pool.shutdown();
}

TEST(BlockingPool, ShutdownRunsTasksInLineAndRefusesNewOnes) {
    BlockingPool pool(1, 60s, 1ms);
    std::latch release(1);
    std::atomic<int> ran = 0;
    ASSERT_TRUE(pool.spawn([&] {
        release.wait();
        ++ran;
    }));
    // In line behind the first: the pool has one thread.
    ASSERT_TRUE(pool.spawn([&] { ++ran; }));
    std::thread stopper([&] { pool.shutdown(); });
    release.count_down();
    stopper.join();
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(pool.spawn([&] { ++ran; }));
    EXPECT_EQ(ran, 2);
}

} // namespace
