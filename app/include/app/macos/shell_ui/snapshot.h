// What the visible page of the window shows, condensed into one comparable record: the page
// is rebuilt only when it changes.
#pragma once

#include "app/macos/activity.h"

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
    int microphone_status = 0;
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

} // namespace app::macos::shell_ui
