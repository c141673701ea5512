/*
 * Holds the text rules shared by code that files things by app: which names are accepted, when two
 * names mean the same app, how JSON faults are worded and how spaces are normalised. app_name()
 * takes a given name or falls back to the owner of the selected window, and both routes end in the
 * same length check.
 */
#include "app/macos/core/library.h"

#include "base/json_reader.h"
#include "base/unicode.h"
#include "engine/app_data.h"
#include "engine/macos/windows.h"

#include <algorithm>
#include <fmt/format.h>

namespace app::macos::library {

namespace windows = engine::macos::windows;

namespace {

// The shape of an element ID, a pixel icon ID or a window, element or icon number (12.5,
// w12.v3, w12, e7), whatever the size of its numbers: text that names something on one
// screen, never an app.
bool id_shaped(std::string_view text) {
    auto digits = [](std::string_view t) {
        // The empty check matters because all_of is true for an empty range; without it "w12."
        // would count as an ID.
        return !t.empty() && std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (text.size() >= 2 && std::string_view("etvw").find(text.front()) != std::string_view::npos &&
        digits(text.substr(1)))
        return true;
    auto dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view window = text.substr(0, dot), element = text.substr(dot + 1);
    // Each prefix is optional by itself, so "12.5", "w12.v3" and "w12.3" all match, while
    // "Node.js" does not.
    if (window.starts_with('w')) window.remove_prefix(1);
    if (element.starts_with('v')) element.remove_prefix(1);
    return digits(window) && digits(element);
}

} // namespace

base::Result<std::string> app_name(std::optional<std::string_view> name) {
    std::string app;
    if (name) {
        app = base::trim(*name);
        // Only a name passed in is tested for an ID shape; a window owner's name is not.
        if (id_shaped(app)) return base::err(APP_NAME_TEXT);
    } else {
        auto list = TRY(windows::windows());
        app = TRY(windows::select(list, std::nullopt)).owner;
    }
    if (app.empty() || base::char_count(app) > MAX_APP_NAME) return base::err(APP_NAME_TEXT);
    return app;
}

bool same_app(std::string_view a, std::string_view b) {
    return engine::app_data::app_key(a) == engine::app_data::app_key(b);
}

std::string json_error_text(const JsonError& error) {
    if (error.line == 0) return error.message;
    return fmt::format("{} at line {} column {}", error.message, error.line, error.column);
}

JsonError json_error_at(std::string message, std::string_view text, std::size_t offset) {
    if (offset == 0) return {std::move(message), 0, 0};
    const base::json::TextPoint point = base::json::point_of(text, offset);
    return {std::move(message), point.line, point.column};
}

std::string collapse_spaces(std::string_view text) {
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t c = base::next_char(text, i);
        if (base::is_space(c)) {
            // A gap is only remembered, and written before the next visible character, so leading
            // and trailing spaces vanish: "  dark   theme " becomes "dark theme".
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out.append(text.substr(start, i - start));
    }
    return out;
}

} // namespace app::macos::library
