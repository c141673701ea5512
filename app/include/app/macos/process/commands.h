// The one-shot commands of the command line that end without starting the app.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app::macos::commands {

// The summary of the last `count` lines of perf.log: one line per tool with its call count
// and p50 and p95 durations, then one line per stage with its total.
base::Result<std::string> perf_report(std::string_view log, std::size_t count);
// `pavonix perf [--last COUNT]`: prints the report of perf.log in the data folder. Without
// the file, the error says that no call has been recorded yet and names it.
base::Result<> perf(std::optional<std::string_view> count);

// `pavonix migrate <folder>`: takes the access key and the data of an earlier installation.
base::Result<> migrate(const std::filesystem::path& folder);

// `pavonix icon PATH`: the app icon, the eye logo at 1024 × 1024 pixels, as a PNG file.
base::Result<> icon(const std::filesystem::path& path);

} // namespace app::macos::commands
