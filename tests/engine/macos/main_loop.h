// The app's main loop stand-in for tests of work that hops to the main thread: a thread of
// its own runs the installed backend's main run loop, registered as the main thread.
#pragma once

#include "engine/macos/main_thread.h"
#include "platform/appkit.h"
#include "platform/backend.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace test {

class MainLoop {
  public:
    MainLoop() : loop_(platform::backend().appkit().main_run_loop()) {
        std::mutex started_mutex;
        std::condition_variable started;
        bool ready = false;
        start_ = loop_.performed();
        thread_ = std::thread([&] {
            id_ = std::this_thread::get_id();
            engine::macos::main_thread::register_loop(&loop_);
            {
                std::lock_guard lock(started_mutex);
                ready = true;
                started.notify_one();
            }
            loop_.run();
            loop_.close();
            engine::macos::main_thread::register_loop(nullptr);
        });
        std::unique_lock lock(started_mutex);
        started.wait(lock, [&] { return ready; });
    }
    ~MainLoop() {
        loop_.stop();
        thread_.join();
    }
    std::thread::id id() const { return id_; }
    // Work handed to the loop since it started.
    int ran() { return static_cast<int>(loop_.performed() - start_); }

  private:
    platform::appkit::RunLoop& loop_;
    std::uint64_t start_ = 0;
    std::thread thread_;
    std::thread::id id_;
};

} // namespace test
