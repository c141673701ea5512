// Errors are values: an operation gives its result or one English sentence.
#pragma once

#include <expected>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <utility>

namespace base {

template <class T = void> using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> err(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}
inline std::unexpected<std::string> err(std::string_view text) {
    return std::unexpected<std::string>(std::string(text));
}
// A string literal converts to both of the above; this keeps `err("...")` unambiguous.
inline std::unexpected<std::string> err(const char* text) {
    return std::unexpected<std::string>(std::string(text));
}

template <class... Args>
std::unexpected<std::string> errf(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected<std::string>(fmt::format(format, std::forward<Args>(args)...));
}

} // namespace base

// Propagates an error in one line: `auto w = TRY(select(list, selector));`.
// Uses the GNU statement-expression extension, which g++ and clang both support.
#define TRY(...)                                                                                   \
    ({                                                                                             \
        auto&& try_result_ = (__VA_ARGS__);                                                        \
        if (!try_result_) return std::unexpected<std::string>(std::move(try_result_).error());     \
        std::move(try_result_).value();                                                            \
    })
