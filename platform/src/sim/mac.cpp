/*
 * Supplies the permission and system services of a simulated Mac on a Linux host. Mac owns one
 * PermissionState, which SimPermissions reads through a reference, so a change made through
 * permission_state() shows in the next query. SimSystem keeps no state and asks the host's process
 * link and locale variables afresh on each call.
 */
#include "sim/mac.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/permissions.h"
#include "platform/system.h"

namespace sim {

namespace {

class SimPermissions final : public platform::Permissions {
public:
    explicit SimPermissions(PermissionState& s) : s_(s) {}
    bool accessibility_trusted(bool prompt) override {
        // A prompt is counted just when access is missing, and the answer stays what the state
        // says.
        if (prompt && !s_.accessibility) ++s_.accessibility_prompts;
        return s_.accessibility;
    }
    bool post_event_access() override { return s_.post_event; }
    bool listen_event_access() override { return s_.listen_event; }
    bool screen_capture_access() override { return s_.screen_capture; }
    bool request_post_event_access() override {
        // Asking grants nothing; it is counted even when access is already there.
        ++s_.post_event_requests;
        return s_.post_event;
    }
    bool request_listen_event_access() override {
        ++s_.listen_event_requests;
        return s_.listen_event;
    }
    bool request_screen_capture_access() override {
        ++s_.screen_capture_requests;
        return s_.screen_capture;
    }
    std::optional<int> microphone_status() override { return s_.microphone; }

private:
    PermissionState& s_;
};

// "ru_RU.UTF-8" → "ru-RU"; the C and POSIX locales name no language.
std::string language_tag(std::string locale) {
    // Cuts off codeset and modifier: "de_DE@euro" becomes "de_DE" here and "de-DE" below.
    if (auto dot = locale.find_first_of(".@"); dot != std::string::npos) locale.resize(dot);
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    for (char& c : locale)
        if (c == '_') c = '-';
    return locale;
}

class SimSystem final : public platform::System {
public:
    base::Result<std::filesystem::path> executable_path() override {
        std::error_code ec;
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return base::err(ec.message());
        return path;
    }

    // The Mac's language list comes from the Linux locale: LANGUAGE (a list), else LC_ALL,
    // else LANG; printed the way `defaults` prints an array.
    std::optional<std::string> read_global_default(std::string_view key) override {
        // Other keys give an empty string, not nullopt.
        if (key != "AppleLanguages") return std::string();
        std::vector<std::string> tags;
        if (const char* list = std::getenv("LANGUAGE"); list && *list) {
            std::string all(list);
            // The <= lets the last piece through: in "de:en_US" the pieces start at 0 and 3, then
            // 9 ends the loop. Empty pieces yield no tag.
            for (std::size_t start = 0; start <= all.size();) {
                std::size_t end = all.find(':', start);
                if (end == std::string::npos) end = all.size();
                if (auto tag = language_tag(all.substr(start, end - start)); !tag.empty())
                    tags.push_back(tag);
                start = end + 1;
            }
        }
        // An LC_ALL of "C" yields no tag, so LANG still gets its turn.
        for (const char* name : {"LC_ALL", "LANG"}) {
            if (!tags.empty()) break;
            if (const char* v = std::getenv(name); v && *v)
                if (auto tag = language_tag(v); !tag.empty()) tags.push_back(tag);
        }
        std::string out = "(\n";
        for (std::size_t i = 0; i < tags.size(); ++i)
            out += "    \"" + tags[i] + (i + 1 < tags.size() ? "\",\n" : "\"\n");
        return out + ")\n";
    }
};

} // namespace

struct Mac::Impl {
    // Has to stay ahead of permissions, which binds a reference to it; members are built in the
    // order they are declared.
    PermissionState permission_state;
    SimPermissions permissions{permission_state};
    SimSystem system;
};

Mac::Mac() : impl_(std::make_unique<Impl>()) {}
Mac::~Mac() = default;
platform::Permissions& Mac::permissions() { return impl_->permissions; }
platform::System& Mac::system() { return impl_->system; }
PermissionState& Mac::permission_state() { return impl_->permission_state; }

} // namespace sim
