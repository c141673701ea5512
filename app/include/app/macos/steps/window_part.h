// The window part of an element ID: which window an ID such as w12.5 or 12.v3 belongs to, and
// one form for a numeric window ID, so that w12 and 12 compare as the same window.
#pragma once

#include <optional>
#include <string_view>

namespace app::macos::steps {

// The window part, exactly as written (w12.5 gives w12, 12.v3 gives 12), when the whole text
// is an element ID: an optional "w" and a 32-bit number, a ".", then an optional "v" and a
// 64-bit number, each number with at most one leading "+". Nothing is trimmed.
std::optional<std::string_view> target_window(std::string_view text);

// The number alone for "w" followed by a 32-bit number (w12 gives 12); any other text as it is.
std::string_view normalize_window(std::string_view text);

} // namespace app::macos::steps
