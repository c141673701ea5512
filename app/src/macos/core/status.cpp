#include "app/macos/core/status.h"

#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/permissions.h"
#include "base/unicode.h"
#include "platform/backend.h"
#include "platform/permissions.h"
#include "platform/threads.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace app::macos::status {

namespace {

constexpr std::size_t FIRST_IDS = 128;
constexpr std::size_t MAX_IDS = 4096;

} // namespace

nlohmann::ordered_json health(std::size_t more) {
    // Each value is read as its member is added; nothing holds them together.
    nlohmann::ordered_json report = nlohmann::ordered_json::object();
    // Members are kept in a vector: room made once, not at each doubling, where every name
    // too long to keep inline is copied again.
    report.get_ref<nlohmann::ordered_json::object_t&>().reserve(HEALTH_MEMBERS + more);
    report["ok"] = true;
    report["app"] = "pavonix";
    report["paused"] = activity::stopped();
    report["readonly"] = READ_ONLY.load(std::memory_order_acquire);
    report["pixels_only"] = pixels_only();
    report["activity"] = std::string(activity::name(activity::mode()));
    report["emergency_hotkey"] = HOTKEY_ACTIVE.load(std::memory_order_acquire);
    report["backend"] = "macos-app";
    platform::Permissions& system = platform::backend().permissions();
    report["accessibility"] = system.accessibility_trusted(false);
    report["post_event_access"] = system.post_event_access();
    report["screen_capture"] = system.screen_capture_access();
    report["input_monitoring"] = system.listen_event_access();
    report["microphone"] = permissions::microphone_authorised();
    return report;
}

base::Result<std::map<std::uint64_t, ThreadTime>> thread_times() {
    platform::ThreadList& threads = platform::thread_list();
    std::vector<std::uint64_t> ids(FIRST_IDS, 0);
    std::size_t count = 0;
    while (true) {
        auto listed = threads.list(ids);
        if (!listed) return base::errf("Could not enumerate Pavonix threads: {}", listed.error());
        if (*listed < 1)
            return base::err("Could not enumerate Pavonix threads: the thread list is empty");
        if (*listed < ids.size()) {
            count = *listed;
            break;
        }
        // A full buffer may have cut the list off: ask again with twice the room.
        if (ids.size() >= MAX_IDS) return base::err("Too many Pavonix threads to sample");
        ids.assign(ids.size() * 2, 0);
    }

    std::map<std::uint64_t, ThreadTime> out;
    for (std::size_t i = 0; i < count; ++i) {
        auto info = threads.info(ids[i]);
        if (!info) continue; // the thread ended after the list was read
        ThreadTime sample;
        auto zero = std::find(info->name.begin(), info->name.end(), '\0');
        if (zero != info->name.end())
            sample.name = base::utf8_lossy(std::string_view(
                info->name.data(), static_cast<std::size_t>(zero - info->name.begin())));
        sample.cpu_ns = info->user_ns > std::numeric_limits<std::uint64_t>::max() - info->system_ns
                            ? std::numeric_limits<std::uint64_t>::max()
                            : info->user_ns + info->system_ns;
        out[ids[i]] = std::move(sample);
    }
    if (out.empty()) return base::err("Could not read CPU counters for Pavonix threads");
    return out;
}

} // namespace app::macos::status
