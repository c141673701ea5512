/*
 * Installs, checks and removes a package in every harness profile, where a profile is a folder
 * holding a package.json. An installed profile names the package as a dependency and in its
 * bundles list, and has a link under node_modules that leads to one bundle folder shared by all
 * profiles. dsh_install writes that folder first and then updates each profile, including its lock
 * file if there is one. dsh_status reads these pieces back without changing them, apart from the
 * lock file, which it does not look at. dsh_uninstall takes out the package.json entries and the
 * link, but leaves the lock file and the bundle folder.
 */
#include "app/clients/harness.h"

#include "app/access.h"
#include "app/clients/config_json.h"
#include "app/clients/harness_bundle.h"
#include "app/clients/table.h"
#include "app/fileio.h"
#include "base/unicode.h"
#include "engine/i18n.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace app::clients {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PACKAGE = "@local/pavonix-mcp";

// lstat does not follow the link, so one whose target is gone still counts.
bool is_link(const fs::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Both resolve to the same place, or neither resolves.
bool same_place(const fs::path& a, const fs::path& b) {
    std::error_code a_error, b_error;
    fs::path a_real = fs::canonical(a, a_error);
    fs::path b_real = fs::canonical(b, b_error);
    // This lets dsh_uninstall recognise and remove a link to the bundle after the bundle folder
    // itself has been deleted.
    if (a_error && b_error) return true;
    return !a_error && !b_error && a_real == b_real;
}

bool link_is_right(const fs::path& package_json, const fs::path& bundle) {
    fs::path link = dsh_link_of(package_json);
    return is_link(link) && same_place(link, bundle);
}

// dsh.profile.bundles when every level is of the right kind.
Json* bundles_of(Json& config) {
    auto dsh = config.find("dsh");
    if (dsh == config.end() || !dsh->is_object()) return nullptr;
    auto profile = dsh->find("profile");
    if (profile == dsh->end() || !profile->is_object()) return nullptr;
    auto bundles = profile->find("bundles");
    if (bundles == profile->end() || !bundles->is_array()) return nullptr;
    // Points into config, so the caller can change the list in place but must not use the pointer
    // once config is gone.
    return &*bundles;
}

bool is_package(const Json& value) {
    return value.is_string() && value.get_ref<const std::string&>() == PACKAGE;
}

// Needs both halves: a dependency whose value starts with "link:" and the name in the bundles
// list. One alone counts as not listed, and so does a file that cannot be read.
bool lists_bundle(const fs::path& package_json) {
    auto config = read_json(package_json);
    if (!config) return false;
    auto dependencies = config->find("dependencies");
    if (dependencies == config->end() || !dependencies->is_object()) return false;
    auto dependency = dependencies->find(PACKAGE);
    if (dependency == dependencies->end() || !dependency->is_string() ||
        !dependency->get_ref<const std::string&>().starts_with("link:"))
        return false;
    Json* bundles = bundles_of(*config);
    return bundles && std::any_of(bundles->begin(), bundles->end(), is_package);
}

// Components as written; like the lock file's writer, "." after the first one and empty
// names (a trailing "/") do not count.
std::vector<std::string> components(const fs::path& path) {
    // "/a/./b/" gives "/", "a" and "b".
    std::vector<std::string> out;
    for (const fs::path& part : path) {
        const std::string& name = part.native();
        if (name.empty() || (name == "." && !out.empty())) continue;
        out.push_back(name);
    }
    return out;
}

// Leaves `at` on the first character that is not white space, or at the end. Line feeds are
// skipped too, which is how lock_entry_at gets past blank lines.
void skip_white(std::string_view text, std::size_t& at) {
    while (at < text.size()) {
        std::size_t next = at;
        if (!base::is_space(base::next_char(text, next))) return;
        at = next;
    }
}

// The lock file's entry of the package: the quoted name and a colon, a line feed, then the
// specifier line and the version line (any indentation, blank lines allowed in between).
struct LockEntry {
    std::size_t specifier; // where the specifier's value starts
    // The line feed that ends the specifier line, not the first character of the next one.
    std::size_t version_line;
    std::size_t version; // where the version's value starts
    // The line feed after the version's value, or the text's size if there is none.
    std::size_t end;
};

// Matches from `at`, which relink_lock places at the start of a line. Any other order or wording
// of the lines gives nullopt, and the text there is left as it is.
std::optional<LockEntry> lock_entry_at(std::string_view text, std::size_t at) {
    constexpr std::string_view name = "'@local/pavonix-mcp':\n";
    constexpr std::string_view specifier = "specifier: ";
    constexpr std::string_view version = "version: ";
    skip_white(text, at);
    if (!text.substr(at).starts_with(name)) return std::nullopt;
    at += name.size();
    skip_white(text, at);
    if (!text.substr(at).starts_with(specifier)) return std::nullopt;
    LockEntry entry{};
    entry.specifier = at + specifier.size();
    entry.version_line = text.find('\n', entry.specifier);
    if (entry.version_line == std::string_view::npos) return std::nullopt;
    at = entry.version_line + 1;
    skip_white(text, at);
    if (!text.substr(at).starts_with(version)) return std::nullopt;
    entry.version = at + version.size();
    // npos is the largest value of its type, so min turns a missing last line feed into the text's
    // size.
    entry.end = std::min(text.find('\n', entry.version), text.size());
    return entry;
}

// Points the package's specifier at the bundle folder and its version at the path from
// node_modules/@local, as pnpm writes a linked package.
std::string relink_lock(std::string_view text, std::string_view bundle, std::string_view relative) {
    // Goes through the text line by line; `copied` marks how much of it has reached the output.
    // Everything but the two values is carried over byte for byte, so a text without the entry
    // comes back equal and install_profile skips the write.
    std::string out;
    std::size_t copied = 0;
    std::size_t line = 0;
    while (line < text.size()) {
        if (auto entry = lock_entry_at(text, line)) {
            // Copies up to the old specifier value, then from the line feed behind it up to the
            // old version value. The old values fall between the pieces and are dropped:
            // "specifier: 1.0" becomes "specifier: link:" followed by the bundle path.
            out.append(text.substr(copied, entry->specifier - copied));
            out.append("link:").append(bundle);
            out.append(text.substr(entry->version_line, entry->version - entry->version_line));
            out.append("link:").append(relative);
            copied = entry->end;
            // The scan resumes behind the line feed, while `copied` stays on it so that it is
            // still written out. If the entry ends the text, line passes the size and the loop
            // stops.
            line = entry->end + 1;
            continue;
        }
        std::size_t next = text.find('\n', line);
        if (next == std::string_view::npos) break;
        line = next + 1;
    }
    out.append(text.substr(copied));
    return out;
}

void link_bundle(const fs::path& package_json, const fs::path& bundle) {
    fs::path link = dsh_link_of(package_json);
    std::error_code ignored;
    // The error can be ignored: without the folder, symlink fails below and is handled there.
    fs::create_directories(link.parent_path(), ignored);
    struct stat info;
    // symlink does not replace an existing name, so an old link has to be removed before the new
    // one is made.
    if (::lstat(link.c_str(), &info) == 0) {
        // Someone else's folder or file stays; only a link of ours may be re-pointed.
        if (!S_ISLNK(info.st_mode) || same_place(link, bundle)) return;
        ::unlink(link.c_str());
    }
    // A link that cannot be made is not an error of the install: the status reads the link
    // again and calls the client outdated until it is there.
    if (::symlink(bundle.c_str(), link.c_str()) != 0) return;
}

// package.json comes first: if it cannot be read or written, the lock file and the link stay as
// they were. Running this again on a finished profile changes nothing.
base::Result<> install_profile(const fs::path& package_json, const fs::path& bundle) {
    const std::string bundle_text = base::utf8_lossy(bundle.native());
    Json config = TRY(read_json(package_json));

    // Here and below, a missing level is created, while one that exists with another kind of value
    // is left alone.
    if (!config.contains("dependencies")) config["dependencies"] = Json::object();
    if (Json& dependencies = config["dependencies"]; dependencies.is_object())
        dependencies[std::string(PACKAGE)] = "link:" + bundle_text;

    if (!config.contains("dsh")) config["dsh"] = Json::object();
    if (Json& dsh = config["dsh"]; dsh.is_object()) {
        if (!dsh.contains("profile")) dsh["profile"] = Json::object();
        if (Json& profile = dsh["profile"]; profile.is_object()) {
            if (!profile.contains("bundles")) profile["bundles"] = Json::array();
            // The none_of test keeps a repeated install from listing the package twice.
            if (Json& bundles = profile["bundles"];
                bundles.is_array() && std::none_of(bundles.begin(), bundles.end(), is_package))
                bundles.push_back(PACKAGE);
        }
    }
    TRY(write(package_json, dumps(config)));

    // Rewritten through the same safe path as the configuration files: atomically, with a
    // one-time backup, so a failure can never leave a truncated lock file behind.
    fs::path lock = package_json.parent_path() / "pnpm-lock.yaml";
    // A lock file that is missing, unreadable or not UTF-8 is skipped and does not fail the
    // install.
    if (auto text = fileio::read(lock); text && base::valid_utf8(*text)) {
        std::string relinked =
            relink_lock(*text, bundle_text, dsh_relative_bundle_path(package_json));
        if (relinked != *text) TRY(write(lock, relinked));
    }

    link_bundle(package_json, bundle);
    return {};
}

} // namespace

fs::path dsh_home() {
    return client_home() / ".dsh";
}

std::vector<fs::path> dsh_profiles() {
    std::vector<fs::path> out;
    std::error_code error;
    // A missing profiles folder sets the error and gives an empty list; the error-code forms keep
    // the iteration from throwing.
    for (fs::directory_iterator it(dsh_home() / "profiles", error), end; !error && it != end;
         it.increment(error)) {
        fs::path package_json = it->path() / "package.json";
        struct stat info;
        // stat follows links, so a linked package.json counts, while a folder of that name does
        // not.
        if (::stat(package_json.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            out.push_back(std::move(package_json));
    }
    // Directory order is unspecified; sorting makes profiles come in the same order on each run.
    std::sort(out.begin(), out.end());
    return out;
}

bool dsh_installed() {
    return path_exists(dsh_home() / "profiles") || mac_app("DeepSeek Harness");
}

// The last two parts are the scope and the name in PACKAGE. They must change together with it and
// with the name matched in lock_entry_at.
fs::path dsh_link_of(const fs::path& package_json) {
    return package_json.parent_path() / "node_modules" / "@local" / "pavonix-mcp";
}

// The path starts from the folder that holds the link. From /p/node_modules/@local to /b/x only
// "/" is shared, so three ".." come first and the result is ../../../b/x. The names are compared
// as text, without resolving links.
std::string dsh_relative_bundle_path(const fs::path& package_json) {
    std::vector<std::string> from = components(dsh_link_of(package_json).parent_path());
    std::vector<std::string> to = components(dsh_bundle_dir());
    std::size_t shared = 0;
    while (shared < from.size() && shared < to.size() && from[shared] == to[shared])
        ++shared;
    std::vector<std::string> parts(from.size() - shared, "..");
    for (std::size_t k = shared; k < to.size(); ++k)
        parts.push_back(base::utf8_lossy(to[k]));
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out;
}

base::Result<> dsh_install(std::string_view url) {
    std::vector<fs::path> profiles = dsh_profiles();
    if (profiles.empty())
        return base::err(
            engine::i18n::tr("Не найден ни один профиль DeepSeek Harness: ничего не установлено"));
    // Written before any profile refers to it, so a failure here leaves the profiles untouched.
    TRY(dsh_write_bundle(url));
    fs::path bundle = dsh_bundle_dir();
    // Stops at the first profile that fails; those before it stay installed.
    for (const fs::path& package_json : profiles)
        TRY(install_profile(package_json, bundle));
    return {};
}

// The first test that applies decides: "missing" without the harness, "off" if no profile lists
// the package, "on" only when all the pieces agree.
std::string_view dsh_status(std::string_view url) {
    if (!dsh_installed()) return "missing";
    std::vector<fs::path> profiles = dsh_profiles();
    std::size_t listing =
        static_cast<std::size_t>(std::count_if(profiles.begin(), profiles.end(), lists_bundle));
    if (listing == 0) return "off";

    fs::path bundle = dsh_bundle_dir();
    if (!path_exists(bundle)) return "outdated";
    auto patch = fileio::read(bundle / "cordis.patch.yml");
    if (!patch || !base::valid_utf8(*patch)) return "error";
    // Both the URL and the key must occur in the patch file as they are now, so a change of either
    // shows as outdated until the next install.
    if (patch->find(url) == std::string::npos ||
        patch->find(app::access::key()) == std::string::npos)
        return "outdated";

    bool linked = std::all_of(profiles.begin(), profiles.end(),
                              [&](const fs::path& p) { return link_is_right(p, bundle); });
    // Every profile has to list the package and have the right link: with two of three listing it
    // the answer is "outdated".
    return listing == profiles.size() && linked ? "on" : "outdated";
}

void dsh_uninstall() {
    fs::path bundle = dsh_bundle_dir();
    for (const fs::path& package_json : dsh_profiles()) {
        auto config = read_json(package_json);
        // A profile whose package.json cannot be read is passed over whole, its link included.
        if (!config) continue;
        bool changed = false;
        if (auto dependencies = config->find("dependencies"); dependencies != config->end() &&
                                                              dependencies->is_object() &&
                                                              dependencies->contains(PACKAGE)) {
            remove_member(*dependencies, PACKAGE);
            changed = true;
        }
        if (Json* bundles = bundles_of(*config)) {
            // The list is filtered into a new array, which also removes repeated entries; a
            // smaller size afterwards shows that something was dropped.
            std::size_t before = bundles->size();
            Json kept = Json::array();
            for (Json& element : *bundles)
                if (!is_package(element)) kept.push_back(std::move(element));
            *bundles = std::move(kept);
            changed = changed || bundles->size() != before;
        }
        // Removal goes on through every profile: a profile that cannot be written keeps its
        // entry and the rest are still cleaned.
        if (changed) base::ignore_error(write(package_json, dumps(*config)));

        fs::path link = dsh_link_of(package_json);
        // A real folder, or a link that resolves to another place, stays. unlink takes away the
        // link itself and not the folder it leads to.
        if (is_link(link) && same_place(link, bundle)) ::unlink(link.c_str());
    }
}

} // namespace app::clients
