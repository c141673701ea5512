/*
 * Adds, checks and removes this program's server entry in the configuration files of other
 * programs. A Client row says where the files are, which section holds the servers and what an
 * entry looks like; entry() completes it with the access key, and status, install and uninstall
 * all work from that row. Harness rows leave early for the dsh_ functions, and the others split
 * into a TOML and a JSON path. Entries are known under a current and a former name, and a former
 * one is touched only when its content shows that it belongs to this program. A successful install
 * ends in remember(), which keeps a list of connected clients on disk.
 */
#include "app/clients/setup.h"

#include "app/access.h"
#include "app/clients/config_json.h"
#include "app/clients/config_toml.h"
#include "app/clients/harness.h"
#include "app/data_folder.h"
#include "app/fileio.h"
#include "base/json_input.h"
#include "base/unicode.h"
#include "engine/i18n.h"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <vector>

namespace app::clients {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view OWN_NAME = "pavonix";
// Looked up and removed here, but not written: new entries go under OWN_NAME.
constexpr std::string_view FORMER_NAME = "morvale";

// A relative client home would put the client files into the working directory.
base::Result<> check_home() {
    // client_home() gives an empty path when no usable variable is set; that is not absolute
    // either, so it fails here too.
    if (client_home().is_absolute()) return {};
    return base::err(
        engine::i18n::tr("Не найдена домашняя папка: задайте HOME или PAVONIX_CLIENT_HOME"));
}

// The bridge entry runs this executable; with its path unknown the entry would be useless.
bool runs_unknown_command(const Json& expected) {
    // Entries that hold a URL have no command member and therefore pass.
    auto command = expected.find("command");
    return command != expected.end() && command->is_string() &&
           command->get_ref<const std::string&>().empty();
}

std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/'))
        text.remove_suffix(1);
    return text;
}

bool holds_string(const Json& object, std::string_view key, std::string_view wanted) {
    // Callers make sure that `object` is an object before they ask.
    auto member = object.find(key);
    if (member == object.end() || !member->is_array()) return false;
    return std::any_of(member->begin(), member->end(), [&](const Json& element) {
        return element.is_string() && element.get_ref<const std::string&>() == wanted;
    });
}

// Every member of `expected` is in `current` with an equal value; extra members of
// `current` (a client's own flags) do not matter.
bool matches(const Json& current, const Json& expected) {
    // An entry {type, url, disabled} still matches an expected {type, url}, but one with a missing
    // or different Authorization does not, so a changed access key makes a stored entry outdated.
    // Extra members are ignored at the top level only; a nested value such as the headers is
    // compared as a whole.
    if (!current.is_object()) return false;
    for (const auto& [key, value] : expected.items()) {
        auto member = current.find(key);
        if (member == current.end() || !same_json(*member, value)) return false;
    }
    return true;
}

} // namespace

std::string server_url(std::uint16_t port) {
    return fmt::format("http://127.0.0.1:{}/mcp", port);
}

Json entry(const Client& row, std::string_view url) {
    Json expected = row.entry(url);
    // Rows without a headers key get no access key in their entry. For the others the key's name
    // differs by client, for example "headers" or "http_headers".
    if (row.headers_key) {
        Json headers = Json::object();
        headers["Authorization"] = fmt::format("Bearer {}", app::access::key());
        expected[std::string(*row.headers_key)] = std::move(headers);
    }
    return expected;
}

// Has three outcomes: an error when the file cannot be read or parsed, nullopt when the file, the
// section or the name is absent, and otherwise the entry. Callers must test the Result before the
// optional inside it.
base::Result<std::optional<Json>> entry_in(const Client& row, const fs::path& path,
                                           std::string_view name) {
    if (!path_exists(path)) return std::nullopt;
    if (row.toml) {
        toml::Document doc = TRY(toml_doc(path));
        const toml::Item* servers = doc.root.find(row.servers_key);
        if (!servers || !servers->table_like()) return std::nullopt;
        const toml::Item* found = servers->find(name);
        if (!found) return std::nullopt;
        return toml_entry(*found);
    }
    Json config = TRY(read_json(path));
    auto servers = config.find(row.servers_key);
    if (servers == config.end() || !servers->is_object()) return std::nullopt;
    auto found = servers->find(name);
    if (found == servers->end()) return std::nullopt;
    return *found;
}

// A former entry is ours if its arguments hold the former name or if one of the URL members equals
// `url`, apart from slashes at the end: ".../mcp/" equals ".../mcp". A URL with another port is
// not recognised.
bool legacy_is_ours(const std::optional<Json>& value, std::string_view url) {
    if (!value || !value->is_object()) return false;
    if (holds_string(*value, "args", FORMER_NAME)) return true;
    std::string_view wanted = without_trailing_slashes(url);
    for (std::string_view key : {"url", "serverUrl", "httpUrl"}) {
        auto member = value->find(key);
        if (member != value->end() && member->is_string() &&
            without_trailing_slashes(member->get_ref<const std::string&>()) == wanted)
            return true;
    }
    return false;
}

std::string_view status(const Client& row, std::string_view url) {
    if (row.harness) return dsh_status(url);
    auto paths = row.paths();
    if (paths.empty()) return "error";
    // Only the first path decides the status, although install writes to each of them.
    const fs::path& path = paths.front();

    auto current = entry_in(row, path, OWN_NAME);
    if (!current) return "error";
    // `current` is a Result around an optional: the test above was for a failed read, this one is
    // for presence, and `**current` is the entry itself.
    if (*current) {
        Json expected = entry(row, url);
        // Must come before the comparison, or a stored empty command would match the expected
        // empty one and show as "on".
        if (runs_unknown_command(expected)) return "outdated";
        return matches(**current, expected) ? "on" : "outdated";
    }

    // Reached only without an entry under the current name. A failed read counts as no former
    // entry.
    auto legacy = entry_in(row, path, FORMER_NAME);
    if (legacy && legacy_is_ours(*legacy, url)) return "outdated";
    return row.installed() ? "off" : "missing";
}

base::Result<> install(const Client& row, std::string_view url) {
    TRY(check_home());
    if (row.harness) {
        TRY(dsh_install(url));
        remember(row.key);
        return {};
    }

    // Built and checked before the loop, so an unknown program path fails with the client files
    // still untouched.
    Json expected = entry(row, url);
    if (runs_unknown_command(expected))
        return base::err(engine::i18n::tr(
            "Не удалось определить путь к программе Pavonix: запись не добавлена"));

    const std::string servers_key(row.servers_key);
    for (const fs::path& path : row.paths()) {
        if (row.toml) {
            TRY(edit_toml(path, row.servers_key, url, expected));
            continue;
        }
        Json config = TRY(read_json(path));
        auto member = config.find(servers_key);
        // A section of another type is reported instead of being overwritten; a missing one starts
        // as an empty object.
        if (member != config.end() && !member->is_object()) return unexpected_format(path);
        Json servers = member != config.end() ? *member : Json::object();

        // An entry that merely shares the former name stays beside the new one.
        auto former = servers.find(FORMER_NAME);
        if (former != servers.end() && legacy_is_ours(*former, url))
            remove_member(servers, FORMER_NAME);
        // Replaces the whole entry, so members a client had added to the old one are not carried
        // over.
        servers[std::string(OWN_NAME)] = expected;
        config[servers_key] = std::move(servers);
        TRY(write(path, dumps(config)));
    }
    // Reached only after each path has been written.
    remember(row.key);
    return {};
}

base::Result<> uninstall(const Client& row) {
    TRY(check_home());
    if (row.harness) {
        dsh_uninstall();
        return {};
    }

    const std::string servers_key(row.servers_key);
    for (const fs::path& path : row.paths()) {
        // A missing file has nothing to remove, so the client is skipped and removing twice still
        // succeeds.
        if (!path_exists(path)) continue;
        if (row.toml) {
            // The URL only serves to recognise a former entry of this program.
            std::uint16_t port = TRY(data_folder::port());
            TRY(edit_toml(path, row.servers_key, server_url(port), std::nullopt));
            continue;
        }
        Json config = TRY(read_json(path));
        auto servers = config.find(servers_key);
        if (servers == config.end() || !servers->is_object()) continue;

        // Only a former entry that runs the bridge is surely ours; one recognised by its
        // URL alone stays.
        std::vector<std::string_view> names;
        if (servers->contains(OWN_NAME)) names.push_back(OWN_NAME);
        if (auto former = servers->find(FORMER_NAME); former != servers->end() &&
                                                      former->is_object() &&
                                                      holds_string(*former, "args", FORMER_NAME))
            names.push_back(FORMER_NAME);
        // Without an entry of ours the file is not written at all, which keeps its formatting as
        // it was.
        if (names.empty()) continue;
        for (std::string_view name : names)
            remove_member(*servers, name);
        TRY(write(path, dumps(config)));
    }
    return {};
}

// Keeps a sorted list without duplicates: ["codex", "cursor"] plus "claude_code" becomes
// ["claude_code", "codex", "cursor"]. It returns nothing, so a list that cannot be written does
// not turn a finished install into a failure.
void remember(std::string_view key) {
    fs::path path = data_folder::root() / ".connected.json";
    std::vector<std::string> keys;
    // An unreadable file, or one that starts with a byte order mark, counts as an empty list.
    if (auto text = fileio::read(path); text && !text->starts_with(base::BYTE_ORDER_MARK)) {
        Json list = base::json::parse<Json>(*text);
        // A single element that is not a string discards the whole old list, and the new key then
        // starts a fresh one.
        if (list.is_array() &&
            std::all_of(list.begin(), list.end(), [](const Json& v) { return v.is_string(); }))
            for (const Json& v : list)
                keys.push_back(v.get<std::string>());
    }
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
    std::stable_sort(keys.begin(), keys.end());

    std::string out = py_json(Json(keys));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::string_view rest = out;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

} // namespace app::clients
