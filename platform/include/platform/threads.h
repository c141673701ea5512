// The threads of this process as the kernel lists them, with their CPU times and names.
#pragma once

#include "base/installed.h"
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

} // namespace platform

// The kernel's lister unless another is installed.
template <> platform::ThreadList& base::Installed<platform::ThreadList>::fallback();

namespace platform {

inline ThreadList& thread_list() {
    return base::Installed<ThreadList>::get();
}

} // namespace platform
