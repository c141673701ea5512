// A stand-in for the app's main loop on a thread of its own, for tests of work that hops to
// the main thread.
#pragma once

#include "engine/macos/main_thread.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace test {

class MainLoop {
  public:
    MainLoop() {
        std::mutex started_mutex;
        std::condition_variable started;
        bool ready = false;
        thread_ = std::thread([&] {
            id_ = std::this_thread::get_id();
            engine::macos::main_thread::register_loop([this](std::function<void()> work) {
                std::lock_guard lock(mutex_);
                queue_.push_back(std::move(work));
                wake_.notify_one();
            });
            {
                std::lock_guard lock(started_mutex);
                ready = true;
                started.notify_one();
            }
            run();
            engine::macos::main_thread::register_loop({});
        });
        std::unique_lock lock(started_mutex);
        started.wait(lock, [&] { return ready; });
    }
    ~MainLoop() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            wake_.notify_one();
        }
        thread_.join();
    }
    std::thread::id id() const { return id_; }
    int ran() {
        std::lock_guard lock(mutex_);
        return ran_;
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return done_ || !queue_.empty(); });
            if (queue_.empty()) return;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            ++ran_; // before the work wakes its caller
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::thread thread_;
    std::thread::id id_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool done_ = false;
    int ran_ = 0;
};

} // namespace test
