// The map rows found in a window's pixels: icons with session numbers, then recognised text.
#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/desktop.h"
#include "engine/macos/ocr_needle.h"
#include "engine/macos/timing.h"

#include <fmt/format.h>
#include <unordered_set>

namespace engine::macos {

namespace {

using snapshot::Row;

} // namespace

// The session's icon map is replaced only after the reads and the query have succeeded, so a
// failed scan leaves the old IDs usable. A text-only scan does not touch that map.
base::Result<std::vector<Row>> Desktop::visual_rows(const windows::Window& window,
                                                    const ScanOptions& options, bool icons,
                                                    bool text, std::uint64_t limit) {
    timing::Span span(icons ? "map.icons" : "map.ocr");
    const base::Rect area = options.region.value_or(window.bounds);

    icons::Found found;
    if (icons)
        found = TRY(perception().read_icons(window, area, text));
    else if (text)
        found.lines = TRY(perception().read_text(window, area));
    else
        return std::vector<Row>{};

    // Icons by the labels their templates give them; lines as recognised text is compared.
    std::optional<std::string> query;
    std::optional<ocr::Needle> needle;
    if (options.query) {
        query = base::lower(*options.query);
        needle = TRY(ocr::Needle::of(*options.query));
    }

    std::vector<Row> rows;
    if (icons) {
        if (icons_dir_) perception().load_templates(*this, window);
        // Taken out before the new map is built: matching needs the old patches, while pixels_
        // must end up holding this scan alone.
        std::optional<PixelMap> previous = std::move(pixels_);
        pixels_.reset();
        // Numbers carry over only within the same window of the same process.
        const bool reuse = previous && previous->window.number == window.number &&
                           previous->window.pid == window.pid;
        PixelMap fresh{window, {}, area};
        std::unordered_set<std::uint64_t> given;
        for (icons::Icon& icon : found.icons) {
            if (rows.size() >= limit) break;
            std::optional<std::string> label = perception().name(templates_.templates, icon);
            // The query "icon" lets every icon through; any other must occur in the label. An icon
            // without a label is compared as empty text, so a non-empty query drops it.
            if (query && *query != "icon" &&
                base::lower(label.value_or("")).find(*query) == std::string::npos)
                continue;

            std::optional<std::uint64_t> number;
            if (reuse)
                for (const auto& [old_number, old] : previous->icons) {
                    // Each old number goes to one icon at most, even when two icons now match the
                    // same old entry.
                    if (given.contains(old_number)) continue;
                    if (!windows::same_bounds(old.rect, icon.rect) || !(old.patch == icon.patch))
                        continue;
                    number = old_number;
                    break;
                }
            // next_icon_ holds the last number issued: with 7 there, the new icon becomes 8.
            if (!number) number = ++next_icon_;
            given.insert(*number);

            rows.push_back(Row::icon(window.number, *number,
                                     fmt::format("  {}.v{} icon {} {}", window.number, *number,
                                                 base::debug(label.value_or("")),
                                                 windows::format_bounds(icon.rect))));
            // Moved last, since the row above still reads the icon's rectangle. Icons left out by
            // the query or the limit get no entry and so no ID.
            fresh.icons.emplace_back(*number, std::move(icon));
        }
        pixels_ = std::move(fresh);
    }

    for (const ocr::Line& line : found.lines) {
        // Icons and lines share the limit: with 5 allowed and 3 icons listed, 2 lines fit.
        if (rows.size() >= limit) break;
        if (needle && !needle->in(line.text)) continue;
        rows.push_back(Row::note(window.number, line.display()));
    }
    return rows;
}

// The rectangles date from the scan, so the map is handed out only while the same window of the
// same process still has the same bounds. The reference points into the session and holds until an
// icon scan replaces the map.
base::Result<std::reference_wrapper<const PixelMap>> Desktop::current_pixel_map() const {
    if (!pixels_) return base::err("Run screen with icons=true first");
    auto list = TRY(windows::windows());
    for (const windows::Window& w : list)
        if (w.number == pixels_->window.number && w.pid == pixels_->window.pid &&
            windows::same_bounds(w.bounds, pixels_->window.bounds))
            return std::cref(*pixels_);
    return base::err("The icon window moved or closed. Run screen again");
}

} // namespace engine::macos
