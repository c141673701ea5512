// The map rows found in a window's pixels: icons with session numbers, then recognised text.
#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/desktop.h"
#include "engine/macos/timing.h"

#include <charconv>
#include <fmt/format.h>
#include <limits>
#include <unordered_set>

namespace engine::macos {

namespace {

using snapshot::Row;

// Decimal digits with one optional leading "+", fitting the type.
template <class T> std::optional<T> decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    T value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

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

    std::optional<std::string> query;
    if (options.query) query = base::lower(*options.query);

    std::vector<Row> rows;
    if (icons) {
        if (icons_dir) perception().load_templates(*this, window);
        std::optional<PixelMap> previous = std::move(pixels);
        pixels.reset();
        // Numbers carry over only within the same window of the same process.
        const bool reuse = previous && previous->window.number == window.number &&
                           previous->window.pid == window.pid;
        PixelMap fresh{window, {}, area};
        std::unordered_set<std::uint64_t> given;
        for (icons::Icon& icon : found.icons) {
            if (rows.size() >= limit) break;
            std::optional<std::string> label = perception().name(templates, icon);
            if (query && *query != "icon" &&
                base::lower(label.value_or("")).find(*query) == std::string::npos)
                continue;

            std::optional<std::uint64_t> number;
            if (reuse)
                for (const auto& [old_number, old] : previous->icons) {
                    if (given.contains(old_number)) continue;
                    if (!windows::same_bounds(old.rect, icon.rect) || !(old.patch == icon.patch))
                        continue;
                    number = old_number;
                    break;
                }
            if (!number) number = ++next_icon;
            given.insert(*number);

            rows.push_back(Row::icon(window.number, *number,
                                     fmt::format("  {}.v{} icon {} {}", window.number, *number,
                                                 base::debug(label.value_or("")),
                                                 windows::format_bounds(icon.rect))));
            fresh.icons.emplace_back(*number, std::move(icon));
        }
        pixels = std::move(fresh);
    }

    for (const ocr::Line& line : found.lines) {
        if (rows.size() >= limit) break;
        if (query && base::lower(line.text).find(*query) == std::string::npos) continue;
        rows.push_back(Row::note(window.number, line.display()));
    }
    return rows;
}

base::Result<std::reference_wrapper<const PixelMap>> Desktop::current_pixel_map() const {
    if (!pixels) return base::err("Run screen with icons=true first");
    auto list = TRY(windows::windows());
    for (const windows::Window& w : list)
        if (w.number == pixels->window.number && w.pid == pixels->window.pid &&
            windows::same_bounds(w.bounds, pixels->window.bounds))
            return std::cref(*pixels);
    return base::err("The icon window moved or closed. Run screen again");
}

std::optional<std::pair<platform::WindowNumber, std::uint64_t>> icon_id(std::string_view text) {
    text = base::trim(text);
    std::size_t at = text.find(".v");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view window = text.substr(0, at);
    while (window.starts_with('w'))
        window.remove_prefix(1);
    auto w = decimal<platform::WindowNumber>(window);
    auto n = decimal<std::uint64_t>(text.substr(at + 2));
    if (!w || !n) return std::nullopt;
    return std::pair{*w, *n};
}

} // namespace engine::macos
