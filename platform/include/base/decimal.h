// Whole numbers as agents and window lists write them.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace base {

// One optional leading "+", then decimal digits only, fitting `T`; anything else is none.
template <class T> std::optional<T> unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    T value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace base
