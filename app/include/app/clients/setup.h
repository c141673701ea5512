// This server's entry "pavonix" in an MCP client's configuration: whether it is there and
// current, adding it and removing it, and the record of clients connected so far.
#pragma once

#include "app/clients/table.h"
#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app::clients {

// "http://127.0.0.1:{port}/mcp".
std::string server_url(std::uint16_t port);

// The row's entry for the URL, with an "Authorization" header under the row's headers key.
Json entry(const Client& row, std::string_view url);

// The value stored under `name` in the file's servers object; none when the file or the
// entry is absent.
base::Result<std::optional<Json>> entry_in(const Client& row, const std::filesystem::path& path,
                                           std::string_view name);

// Whether an entry left under the former name "morvale" belongs to this program.
bool legacy_is_ours(const std::optional<Json>& value, std::string_view url);

// "on", "off", "missing", "outdated" or "error".
std::string_view status(const Client& row, std::string_view url);

base::Result<> install(const Client& row, std::string_view url);
base::Result<> uninstall(const Client& row);

// Adds the key to .connected.json in the data folder; failures are ignored.
void remember(std::string_view key);

} // namespace app::clients
