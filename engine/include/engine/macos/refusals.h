// Sentences that several desktop operations answer with.
#pragma once

#include <string_view>

namespace engine::macos {

inline constexpr std::string_view NOT_TRUSTED_TEXT =
    "Allow Pavonix in macOS Privacy & Security \u2192 Accessibility";
inline constexpr std::string_view TAKEOVER_OFF_TEXT =
    "Enable mouse/focus takeover to use the pointer";
inline constexpr std::string_view NO_VISIBLE_BOUNDS_TEXT = "Element has no visible bounds";

} // namespace engine::macos
