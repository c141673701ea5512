// Performance records: one JSON line in perf.log per gated tool call, with its total time and
// the time of each named stage (see macos/timing.h).
#pragma once

#include "base/clock.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace app::macos::perf {

// perf.log is moved aside to perf.log.1 once it holds this many bytes.
inline constexpr std::uintmax_t ROTATE_BYTES = 5 * 1024 * 1024;

// Held while perf.log's size is read, the file rotated and appended to.
extern std::mutex PERF_LOCK;

// perf.log in the data folder.
std::filesystem::path log_path();

// The open record of one call; without a start the record is off.
struct Call {
    std::string_view tool;
    std::optional<base::Instant> start;

    // Writes the call's line. Every failure is swallowed.
    void finish(bool ok) &&;
};

// Opens a record on this thread with an empty span map, unless PAVONIX_PERF is "0".
// `tool` must outlive the call (a literal).
Call start(std::string_view tool);

} // namespace app::macos::perf
