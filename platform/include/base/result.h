// Errors are values: an operation gives its result or one English sentence.
#pragma once

#include <expected>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// A std::expected that the compiler will not let a caller drop: an error is looked at,
// passed on with TRY, or let go on purpose with `ignore_error`.
template <class T = void> class [[nodiscard]] Result : public std::expected<T, std::string> {
    using Expected = std::expected<T, std::string>;

  public:
    using Expected::Expected;
    Result() = default;
    Result(const Expected& other) : Expected(other) {}
    Result(Expected&& other) : Expected(std::move(other)) {}

    // Without it, std::expected's comparison with a value would take the other Result as the
    // value.
    friend bool operator==(const Result& a, const Result& b) {
        return static_cast<const Expected&>(a) == static_cast<const Expected&>(b);
    }
};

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

// Lets a result go on purpose: what failed changes nothing the caller could act on. Say why at
// the call.
template <class T> void ignore_error(const Result<T>&) {}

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
