// The app's health report and the per-thread CPU sample of the status tool.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace app::macos::status {

// The members of the report /health serves.
inline constexpr std::size_t HEALTH_MEMBERS = 13;

// The report /health serves: HEALTH_MEMBERS members in a fixed order, with room for `more`
// that the caller adds. Asking for it has the side effects of a mode query.
nlohmann::ordered_json health(std::size_t more = 0);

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
