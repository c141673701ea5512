// The one reader of "l,t,r,b" region texts and the one converter of seconds arguments;
// every tool goes through them so that all accept the same forms and say the same things.
#pragma once

#include "base/result.h"
#include "engine/macos/target.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::macos {

// Left, top, right and bottom in global screen points, exactly as given: neither
// ordering nor finiteness is checked here (callers clip or refuse).
struct Region {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    bool operator==(const Region&) const = default;
};

// No text gives no region; otherwise four comma-separated decimal numbers, each trimmed
// of white space, or "Region must be l,t,r,b".
base::Result<std::optional<Region>> parse_region(const std::optional<std::string>& text);

// The refusal of a call that names its area more than one way.
inline constexpr std::string_view ONE_AREA_TEXT = "Pass at most one of target, window or region";

// A length of time: whole seconds and nanoseconds (0..999,999,999).
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    bool operator==(const Duration&) const = default;
    std::chrono::nanoseconds chrono() const;
};

// The given seconds, or `default_secs`, as a duration, nanoseconds rounded half to even.
// A given NaN, negative value or value above `max_secs` gives "Duration must be between 0
// and {max} seconds"; the default is not checked against the bounds.
base::Result<Duration> duration(std::optional<double> seconds, double default_secs,
                                double max_secs);

// A query for an element in `window` (the focused window when none): `wait` (3 s when absent,
// at most 10) is how long the query keeps looking. The target refers to the strings it is
// given.
base::Result<engine::macos::UiTarget> query_target(const std::string& query,
                                                   const std::optional<std::string>& window,
                                                   std::optional<double> wait);

} // namespace app::macos
