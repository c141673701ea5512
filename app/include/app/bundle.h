// The app bundle a copy of the program runs from. The bridge starts the app through it,
// and autostart at login names it.
#pragma once

#include <filesystem>
#include <optional>

namespace app {

// The .app folder that holds the executable at Contents/MacOS, if any.
std::optional<std::filesystem::path> bundle_for(const std::filesystem::path& executable);

} // namespace app
