// What one screen-map scan of the window gives the Screen map page: the window choices and
// the map text (or the message shown in its place).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace app::macos::shell_ui {

struct MapResult {
    // (window number, label), front to back.
    std::vector<std::pair<std::uint32_t, std::string>> windows;
    std::string text;
    bool operator==(const MapResult&) const = default;
};

} // namespace app::macos::shell_ui
