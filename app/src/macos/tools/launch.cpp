/*
 * Helps open an application: it turns the caller's text into a bundle path, checks that bundle
 * against the blocklist, builds file URLs and picks out a newly opened window. OpenChannel carries
 * the result of an open from its completion callback to whoever polls take and abandoned. Both
 * ends share one State, whose fields are read and written under its mutex.
 */
#include "app/macos/tools/launch.h"

#include "base/text.h"
#include "base/unicode.h"
#include "engine/blocklist.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <system_error>

namespace app::macos::launch {
namespace {

namespace fs = std::filesystem;

// A directory named like an app bundle: a stem, a dot and "app" in any case.
bool bundle_name(const fs::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || name == "..") return false;
    // Five characters is the shortest match, one for the stem and four for the suffix: "a.app"
    // passes and ".app" does not.
    if (name.size() < 5 || name[name.size() - 4] != '.') return false;
    return base::lower(name.substr(name.size() - 3)) == "app";
}

} // namespace

struct OpenChannel::State {
    std::mutex mutex;
    std::optional<OpenMessage> slot;
    // Stays true after take empties the slot, which keeps later messages out and tells a consumed
    // result from one that never came.
    bool sent = false;
    bool sender_gone = false;
};

namespace {

// The sending end: the channel learns when the last copy of the completion is gone.
struct Sender {
    explicit Sender(std::shared_ptr<OpenChannel::State> state) : state(std::move(state)) {}
    // A copy would run the destructor too and report the sender gone while the completion is still
    // held.
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
        std::lock_guard lock(state->mutex);
        state->sender_gone = true;
    }
    std::shared_ptr<OpenChannel::State> state;
};

} // namespace

OpenChannel::OpenChannel() : state_(std::make_shared<State>()) {}

// Copies of the returned callback share one Sender, so its destructor runs when the last copy
// goes. Use one completion per channel, since each call makes a separate Sender and the first
// destroyed sets sender_gone.
platform::OpenCompletion OpenChannel::completion() {
    auto sender = std::make_shared<Sender>(state_);
    return [sender](std::optional<platform::RunningApplication> app,
                    std::optional<std::string> error) {
        open_completion(*sender->state, std::move(app), std::move(error));
    };
}

// Returns at once, empty if no message is waiting. The reset is needed because a moved-from
// optional still counts as holding a value.
std::optional<OpenMessage> OpenChannel::take() {
    std::lock_guard lock(state_->mutex);
    std::optional<OpenMessage> message = std::move(state_->slot);
    state_->slot.reset();
    return message;
}

// True once no callback is left and none ever reported, so a waiter can stop. A message that was
// sent, even if already taken, keeps this false.
bool OpenChannel::abandoned() const {
    std::lock_guard lock(state_->mutex);
    return state_->sender_gone && !state_->sent;
}

// An error wins over an app, and with neither the message is UNIDENTIFIED_TEXT.
void open_completion(OpenChannel::State& channel, std::optional<platform::RunningApplication> app,
                     std::optional<std::string> error) {
    OpenMessage message;
    if (error)
        message = std::move(*error);
    else if (app)
        message = app->pid();
    else
        message = std::string(UNIDENTIFIED_TEXT);
    std::lock_guard lock(channel.mutex);
    // One message per open: a second one finds the slot used and is dropped.
    if (channel.sent) return;
    channel.sent = true;
    channel.slot = std::move(message);
}

// Expands only "~" and a leading "~/"; "~name" is returned unchanged. With HOME=/Users/me,
// "~/Apps/X.app" becomes /Users/me/Apps/X.app.
base::Result<fs::path> expand_path(std::string_view text) {
    if (text != "~" && !text.starts_with("~/")) return fs::path(text);
    const char* home = std::getenv("HOME");
    if (!home || !base::valid_utf8(home)) return base::err(NO_HOME_TEXT);
    std::string base_dir = home;
    if (text == "~") return fs::path(base_dir);
    std::string_view rest = text.substr(2);
    // What follows "~/" is itself absolute here, so it replaces the home directory: "~//Apps"
    // gives /Apps.
    if (rest.starts_with('/')) return fs::path(rest);
    if (!base_dir.empty() && !base_dir.ends_with('/')) base_dir += '/';
    return fs::path(base_dir + std::string(rest));
}

// Tries the most specific reading first: a bundle on disk, then an installed identifier, a running
// app's identifier, and last an application name.
base::Result<fs::path> resolve_app(platform::Workspace& workspace, std::string_view text) {
    std::string_view trimmed = base::trim(text);
    if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos)
        return base::err("Pass an application name, bundle identifier or .app path");
    fs::path expanded = TRY(expand_path(trimmed));
    std::error_code ec;
    // Passing ec makes a failed lookup count as false instead of throwing.
    if (bundle_name(expanded) && fs::is_directory(expanded, ec)) {
        fs::path canonical = fs::canonical(expanded, ec);
        if (ec)
            return base::err(
                fmt::format("Cannot find app {}: {}", base::debug(trimmed), ec.message()));
        return canonical;
    }
    // Text with a slash can only be a path, so it is not tried as an identifier or name.
    if (trimmed.find('/') != std::string_view::npos)
        return base::err(fmt::format("Application path {} was not found", base::debug(trimmed)));
    if (auto found = workspace.application_for_bundle_identifier(trimmed)) return *found;
    auto running = workspace.running_applications_with_bundle_identifier(trimmed);
    if (!running.empty()) {
        if (auto first = running.front().bundle_path()) {
            // Several running copies are accepted only if all share one path; a copy without a
            // path counts as different. If the first has none, the name lookup below gets its
            // turn.
            bool same = std::all_of(running.begin() + 1, running.end(), [&](const auto& app) {
                auto path = app.bundle_path();
                return path && *path == *first;
            });
            if (same) return *first;
            return base::err(
                fmt::format("Multiple apps are running with identifier {}. Pass a .app path",
                            base::debug(trimmed)));
        }
    }
    if (auto found = workspace.full_path_for_application(trimmed)) return *found;
    return base::err(
        fmt::format("Application {} was not found. Use its bundle identifier or .app path",
                    base::debug(trimmed)));
}

// Requires an identifier, because the blocklist is asked about it together with the file name and
// its stem, such as "Foo.app" and "Foo".
base::Result<> check_application(platform::Workspace& workspace, const fs::path& bundle) {
    auto info = workspace.bundle_at(bundle);
    if (!info) return base::err("The selected handler is not an application bundle");
    if (!info->identifier) return base::err("Application bundle does not identify its app");
    std::string file_name = bundle.filename().string();
    std::string stem = file_name;
    if (stem.ends_with(".app")) stem.resize(stem.size() - 4);
    if (engine::blocklist::name_blocked({stem, file_name, *info->identifier}))
        return base::err("Opening this application is disabled");
    return {};
}

std::string file_url(const fs::path& path) {
    constexpr std::string_view KEEP = "-._~/!$&'()*+,;=:@";
    std::string url = "file://";
    for (char ch : path.string()) {
        // isalnum is undefined for negative values, which a plain char may hold; the 0x80 limit
        // then keeps locale-specific letters escaped.
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) && c < 0x80)
            url += ch;
        else if (KEEP.find(ch) != std::string_view::npos)
            url += ch;
        else
            url += fmt::format("%{:02X}", c);
    }
    return url;
}

std::vector<engine::macos::windows::Window>
windows_of_pid(std::vector<engine::macos::windows::Window> list, platform::Pid pid) {
    std::erase_if(list, [pid](const auto& w) { return w.pid != pid; });
    return list;
}

// Gives a window only when exactly one is new. With 4 and 7 known, a list of 4, 7, 9 yields 9, but
// adding 11 makes the choice ambiguous and yields nothing.
std::optional<engine::macos::windows::Window>
first_new_window(const std::vector<engine::macos::windows::Window>& windows,
                 const std::set<platform::WindowNumber>& before) {
    std::optional<engine::macos::windows::Window> found;
    for (const auto& w : windows) {
        if (before.contains(w.number)) continue;
        if (found) return std::nullopt;
        found = w;
    }
    return found;
}

} // namespace app::macos::launch
