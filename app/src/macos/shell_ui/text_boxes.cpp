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

// Where the line that starts at byte `start` of a box's text begins, from the top of its text
// view: under the inset, as far down as the text before it reaches. That text is laid out alone:
// a long text takes much longer to lay out whole. A box's text is one run.
double line_top(const appkit::TextView& view, const std::string& text, std::size_t start) {
    if (start == 0 || view.runs.empty()) return view.container_inset.height;
    appkit::TextView above(view.frame);
    above.runs = {view.runs.front()};
    above.set_string(text.substr(0, start));
    double width = view.frame.width - 2 * view.container_inset.width;
    return view.container_inset.height + platform::backend().drawing().text_height(above, width);
}

// The line at the top of the box, as its text is laid out.
TopLine top_line(const appkit::TextView& view, double offset) {
    std::string text = view.string();
    std::size_t at =
        platform::backend().drawing().text_offset_at(view, {view.container_inset.width, offset});
    std::size_t start = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
    auto line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + start, '\n'));
    return {line, offset - line_top(view, text, start), offset};
}

} // namespace

std::vector<TextBox> text_boxes_in(appkit::View& root) {
    std::vector<TextBox> boxes;
    root.each([&](appkit::View& view) {
        for (const auto& child : view.subviews()) {
            if (child->kind() != appkit::View::Kind::scroll) continue;
            auto scroll = std::static_pointer_cast<appkit::ScrollView>(child);
            if (const appkit::TextView* text = scroll->text_view(); text && !text->editable)
                boxes.push_back({std::move(scroll), std::nullopt});
        }
    });
    return boxes;
}

void carry_scroll(const TextBox& old, TextBox& fresh) {
    base::Point offset = old.view->content_offset;
    const appkit::TextView* was = old.view->text_view();
    const appkit::TextView* now = fresh.view->text_view();
    if (!was || !now || (offset.x == 0 && offset.y == 0)) return;
    std::string before = was->string(), after = now->string();
    if (before == after) {
        fresh.view->scroll_to(offset);
        fresh.placed = old.placed;
        return;
    }
    // The line where the last rebuild put it, unless the person scrolled since.
    TopLine top =
        old.placed && old.placed->offset == offset.y ? *old.placed : top_line(*was, offset.y);
    auto found = same_line(before, top.line, after);
    if (!found) {
        fresh.view->scroll_to(offset);
        return;
    }
    double start = line_top(*now, after, line_start(after, *found));
    fresh.view->scroll_to({offset.x, start + top.into});
    // Kept within the document, the line may no longer be at the top as it was.
    if (fresh.view->content_offset.y == start + top.into)
        fresh.placed = TopLine{*found, top.into, start + top.into};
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
