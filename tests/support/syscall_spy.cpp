#include "syscall_spy.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace spy {

namespace {

std::atomic<bool> recording{false};
std::atomic<bool> crash{false};
// The error the next rename fails with; 0: none.
std::atomic<int> rename_error{0};
std::mutex lock;
std::vector<std::string> log;

// The fsync hold: asked for, holding one now, released.
std::mutex hold_lock;
std::condition_variable hold_changed;
bool hold_asked = false;
bool holding = false;

void note(std::string line) {
    std::lock_guard guard(lock);
    log.push_back(std::move(line));
}

} // namespace

namespace detail {

bool before_path_call(const char* what, const char* from, const char* to) {
    if (crash.load()) ::_exit(77);
    if (recording.load()) note(std::string(what) + " " + from + " " + to);
    if (std::string_view(what) != "rename") return true;
    int error = rename_error.exchange(0);
    if (error == 0) return true;
    errno = error;
    return false;
}

void before_fsync(int fd) {
    {
        std::unique_lock guard(hold_lock);
        if (hold_asked) {
            hold_asked = false;
            holding = true;
            hold_changed.notify_all();
            hold_changed.wait(guard, [] { return !holding; });
        }
    }
    if (!recording.load()) return;
    char target[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    note("fsync " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0));
}

} // namespace detail

void record() {
    recording.store(true);
}

std::vector<std::string> calls() {
    std::lock_guard guard(lock);
    return log;
}

void crash_before_rename_or_link() {
    crash.store(true);
}

void fail_next_rename(int error) {
    rename_error.store(error);
}

void hold_next_fsync() {
    std::lock_guard guard(hold_lock);
    hold_asked = true;
}

void wait_for_held_fsync() {
    std::unique_lock guard(hold_lock);
    hold_changed.wait(guard, [] { return holding; });
}

void release_fsync() {
    std::lock_guard guard(hold_lock);
    holding = false;
    hold_changed.notify_all();
}

} // namespace spy
