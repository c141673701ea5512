// The per-user data folder, before the PAVONIX_ROOT override.
#pragma once

#include <filesystem>

namespace engine {

// HOME, then Library/Application Support/Pavonix. With HOME absent or not UTF-8 the
// result is that relative path. Never fails.
std::filesystem::path config_dir();

} // namespace engine
