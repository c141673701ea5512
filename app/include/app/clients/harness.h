// DeepSeek Harness has no server list to edit: its profiles are npm-style packages, and the
// program connects by linking its own bundle into each profile as a dependency that the
// profile also lists among its bundles.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app::clients {

// .dsh in the client home.
std::filesystem::path dsh_home();

// The package.json of every folder in .dsh/profiles that has one (a regular file, links
// followed), sorted by path. A missing or unreadable profiles folder gives none.
std::vector<std::filesystem::path> dsh_profiles();

// The profiles folder exists, or the app "DeepSeek Harness" is in an applications folder.
bool dsh_installed();

// node_modules/@local/pavonix-mcp beside the profile's package.json.
std::filesystem::path dsh_link_of(const std::filesystem::path& package_json);

// The path from the folder @local of the profile's node_modules to the bundle folder,
// written with "/", as the lock file's version field names it.
std::string dsh_relative_bundle_path(const std::filesystem::path& package_json);

// Writes the bundle and links it into every profile: dependency, bundles list, lock file
// and node_modules link. Without a profile nothing is installed, which is an error.
base::Result<> dsh_install(std::string_view url);

// "missing", "off", "outdated", "error" or "on".
std::string_view dsh_status(std::string_view url);

// Unlinks the bundle from every profile; profiles that cannot be read are skipped and the
// bundle folder stays. Never fails.
void dsh_uninstall();

} // namespace app::clients
