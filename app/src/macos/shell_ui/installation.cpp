/*
 * Switches launching at login on and off by writing or deleting a launch agent property list in
 * the user's home, and reads the state back from whether that file exists. Both need an executable
 * inside an app bundle and a path from agent, which gives none when PAVONIX_ROOT is set or HOME is
 * missing. The overloads without an executable use the running one.
 */
#include "app/macos/shell_ui/installation.h"

#include "app/access.h"
#include "app/bundle.h"
#include "base/unicode.h"
#include "platform/backend.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::macos::installation {

namespace {

// Covers the characters that would break XML element text. Working in one pass keeps the
// ampersands of the inserted entities from being escaped again.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

base::Result<std::filesystem::path> running_executable() {
    return platform::backend().system().executable_path();
}

} // namespace

std::optional<std::filesystem::path> agent() {
    if (std::getenv("PAVONIX_ROOT")) return std::nullopt;
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return std::filesystem::path(home) / "Library" / "LaunchAgents" /
           fmt::format("{}.plist", LABEL);
}

// launchd runs `open` at login: -g keeps the app from coming to the front, and what follows --args
// goes to the app itself. Only the bundle path is escaped, so LABEL must hold no XML special
// characters.
std::string property_list(std::string_view bundle) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict>\n"
        "<key>Label</key><string>{}</string>\n"
        "<key>ProgramArguments</key><array><string>/usr/bin/open</string><string>-g</string>"
        "<string>-a</string><string>{}</string><string>--args</string><string>app</string>"
        "<string>--hidden</string></array>\n"
        "<key>RunAtLoad</key><true/>\n"
        "<key>ProcessType</key><string>Interactive</string>\n"
        "</dict></plist>\n",
        LABEL, escape(bundle));
}

// Returns 1 for on, 0 for off and 2 where the setting cannot be offered.
int autostart(const base::Result<std::filesystem::path>& executable) {
    if (!executable || !bundle_for(*executable)) return 2;
    auto path = agent();
    if (!path) return 2;
    struct stat st;
    // stat follows links, so a link to a regular file counts as on; a directory or any stat
    // failure counts as off.
    return ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int autostart() {
    return autostart(running_executable());
}

base::Result<> set_autostart(bool on, const base::Result<std::filesystem::path>& executable) {
    if (!executable) return base::err(executable.error());
    auto bundle = bundle_for(*executable);
    if (!bundle) return base::err("Launch Pavonix from its .app bundle");
    auto path = agent();
    if (!path) return base::err("Login settings are unavailable for this copy");
    if (!on) {
        // A file that is already gone is the wanted outcome, so switching off twice succeeds.
        if (::unlink(path->c_str()) != 0 && errno != ENOENT)
            return base::err(fileio::last_error().error().text());
        return {};
    }
    const std::string& name = bundle->native();
    // The property list declares itself as UTF-8, which a path may not be, since the file system
    // interface deals in bytes.
    if (!base::valid_utf8(name)) return base::err("Invalid bundle path");
    if (auto r = app::access::publish_macos(*path, property_list(name), true); !r)
        return base::err(r.error().text());
    return {};
}

base::Result<> set_autostart(bool on) {
    return set_autostart(on, running_executable());
}

} // namespace app::macos::installation
