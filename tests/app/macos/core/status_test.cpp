/*
 * Checks the health report and the CPU times per thread. The health tests set simulated
 * permissions, process-wide flags and the activity state, then compare the whole JSON text. The
 * thread tests mostly install FakeThreads, whose ids start at 1000, to steer how thread_times()
 * grows its buffer, adds up times and reports failures; the last one samples real threads held
 * still by a condition variable. Shared state is touched under its mutex.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/status.h"
#include "base/clock.h"
#include "platform/threads.h"
#include "sim/mac.h"

#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace act = app::macos::activity;
using app::macos::status::ThreadTime;

TEST(HealthReport, MembersInOrder) {
    sim::Mac mac;
    base::Scoped<platform::Backend> backend(mac);
    mac.permission_state().listen_event = false;
    // An unknown microphone state has to come out as false, not as null or a missing member.
    mac.permission_state().microphone = std::nullopt; // no capture-device API
    app::macos::HOTKEY_ACTIVE = true;
    EXPECT_EQ(app::macos::status::health().dump(),
              R"({"ok":true,"app":"pavonix","paused":false,"readonly":false,"pixels_only":false,)"
              R"("activity":"idle","emergency_hotkey":true,"backend":"macos-app",)"
              R"("accessibility":true,"post_event_access":true,"screen_capture":true,)"
              R"("input_monitoring":false,"microphone":false})");

    // Second round: each member that can vary takes the opposite value, so one that is fixed or
    // read from the wrong flag shows up.
    auto& p = mac.permission_state();
    p.accessibility = false;
    p.post_event = false;
    p.screen_capture = false;
    p.listen_event = true;
    p.microphone = platform::MicrophoneStatus::authorised;
    app::macos::READ_ONLY = true;
    app::macos::PIXELS_ONLY = true;
    app::macos::HOTKEY_ACTIVE = false;
    // This one call accounts for two members of the report, "paused" and "activity".
    act::stop();
    EXPECT_EQ(app::macos::status::health().dump(),
              R"({"ok":true,"app":"pavonix","paused":true,"readonly":true,"pixels_only":true,)"
              R"("activity":"stopped","emergency_hotkey":false,"backend":"macos-app",)"
              R"("accessibility":false,"post_event_access":false,"screen_capture":false,)"
              R"("input_monitoring":true,"microphone":true})");
    // Reading the permissions must not make the system ask the user for them, even when
    // accessibility is missing.
    EXPECT_EQ(mac.permission_state().accessibility_prompts, 0);

    p.microphone = platform::MicrophoneStatus::denied;
    EXPECT_EQ(app::macos::status::health()["microphone"], false);
}

TEST(HealthReport, AnExpiredNoticeIsGoneAfterwards) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    {
        // The block releases the lock before health() reads the same state.
        std::lock_guard lock(act::ACTIVITY_STATE.mutex);
        // The notice lasts until 30 s on the manual clock, so the test moves time itself and does
        // not wait.
        act::ACTIVITY_STATE.state.notice = act::Notice{"Done", base::now() + 30s, 1, false};
    }
    EXPECT_EQ(app::macos::status::health()["activity"], "done");
    // One second past the 30 s, so the notice has run out by the next report.
    clock.advance(31s);
    EXPECT_EQ(app::macos::status::health()["activity"], "idle");
    // The report alone has to be enough to retire the notice: its text is no longer found under
    // number 1.
    EXPECT_EQ(act::notice_text(1), "");
}

// A lister with `count` threads, which notes the buffer sizes it was given.
class FakeThreads : public platform::ThreadList {
  public:
    std::size_t count = 3;
    std::vector<std::size_t> asked;
    // When set, list() fails with this text, after it has noted the size asked for.
    std::optional<std::string> error;
    // Replaceable for each test. By default a thread's two times add up to 11 times its id, and
    // its name is left untouched.
    std::function<std::optional<platform::ThreadInfo>(std::uint64_t)> info_of =
        [](std::uint64_t id) {
            platform::ThreadInfo info;
            info.user_ns = id * 10;
            info.system_ns = id;
            return info;
        };

    // Writes no more ids than fit and returns how many it wrote. With 200 threads and room for 128
    // it returns 128, just as it does with exactly 128 threads, so a full buffer never proves that
    // the list is complete.
    base::Result<std::size_t> list(std::span<std::uint64_t> ids) override {
        asked.push_back(ids.size());
        if (error) return base::err(*error);
        std::size_t n = std::min(count, ids.size());
        for (std::size_t i = 0; i < n; ++i)
            ids[i] = 1000 + i;
        return n;
    }
    std::optional<platform::ThreadInfo> info(std::uint64_t id) override { return info_of(id); }
};

TEST(ThreadTimes, ListGrowsPast128AndStopsAt4096) {
    FakeThreads fake;
    base::Scoped<platform::ThreadList> installed(fake);

    // One slot stays free, which shows the list is complete, so a single read is enough.
    fake.count = 127;
    ASSERT_TRUE(app::macos::status::thread_times().has_value());
    EXPECT_EQ(fake.asked, (std::vector<std::size_t>{128}));

    fake.asked.clear();
    fake.count = 128; // fills the first buffer: read again with room to spare
    auto times = app::macos::status::thread_times();
    ASSERT_TRUE(times.has_value());
    EXPECT_EQ(fake.asked, (std::vector<std::size_t>{128, 256}));
    EXPECT_EQ(times->size(), 128u);
    // 1001 * 10 + 1001 = 11011 ns, user and system time together.
    EXPECT_EQ(times->at(1001), (ThreadTime{"", 11011}));

    fake.asked.clear();
    // The largest count that still passes: the buffers up to 2048 come back full, and the one of
    // 4096 has one slot left.
    fake.count = 4095;
    EXPECT_TRUE(app::macos::status::thread_times().has_value());
    EXPECT_EQ(fake.asked.back(), 4096u);

    fake.asked.clear();
    // Fills the largest buffer, so the list may be cut short; it is refused rather than sampled in
    // part, and no size beyond 4096 is tried.
    fake.count = 4096;
    auto refused = app::macos::status::thread_times();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Too many Pavonix threads to sample");
    EXPECT_EQ(fake.asked, (std::vector<std::size_t>{128, 256, 512, 1024, 2048, 4096}));
}

TEST(ThreadTimes, NamesTimesAndFailures) {
    FakeThreads fake;
    base::Scoped<platform::ThreadList> installed(fake);
    fake.info_of = [](std::uint64_t id) -> std::optional<platform::ThreadInfo> {
        platform::ThreadInfo info;
        if (id == 1000) {
            // Copies 11 characters without a terminator; the name ends at the zero byte that
            // follows in the array.
            std::memcpy(info.name.data(), "pavonix-mcp", 11);
            // The plain sum would wrap round to 3; the expected value is the maximum.
            info.user_ns = std::numeric_limits<std::uint64_t>::max() - 1;
            info.system_ns = 5; // saturates
        }
        if (id == 1001) {
            info.name.fill('a'); // no zero byte: no name
            info.user_ns = 7;
        }
        // One thread lost between listing and reading is left out of the map and is not a failure.
        if (id == 1002) return std::nullopt; // ended after the list
        return info;
    };
    auto times = app::macos::status::thread_times();
    ASSERT_TRUE(times.has_value());
    EXPECT_EQ(*times, (std::map<std::uint64_t, ThreadTime>{
                          {1000, {"pavonix-mcp", std::numeric_limits<std::uint64_t>::max()}},
                          {1001, {"", 7}},
                      }));

    // If not one thread can be read, the answer is an error and not an empty map.
    fake.info_of = [](std::uint64_t) { return std::nullopt; };
    EXPECT_EQ(app::macos::status::thread_times().error(),
              "Could not read CPU counters for Pavonix threads");

    // The listing fails before any thread is read, so this error replaces the one above, with the
    // system's text appended.
    fake.error = "Operation not permitted (os error 1)";
    EXPECT_EQ(app::macos::status::thread_times().error(),
              "Could not enumerate Pavonix threads: Operation not permitted (os error 1)");
}

TEST(ThreadTimes, ReadsTheKernelsThreads) {
    // More threads than the first buffer holds, one of them named.
    std::mutex mutex;
    // Serves both directions: workers announce that they are ready, and the test tells them to
    // end.
    std::condition_variable cv;
    bool release = false;
    std::size_t ready = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 140; ++i)
        threads.emplace_back([&, i] {
            // Done before the thread counts itself ready, so the sample below cannot miss the
            // name. Linux allows 15 characters; this has 13.
            if (i == 0) pthread_setname_np(pthread_self(), "pavonix-probe");
            std::unique_lock lock(mutex);
            ++ready;
            // Workers wait on the same variable, so waking just one could wake a worker and leave
            // the test asleep.
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        });
    {
        // Without this wait, threads not yet started would be missing from the sample.
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return ready == threads.size(); });
    }
    auto times = app::macos::status::thread_times();
    {
        // The workers are let go and joined before anything is asserted: a failing ASSERT returns
        // at once, and destroying a joinable std::thread terminates the process.
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    for (auto& t : threads)
        t.join();

    ASSERT_TRUE(times.has_value()) << times.error();
    // 140 workers and the test's own thread; other threads in the process may add to that.
    EXPECT_GE(times->size(), 141u);
    // Keys are the kernel's thread ids, not pthread handles.
    ASSERT_TRUE(times->contains(static_cast<std::uint64_t>(::gettid())));
    int named = 0;
    for (const auto& [id, t] : *times)
        named += t.name == "pavonix-probe";
    EXPECT_EQ(named, 1);
}

} // namespace
