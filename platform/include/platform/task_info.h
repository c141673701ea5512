// This process's CPU time and resident memory, as the kernel's task record gives them.
#pragma once

#include "base/installed.h"

#include <cstdint>
#include <optional>

namespace platform {

struct TaskInfo {
    std::uint64_t user_ns = 0;
    std::uint64_t system_ns = 0;
    std::uint64_t resident_bytes = 0;
};

class TaskInfoSource {
  public:
    virtual ~TaskInfoSource() = default;
    // The whole record; none when the kernel gave no complete one.
    virtual std::optional<TaskInfo> own() = 0;
};

} // namespace platform

// The kernel's record unless another source is installed.
template <> platform::TaskInfoSource& base::Installed<platform::TaskInfoSource>::fallback();

namespace platform {

inline TaskInfoSource& task_info() {
    return base::Installed<TaskInfoSource>::get();
}

} // namespace platform
