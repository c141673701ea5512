// The app's health report and the per-thread CPU sample of the status tool.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace app::macos::status {

// The report /health serves: 13 members in a fixed order. Asking for it has the side effects
// of a mode query.
nlohmann::ordered_json health();

struct ThreadTime {
    // As the kernel names the thread; empty when unnamed.
    std::string name;
    // User plus system time, saturating.
    std::uint64_t cpu_ns = 0;

    bool operator==(const ThreadTime&) const = default;
};

// Thread id to its sample, for every thread of this process.
base::Result<std::map<std::uint64_t, ThreadTime>> thread_times();

} // namespace app::macos::status
