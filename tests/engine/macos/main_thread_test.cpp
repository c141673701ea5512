#include "engine/macos/main_thread.h"
#include "platform/appkit.h"
#include "sim/mac.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace main_thread = engine::macos::main_thread;
using namespace std::chrono_literals;

// The app's main thread: runs the backend's main run loop, registered for hops, and closes it
// before it unregisters, as the app does when it quits.
class AppMainThread {
  public:
    explicit AppMainThread(std::function<void(platform::appkit::RunLoop&)> setup = {})
        : loop_(platform::backend().appkit().main_run_loop()) {
        std::promise<void> started;
        thread_ = std::thread([this, setup, &started] {
            main_thread::register_loop(&loop_);
            if (setup) setup(loop_);
            started.set_value();
            loop_.run();
            loop_.close();
            main_thread::register_loop(nullptr);
        });
        started.get_future().wait();
        id_ = thread_.get_id();
    }
    ~AppMainThread() { quit(); }
    void quit() {
        if (!thread_.joinable()) return;
        loop_.stop();
        thread_.join();
    }
    std::thread::id id() const { return id_; }

  private:
    std::thread::id id_;
    platform::appkit::RunLoop& loop_;
    std::thread thread_;
};

// A failure to finish within a generous deadline is a deadlock, not slowness.
template <class F> bool finishes(F&& body) {
    auto done = std::async(std::launch::async, std::forward<F>(body));
    return done.wait_for(60s) == std::future_status::ready;
}

TEST(MainThreadHop, ToolThreadsHoldingTheSessionAndInputLocksAreServedWhileTheMainThreadWantsThem) {
    sim::Mac mac;
    base::Scoped<platform::Backend> installed(mac);
    // Stand-ins for a session's desktop lock and INPUT_LOCK, taken in that order everywhere.
    std::mutex desktop_lock;
    std::mutex input_lock;
    std::atomic<int> main_took{0};
    AppMainThread main([&](platform::appkit::RunLoop& loop) {
        loop.add_repeating_timer(1ms, [&] {
            auto desktop = main_thread::lock_serving(desktop_lock);
            auto input = main_thread::lock_serving(input_lock);
            ++main_took;
        });
    });

    std::atomic<int> hops_on_main{0};
    bool finished = finishes([&] {
        std::vector<std::thread> tools;
        for (int t = 0; t < 4; ++t)
            tools.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    std::lock_guard desktop(desktop_lock);
                    std::lock_guard input(input_lock);
                    main_thread::run_sync([&] {
                        if (main_thread::on_main_thread()) ++hops_on_main;
                    });
                }
            });
        for (auto& t : tools)
            t.join();
        // The main thread got both locks between the tool calls too.
        int before = main_took.load();
        while (main_took.load() == before)
            std::this_thread::yield();
    });
    ASSERT_TRUE(finished) << "a hop made under the locks deadlocked with the main thread";
    EXPECT_EQ(hops_on_main.load(), 200);
    main.quit();
}

TEST(MainThreadHop, QuittingRunsWhatIsPendingAndLaterHopsRunOnTheirOwnThread) {
    sim::Mac mac;
    base::Scoped<platform::Backend> installed(mac);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    AppMainThread main;
    // The main thread is busy; a hop waits behind it.
    platform::backend().appkit().main_run_loop().perform([&] {
        entered.set_value();
        released.wait();
    });
    entered.get_future().wait();
    std::promise<std::thread::id> hopped;
    std::thread tool(
        [&] { main_thread::run_sync([&] { hopped.set_value(std::this_thread::get_id()); }); });
    while (platform::backend().appkit().main_run_loop().pending() == 0)
        std::this_thread::yield();
    // Quitting while the hop waits: the loop closes and runs it before it unregisters.
    std::thread quitter([&] { main.quit(); });
    release.set_value();
    quitter.join();
    tool.join();
    EXPECT_EQ(hopped.get_future().get(), main.id());

    std::thread::id ran_on;
    main_thread::run_sync([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

} // namespace
