#include "engine/macos/main_thread.h"

#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace engine::macos::main_thread {

namespace {

struct Loop {
    std::mutex mutex;
    Submit submit;
    std::optional<std::thread::id> thread;
};

Loop& LOOP() {
    static Loop loop;
    return loop;
}

} // namespace

void register_loop(Submit submit) {
    std::lock_guard lock(LOOP().mutex);
    LOOP().thread = submit ? std::optional(std::this_thread::get_id()) : std::nullopt;
    LOOP().submit = std::move(submit);
}

bool on_main_thread() {
    std::lock_guard lock(LOOP().mutex);
    return LOOP().thread == std::this_thread::get_id();
}

void run_sync(const std::function<void()>& work) {
    Submit submit;
    {
        std::lock_guard lock(LOOP().mutex);
        if (LOOP().thread != std::this_thread::get_id()) submit = LOOP().submit;
    }
    if (!submit) return work();
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    submit([&] {
        // An escaping exception goes back to the waiting caller instead of leaving it waiting.
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

} // namespace engine::macos::main_thread
