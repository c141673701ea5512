// Codex keeps its MCP servers in TOML: reading a server table into the JSON form the status
// compares, and adding, replacing or removing this server's table while every other byte of
// the file stays as it was.
#pragma once

#include "app/clients/toml_document.h"
#include "base/result.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace app::clients {

using Json = nlohmann::ordered_json;

// The file's document; a missing file is an empty one. A leading byte-order mark is dropped.
base::Result<toml::Document> toml_doc(const std::filesystem::path& path);

// With an entry, sets the table "pavonix" under `servers_key` to it; without, removes that
// table. Either way a "morvale" table that is this program's (judged with `url`) goes too.
base::Result<> edit_toml(const std::filesystem::path& path, std::string_view servers_key,
                         std::string_view url, const std::optional<Json>& entry);

// The members the status looks at ("url", "command", "http_headers", "args"); none when the
// item is not a table.
std::optional<Json> toml_entry(const toml::Item& item);

// The value as TOML text: arrays and inline tables built from the JSON, scalars as JSON text.
std::string toml_value(const Json& value);

} // namespace app::clients
