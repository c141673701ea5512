/*
 * Keeps the numbers of accessibility elements stable from one reading of a process to the next,
 * and stores what is needed to recognise a numbered element again. number_nodes compares new nodes
 * with the previous table and must run before locator_table, which moves the nodes' contents out.
 * store_table merges the resulting table into those kept by window, while RecentLocators holds
 * copies limited by age and count.
 */
#include "engine/macos/locators.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace engine::macos {

// Starts at 1 because number_nodes uses 0 for a node that has no number yet.
std::atomic<std::uint64_t> NEXT_ELEMENT{1};

namespace {

void mix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

struct PathHash {
    std::size_t operator()(const Path& path) const {
        std::size_t seed = path.size();
        for (std::size_t index : path)
            mix(seed, index);
        return seed;
    }
};

// Paths looked up in place, without copies.
struct PathRefHash {
    // Hashes the path's contents, so a node's own path finds an equal one in the previous table;
    // the paths must outlive the map.
    std::size_t operator()(const Path* path) const { return PathHash()(*path); }
};
struct PathRefEqual {
    bool operator()(const Path* a, const Path* b) const { return *a == *b; }
};

struct FingerprintHash {
    std::size_t operator()(const Fingerprint& f) const {
        std::hash<std::string_view> text;
        std::size_t seed = text(f.identity->role);
        mix(seed, text(f.identity->title));
        mix(seed, text(f.identity->description));
        mix(seed, text(f.identity->identifier));
        mix(seed, f.identity->secure);
        if (f.bounds)
            for (std::int64_t edge : *f.bounds)
                mix(seed, std::hash<std::int64_t>()(edge));
        if (f.value) mix(seed, text(*f.value) + 1);
        return seed;
    }
};

// Rounded half away from zero; saturates like a checked cast, NaN reads as 0.
std::int64_t whole_point(double v) {
    if (std::isnan(v)) return 0;
    double r = std::round(v);
    if (r <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
        return std::numeric_limits<std::int64_t>::min();
    // As a double the maximum becomes 2^63, one more than the type holds, so >= is needed: casting
    // that value would be undefined.
    if (r >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(r);
}

// An identifier makes position irrelevant, so such an element keeps its fingerprint when it moves.
// Without one, the rounded edges stand in: left 10.4 and right 110.5 become 10 and 111, and
// missing bounds give no fingerprint. The result points into identity and value, which must
// outlive it.
std::optional<Fingerprint> fingerprint(const Identity& identity,
                                       const std::optional<base::Rect>& bounds,
                                       std::optional<std::string_view> value) {
    Fingerprint f;
    f.identity = &identity;
    f.value = value;
    if (identity.identifier.empty()) {
        if (!bounds) return std::nullopt;
        f.bounds = {whole_point(bounds->left()), whole_point(bounds->top()),
                    whole_point(bounds->right()), whole_point(bounds->bottom())};
    }
    return f;
}

} // namespace

// For these roles the text takes part in matching, so changed text means a different element.
bool keeps_value(std::string_view role) {
    return role == "AXStaticText" || role == "AXRow";
}

bool Locator::matches(const ax::Element& element) const {
    auto owner = element.pid();
    if (!owner || *owner != pid) return false;
    if (Identity::read(element) != identity) return false;
    return !value || element.string("AXValue") == *value;
}

std::optional<Fingerprint> Fingerprint::of(const Node& node) {
    std::optional<std::string_view> value;
    if (keeps_value(node.identity.role)) value = node.value;
    return fingerprint(node.identity, node.bounds, value);
}

std::optional<Fingerprint> Fingerprint::of(const Locator& locator) {
    std::optional<std::string_view> value;
    if (locator.value) value = *locator.value;
    return fingerprint(locator.identity, locator.bounds, value);
}

bool Fingerprint::operator==(const Fingerprint& other) const {
    return *identity == *other.identity && bounds == other.bounds && value == other.value;
}

// Matches first by fingerprint, which finds elements whose path changed, then by path, which finds
// those whose bounds changed. Number 7 at path {0, 1} goes to the node at {0, 2} if their
// fingerprints agree and neither side repeats them. What remains gets fresh numbers; the result is
// parallel to nodes.
std::vector<std::uint64_t> number_nodes(const LocatorTable* previous, platform::Pid pid,
                                        const std::vector<Node>& nodes) {
    // The previous locators of this process, by path; a path met twice keeps one of them.
    std::unordered_map<const Path*, std::pair<std::uint64_t, const Locator*>, PathRefHash,
                       PathRefEqual>
        by_path;
    if (previous) {
        by_path.reserve(previous->size());
        for (const auto& [number, locator] : *previous)
            if (locator.pid == pid) by_path[&locator.path] = {number, &locator};
    }

    // Each fingerprint with the number it had and the node that has it now; one that occurs
    // twice on one side tells nothing apart.
    struct Seen {
        std::uint64_t number = 0;
        std::size_t position = 0;
        int before = 0;
        int now = 0;
    };
    std::unordered_map<Fingerprint, Seen, FingerprintHash> seen;
    seen.reserve(by_path.size() + nodes.size());
    for (const auto& [path, entry] : by_path) {
        auto f = Fingerprint::of(*entry.second);
        if (!f) continue;
        Seen& s = seen[*f];
        s.number = entry.first;
        ++s.before;
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        auto f = Fingerprint::of(nodes[i]);
        if (!f) continue;
        Seen& s = seen[*f];
        s.position = i;
        ++s.now;
    }

    std::vector<std::uint64_t> numbers(nodes.size(), 0);
    std::unordered_set<std::uint64_t> used;
    used.reserve(nodes.size());
    for (const auto& [f, s] : seen) {
        if (s.before != 1 || s.now != 1) continue;
        numbers[s.position] = s.number;
        used.insert(s.number);
    }

    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (numbers[i] != 0) continue;
        const Node& node = nodes[i];
        auto it = by_path.find(&node.path);
        if (it == by_path.end()) continue;
        auto [number, locator] = it->second;
        if (locator->identity != node.identity) continue;
        bool valued = keeps_value(node.identity.role);
        // A stored value must equal the node's, and a role that keeps values needs a stored one:
        // text that went from "3 items" to "4 items" at the same path gets a new number.
        if (locator->value ? !valued || *locator->value != node.value : valued) continue;
        // The number may already have followed its element to another path; without this check two
        // nodes would share it.
        if (!used.insert(number).second) continue;
        numbers[i] = number;
    }

    // Relaxed order suffices, since only the distinctness of the numbers matters here.
    for (std::uint64_t& number : numbers)
        if (number == 0) number = NEXT_ELEMENT.fetch_add(1, std::memory_order_relaxed);
    return numbers;
}

LocatorTable locator_table(std::vector<Node> nodes, const std::vector<std::uint64_t>& numbers,
                           platform::Pid pid) {
    LocatorTable table;
    for (std::size_t i = 0; i < nodes.size() && i < numbers.size(); ++i) {
        Node& node = nodes[i];
        Locator locator;
        locator.bounds = node.bounds;
        // The role is read before identity is moved away below.
        if (keeps_value(node.identity.role)) locator.value = std::move(node.value);
        locator.path = std::move(node.path);
        locator.identity = std::move(node.identity);
        locator.pid = pid;
        table.emplace_hint(table.end(), numbers[i], std::move(locator));
    }
    return table;
}

void RecentLocators::add(platform::WindowNumber window, const LocatorTable& table) {
    std::lock_guard lock(mutex);
    base::Instant now = base::now();
    std::erase_if(entries, [&](const auto& entry) {
        base::Duration age = now - entry.second.first;
        return age > MAX_AGE;
    });
    for (const auto& [number, locator] : table)
        entries.insert_or_assign({window, number}, std::pair{now, locator});
    if (entries.size() <= MAX_ENTRIES) return;

    using Key = std::pair<platform::WindowNumber, std::uint64_t>;
    std::vector<std::pair<base::Instant, Key>> order;
    order.reserve(entries.size());
    for (const auto& [key, entry] : entries)
        order.emplace_back(entry.first, key);
    std::size_t excess = entries.size() - MAX_ENTRIES;
    // Brings the oldest entries to the front without a full sort: with a limit of 100 and 103
    // entries, excess is 3 and the first three go. Equal times fall back to window, then number,
    // lowest first. The early return above keeps excess at 1 or more.
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(excess - 1),
                     order.end());
    for (std::size_t i = 0; i < excess; ++i)
        entries.erase(order[i].second);
}

// Unless replace is set, old locators of the same process fill the room left by the fresh ones, so
// numbers given out earlier still resolve. A fresh table at or over the limit takes none, which
// also keeps the subtraction for room from wrapping.
void store_table(LocatorTables& tables, platform::WindowNumber window, platform::Pid pid,
                 LocatorTable fresh, bool replace) {
    auto old = tables.extract(window);
    if (!replace && !old.empty() && fresh.size() < MAX_WINDOW_LOCATORS) {
        std::unordered_set<Path, PathHash> taken;
        for (const auto& [number, locator] : fresh)
            taken.insert(locator.path);
        std::size_t room = MAX_WINDOW_LOCATORS - fresh.size();
        // Highest numbers first: the most recently issued stay resolvable.
        for (auto it = old.mapped().rbegin(); it != old.mapped().rend() && room > 0; ++it) {
            const auto& [number, locator] = *it;
            // A fresh locator at the same path supersedes the old one, even under a different
            // number.
            if (locator.pid != pid || fresh.contains(number) || taken.contains(locator.path))
                continue;
            fresh.emplace(number, locator);
            --room;
        }
    }
    tables.insert_or_assign(window, std::move(fresh));
}

} // namespace engine::macos
