// The small local package that gives DeepSeek Harness this server's tools: a manifest, a
// patch that starts the harness's MCP client against this server, an icon, a help page and
// two locale files.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace app::clients {

// Library/Application Support/pavonix/dsh-bundle in the client home (not the data folder).
std::filesystem::path dsh_bundle_dir();

// The patch file's text for the server URL and access key.
std::string dsh_patch(std::string_view url, std::string_view key);

// Writes the six files of the bundle afresh; other files in the folder stay. Errors are the
// system's text alone.
base::Result<> dsh_write_bundle(std::string_view url);

} // namespace app::clients
