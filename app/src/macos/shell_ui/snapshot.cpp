/*
 * Gathers what one page shows into a plain value, from the caller's inputs, global flags and
 * platform queries. Only the figures the page in view uses are fetched, and those of other pages
 * keep their defaults. CPU and memory use come through a sampler that remembers its last reading,
 * so the same sampler has to be passed from call to call.
 */
#include "app/macos/shell_ui/snapshot.h"

#include "app/macos/core/flags.h"
#include "app/macos/shell_ui/tags.h"
#include "app/macos/voice/state.h"
#include "platform/backend.h"
#include "platform/permissions.h"
#include "platform/task_info.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace app::macos::shell_ui {

namespace {

// What the microphone popup and rows read when the capture-device API is missing: denied.
constexpr platform::MicrophoneStatus MICROPHONE_UNAVAILABLE = platform::MicrophoneStatus::denied;

std::uint32_t rounded_size(double points) {
    // Written as a negation so that NaN, like zero and negative sizes, gives 0.
    if (!(points > 0)) return 0;
    double r = std::round(points);
    // The clamp comes before the cast, since converting a double outside the target's range is
    // undefined.
    return r >= std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(r);
}

} // namespace

std::optional<ProcessSample> Sampler::sample() {
    base::Instant now = base::now();
    // Within a second of the last reading, or with a clock that reads earlier, the previous figure
    // stands. This also keeps the elapsed time below from being zero.
    if (at && (now < *at || now - *at < std::chrono::seconds(1))) return last;
    auto info = platform::task_info().own();
    if (!info) return last;
    std::uint64_t cpu = info->user_ns > std::numeric_limits<std::uint64_t>::max() - info->system_ns
                            ? std::numeric_limits<std::uint64_t>::max()
                            : info->user_ns + info->system_ns;
    // The first successful reading has nothing to compare with, so it only sets the baseline.
    if (at) {
        double elapsed = std::chrono::duration<double, std::nano>(now - *at).count();
        // A counter that went back counts as no use rather than wrapping. The result is in
        // thousandths of one core: 250 ms of CPU time over 1 s gives 250, and several busy threads
        // can pass 1000.
        double used = cpu > cpu_ns ? static_cast<double>(cpu - cpu_ns) : 0.0;
        // std::round keeps halves away from zero.
        last = ProcessSample{static_cast<std::uint32_t>(std::round(used * 1000 / elapsed)),
                             info->resident_bytes >> 20};
    }
    // The pair moves together and only after a successful read, so after a failed one the next
    // figure spans the longer interval.
    at = now;
    cpu_ns = cpu;
    return last;
}

PageSnapshot fill(const SnapshotInputs& in, Sampler& sampler) {
    PageSnapshot s;
    s.page = in.page;
    s.width = rounded_size(in.width);
    s.height = rounded_size(in.height);
    s.dark = in.dark;
    s.read_only = READ_ONLY.load(std::memory_order_acquire);
    s.pixels_only = PIXELS_ONLY.load(std::memory_order_acquire);
    // Every page's sidebar counts the agent's requests.
    s.calls_total = in.calls_total;
    if (in.page == page::OVERVIEW) {
        s.process_sample = sampler.sample();
        s.mode = in.mode;
        // The running seconds of the thinking mode would rebuild the page every second.
        if (s.mode.kind == activity::Mode::Kind::Thinking) s.mode.value = 0;
        s.screen_capture = platform::backend().permissions().screen_capture_access();
    } else if (in.page == page::SCREEN_MAP) {
        s.map_generation = in.map_generation;
    } else if (in.page == page::SETTINGS) {
        s.voice_message_generation = voice::MESSAGE_GENERATION.load(std::memory_order_acquire);
        s.microphone_status =
            platform::backend().permissions().microphone_status().value_or(MICROPHONE_UNAVAILABLE);
    }
    return s;
}

} // namespace app::macos::shell_ui
