#include "engine/macos/desktop.h"

#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/ocr_needle.h"
#include "engine/macos/refusals.h"
#include "engine/macos/scan.h"
#include "engine/macos/timing.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <unordered_set>

namespace engine::macos {

ScanStatsCell SCAN_STATS;

namespace {

using snapshot::Row;

constexpr std::string_view NO_PERMISSION = "Accessibility permission is unavailable";
constexpr std::string_view NOT_FINITE_TEXT = "Coordinates must be finite screen points";
constexpr std::string_view CHROMIUM_NOTE =
    "  [Chromium has not exposed the page's Accessibility tree. Use OCR or retry screen.]";
constexpr std::string_view TRUNCATED_NOTE =
    "  [Accessibility map truncated. Narrow by window, region or query.]";

// Left, top, right, bottom.
using Edges = std::array<double, 4>;

Edges edges(const base::Rect& r) {
    return {r.left(), r.top(), r.right(), r.bottom()};
}

// The two meet with a positive area.
bool overlaps(const base::Rect& r, const Edges& region) {
    return std::max(r.left(), region[0]) < std::min(r.right(), region[2]) &&
           std::max(r.top(), region[1]) < std::min(r.bottom(), region[3]);
}

bool has_visible_char(std::string_view text) {
    return !base::trim(text).empty();
}

// What a static text shows: its value, else its title, else its description.
std::string_view shown_label(const Node& node) {
    if (node.identity.secure) return {};
    if (has_visible_char(node.value)) return node.value;
    if (!node.identity.title.empty()) return node.identity.title;
    return node.identity.description;
}

bool contains_query(const Node& node, const ocr::Needle& query) {
    const Identity& id = node.identity;
    for (const std::string* text : {&id.role, &id.title, &id.description, &node.value})
        if (query.in(*text)) return true;
    return false;
}

// "  12.5 AXButton "Save" = "value" [l,t,r,b]", written piece by piece: a map has hundreds.
std::string element_row(platform::WindowNumber window, std::uint64_t number, const Node& node) {
    const Identity& id = node.identity;
    std::string_view label =
        base::char_prefix(id.title.empty() ? id.description : id.title, Desktop::MAX_LABEL_CHARS);
    std::string row = "  ";
    fmt::format_to(std::back_inserter(row), "{}.{} ", window, number);
    row += id.role;
    row += ' ';
    row += base::debug(label);
    if (id.secure) {
        row += " [secure]";
    } else {
        std::string_view value = base::char_prefix(node.value, Desktop::MAX_VALUE_CHARS);
        if (!value.empty() && value != label) {
            row += " = ";
            row += base::debug(value);
            if (value.size() < node.value.size()) row += "\u2026";
        }
    }
    row += ' ';
    if (node.bounds) row += windows::format_bounds(*node.bounds);
    return row;
}

snapshot::View view_of(const ScanOptions& options, const std::optional<windows::Window>& selected,
                       bool all_mode) {
    snapshot::View view;
    if (options.region) view.region = edges(*options.region);
    if (options.query) view.query = base::lower(*options.query);
    if (options.window && selected) view.window = selected->number;
    view.limit = options.limit;
    view.interactive = options.interactive;
    view.all = all_mode;
    view.pixels_only = options.pixels_only;
    view.ocr = options.ocr;
    view.icons = options.icons;
    return view;
}

} // namespace

Desktop::Desktop(std::shared_ptr<RecentLocators> recent,
                 std::optional<std::filesystem::path> icons_dir)
    : icons_dir_(std::move(icons_dir)), recent_(std::move(recent)) {}

Desktop::Desktop() : Desktop(std::make_shared<RecentLocators>()) {}

base::Result<snapshot::Map> Desktop::scan(const ScanOptions& options) {
    timing::Span span("map.scan");
    base::Instant start = base::now();
    auto map = scan_map(options);
    if (!map) return map;
    base::Duration elapsed = std::max(base::now() - start, base::Duration::zero());
    std::lock_guard lock(SCAN_STATS.mutex);
    ++SCAN_STATS.stats.scans;
    SCAN_STATS.stats.last = elapsed;
    return map;
}

base::Result<snapshot::Map> Desktop::scan_map(const ScanOptions& options) {
    // A selector names one window even when every window was asked for.
    const bool all_mode = options.all && !options.window;

    if (options.pixels_only) {
        // Nothing from the tree stays resolvable without the tree.
        locators_.clear();
        auto list = TRY(windows::windows());
        windows::Window selected = TRY(windows::select(list, options.window));
        auto rows = TRY(visual_rows(selected, options, options.icons != false,
                                    !options.interactive && options.ocr != false, options.limit));
        // The pixel rows stand under their own window's header, as every window's rows do.
        snapshot::Map map;
        for (const windows::Window& w : list) {
            if (!all_mode && w.number != selected.number) continue;
            map.rows.push_back(Row::header(w.number, w.label()));
            if (w.number == selected.number)
                std::move(rows.begin(), rows.end(), std::back_inserter(map.rows));
        }
        map.view = view_of(options, selected, all_mode);
        return map;
    }

    const bool trusted = accessibility_trusted();
    if (!trusted && options.ocr == false) return base::err(NOT_TRUSTED_TEXT);
    auto list = TRY(windows::windows());
    {
        std::unordered_set<platform::WindowNumber> listed;
        for (const windows::Window& w : list)
            listed.insert(w.number);
        std::erase_if(locators_, [&](const auto& entry) { return !listed.contains(entry.first); });
    }
    std::optional<windows::Window> selected;
    if (!all_mode) selected = TRY(windows::select(list, options.window));

    std::optional<ocr::Needle> query;
    if (options.query) query = TRY(ocr::Needle::of(*options.query));
    std::optional<Edges> region;
    if (options.region) region = edges(*options.region);
    const bool filtered = region || query || options.interactive;

    const base::Instant start = base::now();
    const base::Instant deadline = start + TIME_BUDGET;
    std::uint64_t remaining = options.limit;

    snapshot::Map map;
    for (const windows::Window& w : list) {
        const bool is_selected = selected && selected->number == w.number;
        if (options.window && !is_selected) continue;
        if (region && !overlaps(w.bounds, *region)) continue;
        map.rows.push_back(Row::header(w.number, w.label()));
        if (remaining == 0 || base::now() - start >= TIME_BUDGET || (!all_mode && !is_selected))
            continue;

        // Text recognition follows the options only for the window the agent looks at.
        const bool looked_at = options.window.has_value() || w.focused;
        const std::optional<bool> mode = looked_at ? options.ocr : std::optional<bool>(false);
        const bool icons_here = options.icons == true && looked_at;

        std::vector<Node> kept;
        bool any_content = false;
        bool web_area = false;
        bool cut = false;
        auto element = trusted ? w.element() : base::err(NO_PERMISSION);
        if (!element) {
            if (mode == false && !all_mode) return std::unexpected(element.error());
            map.rows.push_back(Row::note(w.number, fmt::format("  [{}]", element.error())));
        } else {
            Scan scan = Scan::begin(std::move(*element));
            scan.deadline = deadline;
            // Room for this window's icon rows, held back from its element rows.
            std::uint64_t reserve = 0;
            if (icons_here)
                reserve = std::min(remaining < 3 ? 1 : std::min(remaining / 3, MAX_ICON_RESERVE),
                                   remaining);
            const std::uint64_t budget = remaining > reserve ? remaining - reserve : 0;
            while (kept.size() < budget) {
                auto node = scan.next();
                if (!node) break;
                const Identity& id = node->identity;
                if (id.role == "AXWebArea") web_area = true;
                if (node->path.empty()) continue;
                if (id.role == "AXStaticText" && shown_label(*node) == w.title) continue;
                const bool interactive = Identity::interactive(id.role);
                if (options.interactive && !interactive) continue;
                if (query && !contains_query(*node, *query)) continue;
                if (region && (!node->bounds || !overlaps(*node->bounds, *region))) continue;
                if (id.title.empty() && id.description.empty() && node->value.empty() &&
                    !interactive)
                    continue;
                any_content = any_content || node->has_content(w.title);
                kept.push_back(std::move(*node));
            }
            cut = scan.cut();
            remaining -= kept.size();
        }

        auto previous = locators_.find(w.number);
        std::vector<std::uint64_t> numbers =
            number_nodes(previous == locators_.end() ? nullptr : &previous->second, w.pid, kept);
        for (std::size_t i = 0; i < kept.size(); ++i)
            map.rows.push_back(
                Row::element(w.number, numbers[i], element_row(w.number, numbers[i], kept[i])));
        LocatorTable table = locator_table(std::move(kept), numbers, w.pid);
        recent_->add(w.number, table);

        if (!all_mode && is_selected && !web_area && !cut && w.uses_chromium()) {
            {
                std::lock_guard lock(windows::CHROMIUM_AX_REQUESTS.mutex);
                auto it = windows::CHROMIUM_AX_REQUESTS.at.find(w.pid);
                if (it != windows::CHROMIUM_AX_REQUESTS.at.end() &&
                    it->second + CHROMIUM_PENDING > base::now())
                    map.chromium_ready_at = it->second + CHROMIUM_PENDING;
            }
            map.rows.push_back(Row::note(w.number, std::string(CHROMIUM_NOTE)));
        } else if (cut) {
            map.rows.push_back(Row::note(w.number, std::string(TRUNCATED_NOTE)));
        }

        store_table(locators_, w.number, w.pid, std::move(table), !cut && !filtered);

        if (remaining == 0) continue;
        bool text = false;
        if (!options.interactive) text = mode ? *mode : !any_content;
        auto rows = visual_rows(w, options, icons_here, text, remaining);
        if (!rows) {
            if (icons_here || mode == true) return std::unexpected(rows.error());
            map.rows.push_back(
                Row::note(w.number, fmt::format("  [OCR unavailable: {}]", rows.error())));
            continue;
        }
        remaining -= std::min<std::uint64_t>(rows->size(), remaining);
        std::move(rows->begin(), rows->end(), std::back_inserter(map.rows));
    }

    map.view = view_of(options, selected, all_mode);
    return map;
}

ScanStats scan_stats() {
    std::lock_guard lock(SCAN_STATS.mutex);
    return SCAN_STATS.stats;
}

base::Result<base::Rect> region(double left, double top, double right, double bottom) {
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) ||
        !std::isfinite(bottom))
        return base::err(NOT_FINITE_TEXT);
    double width = right - left, height = bottom - top;
    if (!(std::isfinite(width) && width > 0 && std::isfinite(height) && height > 0))
        return base::err("Region must be a positive rectangle in points: l,t,r,b");
    return base::Rect{left, top, width, height};
}

base::Result<base::Point> point(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return base::err(NOT_FINITE_TEXT);
    return base::Point{x, y};
}

} // namespace engine::macos
