// What the visible page of the window shows, condensed into one comparable record: the page
// is rebuilt only when it changes.
#pragma once

#include "app/macos/core/activity.h"
#include "base/clock.h"
#include "platform/permissions.h"

#include <cstdint>
#include <optional>

namespace app::macos::shell_ui {

// The app's own CPU use since the previous sample, in thousandths of one core, and its
// resident memory.
struct ProcessSample {
    std::uint32_t cpu_permille = 0;
    std::uint64_t memory_mib = 0;
    bool operator==(const ProcessSample&) const = default;
};

// Fields that the shown page does not use hold their zero values.
struct PageSnapshot {
    std::optional<ProcessSample> process_sample;
    activity::Mode mode;
    std::uint64_t voice_message_generation = 0;
    platform::MicrophoneStatus microphone_status{};
    std::uint64_t page = 0;
    std::uint64_t calls_total = 0;
    std::uint64_t map_generation = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool dark = false;
    bool read_only = false;
    bool pixels_only = false;
    bool screen_capture = false;
    bool operator==(const PageSnapshot&) const = default;
};

// The process sampler's state: the last sampling point and the last published sample.
struct Sampler {
    std::optional<base::Instant> at;
    std::uint64_t cpu_ns = 0;
    std::optional<ProcessSample> last;

    // At most once a second a new point; from the second point on, a published sample.
    std::optional<ProcessSample> sample();
};

// What `fill` is given besides the sampler.
struct SnapshotInputs {
    std::uint64_t page = 0;
    double width = 0;
    double height = 0;
    bool dark = false;
    std::uint64_t calls_total = 0;
    activity::Mode mode;
    std::uint64_t map_generation = 0;
};

// The snapshot of the shown page; samples the process on the Overview.
PageSnapshot fill(const SnapshotInputs& in, Sampler& sampler);

} // namespace app::macos::shell_ui
