/*
 * Runs work on the thread that registered a run loop, for callers on other threads. run_sync hands
 * the work over and waits; lock_serving lets the registered thread wait for a mutex while it still
 * serves such work.
 */
#include "engine/macos/main_thread.h"

#include "platform/appkit/run_loop.h"

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace engine::macos::main_thread {

namespace {

struct Registration {
    std::mutex mutex;
    platform::appkit::RunLoop* loop = nullptr;
    std::optional<std::thread::id> thread;
};

Registration& REGISTRATION() {
    static Registration registration;
    return registration;
}

} // namespace

// Must be called on the thread that serves the loop, since the caller's id is recorded; null
// clears both fields.
void register_loop(platform::appkit::RunLoop* loop) {
    std::lock_guard lock(REGISTRATION().mutex);
    REGISTRATION().thread = loop ? std::optional(std::this_thread::get_id()) : std::nullopt;
    REGISTRATION().loop = loop;
}

bool on_main_thread() {
    std::lock_guard lock(REGISTRATION().mutex);
    return REGISTRATION().thread == std::this_thread::get_id();
}

// Without a loop, or on the registered thread itself, the work runs directly: waiting there for
// its own loop would never end. The queued call can hold work by reference because the caller
// stays in finished.get() until it has run.
void run_sync(const std::function<void()>& work) {
    platform::appkit::RunLoop* loop = nullptr;
    {
        std::lock_guard lock(REGISTRATION().mutex);
        if (REGISTRATION().thread != std::this_thread::get_id()) loop = REGISTRATION().loop;
    }
    if (!loop) return work();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    bool queued = loop->perform([&work, done] {
        // An escaping exception goes back to the waiting caller instead of leaving it waiting.
        try {
            work();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    // A loop that closed meanwhile takes nothing more: the work runs here.
    if (!queued) return work();
    finished.get();
}

std::unique_lock<std::mutex> lock_serving(std::mutex& mutex) {
    std::unique_lock lock(mutex, std::try_to_lock);
    if (lock.owns_lock()) return lock;
    platform::appkit::RunLoop* loop = nullptr;
    {
        std::lock_guard registration(REGISTRATION().mutex);
        if (REGISTRATION().thread == std::this_thread::get_id()) loop = REGISTRATION().loop;
    }
    if (!loop) {
        lock.lock();
        return lock;
    }
    // Polls, because blocking here would deadlock if the mutex's holder is itself waiting in
    // run_sync for this thread.
    while (!lock.try_lock()) {
        loop->serve_handed_over();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return lock;
}

} // namespace engine::macos::main_thread
