/*
 * Describes the supported client programs as a table of rows. Each row from clients() ties
 * together a restart hint, a stable key, a display name, the functions that find the configuration
 * and detect the program, and a builder for the shape of its server entry. The paths start from
 * client_home(), which reads the environment on each call, so one override moves the configuration
 * files and the data folders together. The builders give the bare entry without credentials; the
 * headers key in the row tells the caller where those belong.
 */
#include "app/clients/table.h"

#include "app/clients/harness.h"
#include "base/unicode.h"
#include "engine/i18n.h"
#include "platform/backend.h"
#include "platform/system.h"

#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>

namespace app::clients {

namespace fs = std::filesystem;

fs::path client_home() {
    // The override wins over HOME and is returned as it is, even when set to an empty text. HOME
    // has to be valid UTF-8. With neither, the result is empty, and a path built on it, such as
    // ".codex", becomes relative; callers that write must check for that.
    if (const char* value = std::getenv("PAVONIX_CLIENT_HOME")) return value;
    if (const char* home = std::getenv("HOME"); home && base::valid_utf8(home)) return home;
    return {};
}

fs::path app_support() {
    return client_home() / "Library" / "Application Support";
}

bool path_exists(const fs::path& path) {
    struct stat info;
    // stat follows links, so a link without a target counts as absent, and so does a path that may
    // not be examined.
    return ::stat(path.c_str(), &info) == 0;
}

bool mac_app(std::string_view name) {
    // "Cursor" is looked up as /Applications/Cursor.app and then in the Applications folder of the
    // client home.
    std::string bundle = fmt::format("{}.app", name);
    return path_exists(fs::path("/Applications") / bundle) ||
           path_exists(client_home() / "Applications" / bundle);
}

std::string own_executable() {
    auto path = platform::backend().system().executable_path();
    // The empty text is a signal: install refuses an entry with an empty command, and status
    // reports it as outdated.
    if (!path) return {};
    return base::utf8_lossy(path->native());
}

std::vector<fs::path> claude_desktop_paths() {
    return {app_support() / "Claude" / "claude_desktop_config.json"};
}
bool claude_desktop_installed() {
    // Either sign is enough, since a program that has not been started yet may have no data
    // folder.
    return path_exists(app_support() / "Claude") || mac_app("Claude");
}

std::vector<fs::path> claude_code_paths() {
    return {client_home() / ".claude.json"};
}
bool claude_code_installed() {
    fs::path home = client_home();
    return path_exists(home / ".claude.json") || path_exists(home / ".claude");
}

std::vector<fs::path> codex_paths() {
    return {client_home() / ".codex" / "config.toml"};
}
bool codex_installed() {
    return path_exists(client_home() / ".codex");
}

std::vector<fs::path> cursor_paths() {
    return {client_home() / ".cursor" / "mcp.json"};
}
bool cursor_installed() {
    fs::path home = client_home();
    if (path_exists(home / ".cursor")) return true;
    const char* local = std::getenv("LOCALAPPDATA");
    // Without a usable LOCALAPPDATA the usual place below the home folder is tried.
    fs::path windows_local =
        local && base::valid_utf8(local) ? fs::path(local) : home / "AppData" / "Local";
    return path_exists(windows_local / "Programs" / "cursor") || mac_app("Cursor");
}

std::vector<fs::path> vscode_paths() {
    return {app_support() / "Code" / "User" / "mcp.json"};
}
bool vscode_installed() {
    // Asks for the User folder, the one that holds mcp.json; its parent alone does not count.
    return path_exists(app_support() / "Code" / "User");
}

std::vector<fs::path> windsurf_paths() {
    return {client_home() / ".codeium" / "windsurf" / "mcp_config.json"};
}
bool windsurf_installed() {
    return path_exists(client_home() / ".codeium" / "windsurf");
}

std::vector<fs::path> gemini_paths() {
    return {client_home() / ".gemini" / "settings.json"};
}
bool gemini_installed() {
    return path_exists(client_home() / ".gemini");
}

std::vector<fs::path> lmstudio_paths() {
    return {client_home() / ".lmstudio" / "mcp.json"};
}
bool lmstudio_installed() {
    return path_exists(client_home() / ".lmstudio");
}

namespace {
std::vector<fs::path> no_paths() {
    // The harness row has no configuration file to edit. Code that handles a row must look at its
    // harness flag before it asks for paths, as an empty list reads as an error in status().
    return {};
}
} // namespace

// This client starts the program itself with the argument "bridge", so the URL is not used. The
// parameter stays so that the function fits the same field as the other builders.
Json bridge_entry(std::string_view) {
    Json entry = Json::object();
    entry["command"] = own_executable();
    entry["args"] = Json::array({"bridge"});
    return entry;
}

Json http_type_entry(std::string_view url) {
    Json entry = Json::object();
    entry["type"] = "http";
    entry["url"] = url;
    return entry;
}

Json url_entry(std::string_view url) {
    Json entry = Json::object();
    entry["url"] = url;
    return entry;
}

// The member name is what sets the URL builders apart: "url", "serverUrl" or "httpUrl".
// legacy_is_ours in setup.cpp searches exactly these three, so a builder with a new name needs an
// addition there.
Json server_url_entry(std::string_view url) {
    Json entry = Json::object();
    entry["serverUrl"] = url;
    return entry;
}

Json http_url_entry(std::string_view url) {
    Json entry = Json::object();
    entry["httpUrl"] = url;
    return entry;
}

// Fills the field for the harness row, whose branch in status and install returns before an entry
// is built.
Json empty_entry(std::string_view) {
    return Json::object();
}

// The values are positional: hint, key, display name, paths, installed check, entry builder,
// servers section, headers key, then the TOML and harness flags, which most rows leave out. The
// key is what remember() stores on disk, so renaming one would no longer match the saved lists.
std::vector<Client> clients() {
    using std::nullopt;
    constexpr std::string_view mcp_servers = "mcpServers";
    constexpr std::string_view headers = "headers";
    std::vector<Client> rows;
    rows.reserve(9);
    // No headers key here: the entry is a command to run, not a URL with an Authorization header.
    rows.push_back({engine::i18n::tr("Полностью закройте Claude Desktop (Cmd+Q) и откройте снова."),
                    "claude_desktop", "Claude Desktop", claude_desktop_paths,
                    claude_desktop_installed, bridge_entry, mcp_servers, nullopt});
    rows.push_back({engine::i18n::tr("Начните новую сессию Claude Code."), "claude_code",
                    "Claude Code", claude_code_paths, claude_code_installed, http_type_entry,
                    mcp_servers, headers});
    // The one TOML row: the last value selects the TOML path, and both section names are written
    // with underscores.
    rows.push_back({engine::i18n::tr("Перезапустите Codex."), "codex", "Codex (ChatGPT)",
                    codex_paths, codex_installed, url_entry, "mcp_servers", "http_headers", true});
    rows.push_back({engine::i18n::tr("Cursor подхватит сам; если нет — Settings → MCP → обновить."),
                    "cursor", "Cursor", cursor_paths, cursor_installed, url_entry, mcp_servers,
                    headers});
    rows.push_back(
        {engine::i18n::tr("В VS Code откройте чат Copilot в режиме Agent и включите Pavonix в "
                          "списке инструментов."),
         "vscode", "VS Code (Copilot)", vscode_paths, vscode_installed, http_type_entry, "servers",
         headers});
    rows.push_back({engine::i18n::tr("В Windsurf откройте Cascade → MCP и нажмите обновить."),
                    "windsurf", "Windsurf", windsurf_paths, windsurf_installed, server_url_entry,
                    mcp_servers, headers});
    rows.push_back({engine::i18n::tr("Перезапустите Gemini CLI."), "gemini", "Gemini CLI",
                    gemini_paths, gemini_installed, http_url_entry, mcp_servers, headers});
    rows.push_back({engine::i18n::tr("LM Studio подхватит сам; включите Pavonix в чате (значок "
                                     "инструментов)."),
                    "lmstudio", "LM Studio", lmstudio_paths, lmstudio_installed, url_entry,
                    mcp_servers, headers});
    // The two flags at the end mean "not TOML" and "harness".
    rows.push_back(
        {engine::i18n::tr("Перезапустите DeepSeek Harness — бандл подхватывается при старте."),
         "deepseek", "DeepSeek Harness", no_paths, dsh_installed, empty_entry, mcp_servers, nullopt,
         false, true});
    return rows;
}

} // namespace app::clients
