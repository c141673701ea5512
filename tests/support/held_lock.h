// A lock held the way another call holds it, for tests that stand in for that call, and a call
// seen waiting for it.
#pragma once

#include "app/macos/core/pipeline.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace testing_support {

// Takes the lock through its own `lock` and keeps it until `release` or the end of the scope.
class HeldLock {
  public:
    explicit HeldLock(app::macos::PoisonableMutex& mutex) {
        auto guard = mutex.lock("the lock is poisoned");
        EXPECT_TRUE(guard.has_value());
        if (guard) guard_.emplace(std::move(*guard));
    }
    void release() { guard_.reset(); }

  private:
    std::optional<app::macos::PoisonableMutex::Guard> guard_;
};

// Whether thread `tid` of this process sleeps in the kernel on a futex word inside `mutex`:
// waits for it, as a contended lock does. The kernel shows a thread's system call, with its
// arguments, only while the thread is in it; none when it shows nothing at all.
inline std::optional<bool> asleep_on(const app::macos::PoisonableMutex& mutex, pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    if (!file) return std::nullopt;
    long call = -1;
    std::string address;
    if (!(file >> call >> address) || call != SYS_futex) return false;
    const auto word = std::stoull(address, nullptr, 16);
    const auto start = reinterpret_cast<std::uintptr_t>(&mutex);
    return word >= start && word < start + sizeof mutex;
}

// Waits until the thread whose id `tid` will hold (0 until the thread has written it) waits for
// `mutex`.
inline void wait_until_waiting(const app::macos::PoisonableMutex& mutex,
                               const std::atomic<pid_t>& tid) {
    for (;;) {
        if (tid.load() != 0) {
            const std::optional<bool> asleep = asleep_on(mutex, tid.load());
            if (!asleep) {
                ADD_FAILURE() << "this kernel does not show the system call a thread is in";
                return;
            }
            if (*asleep) return;
        }
        std::this_thread::yield();
    }
}

} // namespace testing_support
