// Screen maps as data, each session's recent maps with revision numbers, and the text an agent
// receives: a map in full, or the list of what changed since a revision it already holds.
#pragma once

#include "base/clock.h"
#include "platform/ids.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine::macos::snapshot {

// The scope and options a map was made for; maps are compared only within one view.
struct View {
    // Left, top, right, bottom; compared exactly.
    std::optional<std::array<double, 4>> region;
    // Lower-cased.
    std::optional<std::string> query;
    // Only when the scan named a window.
    std::optional<platform::WindowNumber> window;
    std::uint64_t limit = 0;
    bool interactive = false;
    bool all = false;
    bool pixels_only = false;
    std::optional<bool> ocr;
    std::optional<bool> icons;

    bool operator==(const View&) const = default;
};

// What identifies a row between two maps. Borrows the row's text.
struct Key {
    enum class Kind { window, element, icon, text };
    Kind kind = Kind::window;
    // Window rows, icon rows and text rows.
    platform::WindowNumber window = 0;
    // Element and icon numbers.
    std::uint64_t number = 0;
    // Text rows only.
    std::string_view text;

    bool operator==(const Key&) const = default;
};

// One line of a map.
struct Row {
    enum class Kind {
        // A window's header line.
        header,
        // An accessibility element, by its process-wide number.
        numbered,
        // A pixel icon, by its session number within the window. Icon and element numbers
        // come from different counters, so icons are keyed apart from elements.
        icon,
        // Any other line of a window: notes, recognised text.
        text,
    };
    Kind kind = Kind::text;
    // Element or icon number.
    std::uint64_t number = 0;
    std::string text;
    // The window the row belongs to.
    platform::WindowNumber window = 0;

    static Row header(platform::WindowNumber window, std::string text);
    static Row element(platform::WindowNumber window, std::uint64_t number, std::string text);
    static Row icon(platform::WindowNumber window, std::uint64_t number, std::string text);
    static Row note(platform::WindowNumber window, std::string text);

    Key key() const;
    // Equal keys and equal texts.
    bool operator==(const Row& other) const;
};

// One screen map. Copies are deep.
struct Map {
    View view;
    // Output order.
    std::vector<Row> rows;
    // A Chromium-family window is still building its tree: a new scan is worth it from then on.
    // Not part of what the history compares.
    std::optional<base::Instant> chromium_ready_at;

    // "+"/"~" lines in this map's order, then "-" lines in the previous map's order.
    std::vector<std::string> changes(const Map& previous) const;
};

// The rows' texts, one per line, without a trailing newline.
std::string full(const std::vector<Row>& rows);

// Revisions, unique in the process and never reused; the first is 1.
extern std::atomic<std::uint64_t> NEXT_REVISION;

// A session's recent maps.
struct History {
    static constexpr std::size_t MAX_MAPS = 12;
    // At most this many change lines are sent.
    static constexpr std::size_t MAX_CHANGES = 200;

    // (revision, map), oldest first.
    std::deque<std::pair<std::uint64_t, Map>> entries;

    // The map's revision: the newest map of the same view keeps its revision when the rows are
    // equal (and moves to the newest end); otherwise a new revision.
    std::uint64_t remember(Map map);
    // Remembers the map and gives the agent's text: "[seq R | label]", then the full map or the
    // changes since revision `since`.
    std::string render(Map map, std::optional<std::uint64_t> since);
};

} // namespace engine::macos::snapshot
