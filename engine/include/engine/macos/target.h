// How an agent names what it acts on: an element ID from a screen map, or a query for an
// element's visible text in one window.
#pragma once

#include "base/clock.h"
#include "engine/macos/ax.h"
#include "engine/macos/windows.h"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace engine::macos {

// A window of the window list and a live element in it.
using Resolved = std::pair<windows::Window, ax::Element>;

// An element target. It borrows its texts from the caller.
struct UiTarget {
    // An element ID exactly as the agent passed it ("12.5").
    struct Id {
        std::string_view text;
    };
    // Text to look for in one window's accessibility tree.
    struct Query {
        // A window selector; none means the focused window.
        std::optional<std::string_view> window;
        std::string_view query;
        // How long a query that finds nothing is tried again.
        base::Duration timeout{};
    };

    std::variant<Id, Query> value;
};

} // namespace engine::macos
