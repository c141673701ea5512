// The MCP client programs that "connect in one click" knows, and where each keeps its
// configuration.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::clients {

using Json = nlohmann::ordered_json;

// One client program. The row order is the order shown to the user, and a row's position
// is the index the window's client commands carry.
struct Client {
    // Restart hint, in the UI language of the moment the table was built.
    std::string note;
    // Lower-case ASCII identifier used by the `clients` command and `.connected.json`.
    std::string_view key;
    std::string_view name;
    // The configuration files to edit, in order (none for the harness row).
    std::vector<std::filesystem::path> (*paths)();
    // Whether the client program is present.
    bool (*installed)();
    // The client-specific part of this server's entry for the server URL.
    Json (*entry)(std::string_view url);
    std::string_view servers_key;
    // Key of the entry's HTTP headers object; none when the entry carries no headers.
    std::optional<std::string_view> headers_key;
    bool toml = false;
    bool harness = false;
};

// The nine rows, built afresh on every call so the hints follow the UI language and the
// paths follow the environment.
std::vector<Client> clients();

// PAVONIX_CLIENT_HOME when set (any bytes), else HOME when set and valid UTF-8, else the
// empty path, which makes every client path relative.
std::filesystem::path client_home();

// client_home() / Library / Application Support.
std::filesystem::path app_support();

// Whether /Applications/NAME.app or, failing that, HOME/Applications/NAME.app exists.
bool mac_app(std::string_view name);

// The running executable's path (invalid UTF-8 replaced by U+FFFD); empty when unknown.
std::string own_executable();

// The path's metadata can be read, following symbolic links.
bool path_exists(const std::filesystem::path& path);

std::vector<std::filesystem::path> claude_desktop_paths();
bool claude_desktop_installed();
std::vector<std::filesystem::path> claude_code_paths();
bool claude_code_installed();
std::vector<std::filesystem::path> codex_paths();
bool codex_installed();
std::vector<std::filesystem::path> cursor_paths();
bool cursor_installed();
std::vector<std::filesystem::path> vscode_paths();
bool vscode_installed();
std::vector<std::filesystem::path> windsurf_paths();
bool windsurf_installed();
std::vector<std::filesystem::path> gemini_paths();
bool gemini_installed();
std::vector<std::filesystem::path> lmstudio_paths();
bool lmstudio_installed();

Json bridge_entry(std::string_view url);
Json http_type_entry(std::string_view url);
Json url_entry(std::string_view url);
Json server_url_entry(std::string_view url);
Json http_url_entry(std::string_view url);
Json empty_entry(std::string_view url);

} // namespace app::clients
