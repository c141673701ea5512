// Bounded walks of an accessibility subtree. Every reading of an app's interface starts here:
// the walk yields plain node records (no element references) in depth-first pre-order and
// stops at a node count, a path depth or a deadline, so one huge tree cannot stall a call.
#pragma once

#include "base/clock.h"
#include "base/geometry.h"
#include "engine/macos/ax.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine::macos {

// Child indices from the walk's root to a node: positions in the platform's child arrays
// (entries that are not elements keep their positions). Empty for the root.
using Path = std::vector<std::size_t>;

// What a node is; compared field by field.
struct Identity {
    std::string role;
    std::string title;
    std::string description;
    std::string identifier;
    // The subrole is AXSecureTextField: a password field.
    bool secure = false;

    static Identity read(const ax::Element& element);
    // Roles an agent can act on (exact, case-sensitive).
    static bool interactive(std::string_view role);

    bool operator==(const Identity&) const = default;
};

// One visited node; a plain value.
struct Node {
    // Absent when position or size cannot be read.
    std::optional<base::Rect> bounds;
    Path path;
    Identity identity;
    // AXValue as text; always empty for the root and for password fields (never read).
    std::string value;

    // The node shows text of its own worth listing; `ignored` is the window's title, which a
    // static text merely repeats.
    bool has_content(std::string_view ignored) const;
};

// One walk in progress.
struct Scan {
    static constexpr std::size_t MAX_NODES = 700;
    // Children are read only for nodes whose path is shorter than this.
    static constexpr std::size_t MAX_DEPTH = 32;
    static constexpr base::Duration TIME_LIMIT = std::chrono::milliseconds(1500);

    // Elements still to visit; the last entry is visited next.
    std::vector<std::pair<ax::Element, Path>> stack;
    // Nothing is yielded at or after this instant; callers may move it after `begin`.
    base::Instant deadline;
    // Nodes yielded so far.
    std::size_t visited = 0;

    // A walk from the root, with the deadline 1.5 s from now.
    static Scan begin(ax::Element root);
    // The next node, or nothing once the walk is over (exhausted, or cut by a limit).
    std::optional<Node> next();
    // The walk may have missed nodes: entries were left on the stack, or it reached the node
    // limit, where children are read only as far as the walk can still yield them.
    bool cut() const { return !stack.empty() || visited >= MAX_NODES; }
};

// The element at the end of the path, one child read per index; nothing when an index is out
// of range or names a non-element entry. An empty path gives the root.
std::optional<ax::Element> element_at(ax::Element root, const Path& path);

} // namespace engine::macos
