#include "app/macos/shell_ui/text_boxes.h"

#include "platform/backend.h"
#include "platform/drawing.h"

#include <algorithm>
#include <string>

namespace app::macos::shell_ui {

namespace appkit = platform::appkit;

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t digits_end(std::string_view text, std::size_t from) {
    while (from < text.size() && is_digit(text[from]))
        ++from;
    return from;
}

// Whether the lines read the same but for at most one number (a run of digits).
bool same_but_one_number(std::string_view a, std::string_view b) {
    int numbers_differ = 0;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t ea = digits_end(a, i), eb = digits_end(b, j);
            if (a.substr(i, ea - i) != b.substr(j, eb - j) && ++numbers_differ > 1) return false;
            i = ea, j = eb;
        } else if (a[i] == b[j]) {
            ++i, ++j;
        } else {
            return false;
        }
    }
    return i == a.size() && j == b.size();
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Where line `line` of `text` starts, in bytes.
std::size_t line_start(std::string_view text, std::size_t line) {
    std::size_t at = 0;
    for (; line > 0; --line)
        at = text.find('\n', at) + 1;
    return at;
}

// The offset that puts the line at `top` of the old text view at the top of the new one, as
// far into it as it was; none when the new text no longer holds that line.
std::optional<double> moved_offset(const appkit::TextView& was, const appkit::TextView& now,
                                   double top) {
    platform::Drawing& drawing = platform::backend().drawing();
    std::string before = was.string(), after = now.string();
    std::size_t at = drawing.text_offset_at(was, {was.container_inset.width, top});
    std::size_t start = at == 0 ? 0 : before.rfind('\n', at - 1) + 1;
    auto line = static_cast<std::size_t>(std::count(before.begin(), before.begin() + start, '\n'));
    auto found = same_line(before, line, after);
    if (!found) return std::nullopt;
    double into = top - drawing.insertion_rect(was, start).y;
    return drawing.insertion_rect(now, line_start(after, *found)).y + into;
}

} // namespace

std::vector<std::shared_ptr<appkit::ScrollView>> text_boxes_in(appkit::View& root) {
    std::vector<std::shared_ptr<appkit::ScrollView>> boxes;
    root.each([&](appkit::View& view) {
        for (const auto& child : view.subviews()) {
            if (child->kind() != appkit::View::Kind::scroll) continue;
            auto scroll = std::static_pointer_cast<appkit::ScrollView>(child);
            if (const appkit::TextView* text = scroll->text_view(); text && !text->editable)
                boxes.push_back(std::move(scroll));
        }
    });
    return boxes;
}

void carry_scroll(const appkit::ScrollView& old, appkit::ScrollView& fresh) {
    base::Point offset = old.content_offset;
    const appkit::TextView* was = old.text_view();
    const appkit::TextView* now = fresh.text_view();
    if (!was || !now || (offset.x == 0 && offset.y == 0)) return;
    if (was->string() != now->string())
        offset.y = moved_offset(*was, *now, offset.y).value_or(offset.y);
    fresh.scroll_to(offset);
}

std::optional<std::size_t> same_line(std::string_view before, std::size_t line,
                                     std::string_view after) {
    std::vector<std::string_view> old_lines = lines_of(before);
    if (line >= old_lines.size()) return std::nullopt;
    std::string_view wanted = old_lines[line];
    std::vector<std::string_view> new_lines = lines_of(after);
    auto distance = [&](std::size_t i) { return i > line ? i - line : line - i; };
    std::optional<std::size_t> equal, alike;
    for (std::size_t i = 0; i < new_lines.size(); ++i) {
        if (new_lines[i] == wanted) {
            if (!equal || distance(i) < distance(*equal)) equal = i;
        } else if (!equal && same_but_one_number(new_lines[i], wanted)) {
            if (!alike || distance(i) < distance(*alike)) alike = i;
        }
    }
    return equal ? equal : alike;
}

} // namespace app::macos::shell_ui
