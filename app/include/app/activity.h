// The activity log: one entry per finished MCP tool call, the newest 500 kept, with a preview
// of what the call returned and an estimate of the tokens it cost the agent.
#pragma once

#include "base/clock.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::activity {

// Width and height of an image in pixels.
using ImageSize = std::pair<std::uint32_t, std::uint32_t>;

inline constexpr std::size_t LOG_LIMIT = 500;
// Characters (scalar values) of a result text kept in a preview.
inline constexpr std::size_t PREVIEW_CHARS = 32768;

// A finished call: what the log shows of it. The arguments are kept as their compact JSON
// text, cut like the preview: a parsed copy would hold several times their size per entry.
struct Entry {
    std::string tool;
    std::string preview;
    std::string arguments;
    std::uint64_t id = 0;
    double started_at = 0;
    double duration_ms = 0;
    std::uint64_t tokens = 0;
    bool ok = false;
};

// The log and its running totals; the totals also count entries dropped since.
struct Log {
    std::deque<Entry> entries;
    std::uint64_t calls = 0;
    std::uint64_t tokens = 0;
};

struct LogSlot {
    std::mutex mutex;
    // Empty until the first call ends.
    std::optional<Log> log;
};

extern LogSlot ACTIVITY_LOG;

// A tool call being recorded, opened by the request handler.
struct Call {
    std::string tool;
    // The request's own arguments, moved in: the tool decodes them from here.
    nlohmann::ordered_json arguments = nlohmann::ordered_json::object();
    base::Instant started{};
    std::uint64_t id = 0;
    double started_at = 0;

    // What the entry keeps of the arguments, once written, and their token estimate.
    std::optional<std::string> argument_text;
    std::uint64_t argument_tokens = 0;

    // Writes what the entry keeps of the arguments, then frees them: the tool reads them no
    // more. Its work is linear in the size of the arguments, which are read in place, never
    // copied. Short of memory, the entry shows none of them.
    void settle_arguments() noexcept;
    // Settles the arguments when that is still to do, builds the call's entry and appends it to
    // ACTIVITY_LOG. Never fails: short of memory, the entry loses its texts, or at worst is not
    // kept.
    void end(bool ok, std::string_view text, std::span<const ImageSize> images) && noexcept;
};

// Seconds since the Unix epoch with the fraction; 0 for a time before the epoch.
double unix_seconds(base::WallTime t);

// Token estimate of a text: ASCII characters / 3.6 + other characters / 2.6, rounded up.
std::uint64_t text_tokens(std::string_view text);

// Token estimate of an image: scaled to a long edge of at most 1568 and an area of at most
// 1,150,000 pixels, then one token per 750 pixels, rounded up.
std::uint64_t image_tokens(std::uint32_t width, std::uint32_t height);

// A count written short for the UI, in the UI language ("1.2k", "15 тыс", "2,5 млн").
std::string human(double count);

// Copies of the newest `count` entries, oldest first.
std::vector<Entry> recent(std::size_t count);

// Tests only: an empty log, as at start.
void reset_for_tests();

} // namespace app::activity
