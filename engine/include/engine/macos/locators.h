// Stable element numbers. Every element a screen map lists gets a process-wide number that it
// keeps from one scan to the next while it stays recognisably the same element, and a locator
// that leads back to the live element and tells whether it is still that element.
#pragma once

#include "base/clock.h"
#include "base/geometry.h"
#include "engine/macos/ax.h"
#include "engine/macos/scan.h"
#include "platform/ids.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine::macos {

// One issued element.
struct Locator {
    // The node's bounds when it was numbered.
    std::optional<base::Rect> bounds;
    // From the window's accessibility element.
    Path path;
    Identity identity;
    // Present only for static texts and rows (AXStaticText, AXRow): their value, possibly empty.
    std::optional<std::string> value;
    // The window's process.
    platform::Pid pid = 0;

    // The element still belongs to `pid`, has the same identity and, when a value was stored,
    // shows that value.
    bool matches(const ax::Element& element) const;
};

// A window's issued elements: element number to locator.
using LocatorTable = std::map<std::uint64_t, Locator>;
// The session's tables: window number to that window's table.
using LocatorTables = std::map<platform::WindowNumber, LocatorTable>;

// Recognises an element from one scan to the next. Borrows the identity and value of the node
// or locator it was made from.
struct Fingerprint {
    const Identity* identity = nullptr;
    // Left, top, right, bottom rounded to whole points (halves away from zero); absent when the
    // identity has an identifier, which then stands for the place.
    std::optional<std::array<std::int64_t, 4>> bounds;
    // Only for static texts and rows.
    std::optional<std::string_view> value;

    // None when there is neither an identifier nor bounds.
    static std::optional<Fingerprint> of(const Node& node);
    static std::optional<Fingerprint> of(const Locator& locator);

    bool operator==(const Fingerprint& other) const;
};

// The roles whose value is part of what they are: a changed text is another element.
bool keeps_value(std::string_view role);

// Locators issued recently by any session, for tools that accept IDs from any session's map.
// One per server run, shared by all sessions.
struct RecentLocators {
    static constexpr std::size_t MAX_ENTRIES = 5600;
    static constexpr base::Duration MAX_AGE = std::chrono::seconds(120);

    std::mutex mutex;
    // (window number, element number) to (instant of issue, locator).
    std::map<std::pair<platform::WindowNumber, std::uint64_t>, std::pair<base::Instant, Locator>>
        entries;

    // Drops entries older than two minutes, stores the window's table, then drops the oldest
    // entries beyond the bound.
    void add(platform::WindowNumber window, const LocatorTable& table);
};

// Element numbers: unique in the process, never reused; the first is 1.
extern std::atomic<std::uint64_t> NEXT_ELEMENT;

// At most this many locators stay in a window's table after a merge.
inline constexpr std::size_t MAX_WINDOW_LOCATORS = 700;

// Numbers the listed nodes of one window (process `pid`), in walk order, against the window's
// previous table (none on its first scan): one number per node.
std::vector<std::uint64_t> number_nodes(const LocatorTable* previous, platform::Pid pid,
                                        const std::vector<Node>& nodes);
// The window's new table: each node's locator under its number. Takes the nodes apart.
LocatorTable locator_table(std::vector<Node> nodes, const std::vector<std::uint64_t>& numbers,
                           platform::Pid pid);

// Stores a window's new table. A complete, unfiltered listing replaces the old table; otherwise
// the old numbers of the same process that were not listed again stay resolvable, newest first,
// while the table has room.
void store_table(LocatorTables& tables, platform::WindowNumber window, platform::Pid pid,
                 LocatorTable fresh, bool replace);

} // namespace engine::macos
