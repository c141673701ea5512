// The threads of this process as the kernel lists them, with their CPU times and names.
#pragma once

#include "base/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

struct ThreadInfo {
    std::uint64_t user_ns = 0;
    std::uint64_t system_ns = 0;
    // The kernel's fixed name field: the name's bytes, then zero bytes.
    std::array<char, 64> name{};
};

class ThreadList {
  public:
    virtual ~ThreadList() = default;
    // Writes the ids of the process's threads into `ids`, as many as fit, and gives how many
    // it wrote, or the system error ("text (os error N)"). Filling the whole span means the
    // list may have been cut off.
    virtual base::Result<std::size_t> list(std::span<std::uint64_t> ids) = 0;
    // One thread's times and name; none when the thread has ended.
    virtual std::optional<ThreadInfo> info(std::uint64_t id) = 0;
};

// The installed lister; the kernel's by default.
ThreadList& thread_list();
// Installs a lister for the whole process; nullptr goes back to the kernel's. The caller
// keeps it alive while it is installed.
void set_thread_list(ThreadList* list);

class ScopedThreadList {
  public:
    explicit ScopedThreadList(ThreadList& l) { set_thread_list(&l); }
    ~ScopedThreadList() { set_thread_list(nullptr); }
    ScopedThreadList(const ScopedThreadList&) = delete;
    ScopedThreadList& operator=(const ScopedThreadList&) = delete;
};

} // namespace platform
