// Autostart at login through a per-user LaunchAgent property list. Only the file is written
// or removed; launchd picks it up at the next login.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app::macos::installation {

// The app's bundle identifier; it names the LaunchAgent and its property list file.
inline constexpr std::string_view LABEL = "app.pavonix.Pavonix";

// ~/Library/LaunchAgents/<LABEL>.plist; none when PAVONIX_ROOT is set (a copy with its own
// data folder) or HOME is not.
std::optional<std::filesystem::path> agent();

// The property list that opens the bundle hidden at login.
std::string property_list(std::string_view bundle);

// 0 off, 1 on, 2 unavailable (not run from a bundle, or no agent path).
int autostart();
// The same for a given executable path (or the failure to get one).
int autostart(const base::Result<std::filesystem::path>& executable);

// Writes or removes the property list; errors are one line for the settings page.
base::Result<> set_autostart(bool on);
base::Result<> set_autostart(bool on, const base::Result<std::filesystem::path>& executable);

} // namespace app::macos::installation
