// The largest request body the MCP endpoint takes, and how a larger one is refused; how long a
// large one waits for memory, and how it is refused when that runs out.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace app::transport {

inline constexpr std::size_t MAX_BODY = 4 * 1024 * 1024;

inline constexpr std::chrono::milliseconds BODY_WAIT_LIMIT = std::chrono::seconds(30);
// The text of the 503 answer to a body that did not get its memory within BODY_WAIT_LIMIT.
inline constexpr std::string_view BODY_WAIT_TEXT =
    "Service Unavailable: Other requests have held the memory for request bodies for the last "
    "30 seconds. Try again when they end.";

// The text of the 413 answer to a body beyond `limit` bytes.
std::string too_large_text(std::size_t limit);

} // namespace app::transport
