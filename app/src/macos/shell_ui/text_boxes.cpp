#include "app/macos/shell_ui/text_boxes.h"

#include "platform/backend.h"
#include "platform/drawing.h"

#include <algorithm>
#include <string>
#include <unordered_map>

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

// The number that changed between two lines that read the same but for it: where it starts,
// and where it ends in each line.
struct NumberChange {
    std::size_t start = 0, end_before = 0, end_after = 0;
};

// None for lines that read the same.
std::optional<NumberChange> changed_number(std::string_view before, std::string_view after) {
    for (std::size_t i = 0, j = 0; i < before.size() && j < after.size();) {
        if (!is_digit(before[i]) || !is_digit(after[j])) {
            ++i, ++j;
            continue;
        }
        std::size_t end_before = digits_end(before, i), end_after = digits_end(after, j);
        if (before.substr(i, end_before - i) != after.substr(j, end_after - j))
            return NumberChange{i, end_before, end_after};
        i = end_before, j = end_after;
    }
    return std::nullopt;
}

// Where byte `column` of line `before` is in `after`, which reads the same but for at most one
// number: the same place, moved by the number's change of length past it, within the number
// inside it.
std::size_t column_in(std::string_view before, std::string_view after, std::size_t column) {
    auto change = changed_number(before, after);
    if (!change || column < change->start) return std::min(column, after.size());
    if (column >= change->end_before) return column - change->end_before + change->end_after;
    return std::min(column, change->end_after);
}

// The entry of an ascending list nearest to `near`, the first of two as near.
std::optional<std::size_t> nearest(const std::vector<std::size_t>& list, std::size_t near) {
    auto it = std::lower_bound(list.begin(), list.end(), near);
    std::optional<std::size_t> best;
    if (it != list.end()) best = *it;
    if (it != list.begin() && (!best || near - *std::prev(it) <= *best - near))
        best = *std::prev(it);
    return best;
}

// A text's lines (split at line feeds), found by their text, or by their text with any one of
// its numbers left out.
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {
        for (std::size_t start = 0;;) {
            std::size_t end = text.find('\n', start);
            lines_.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    std::size_t size() const { return lines_.size(); }
    std::string_view operator[](std::size_t line) const { return lines_[line]; }
    // Where the line starts, in bytes of the text.
    std::size_t start(std::size_t line) const {
        return static_cast<std::size_t>(lines_[line].data() - text_.data());
    }
    // The line that holds byte `at`.
    std::size_t line_at(std::size_t at) const {
        auto it = std::upper_bound(
            lines_.begin(), lines_.end(), at,
            [&](std::size_t byte, std::string_view line) { return byte < start_of(line); });
        return static_cast<std::size_t>(it - lines_.begin()) - 1;
    }

    // The line that is `wanted`: an equal line, else one that reads the same but for one
    // number, nearest to line `near` either way.
    std::optional<std::size_t> find(std::string_view wanted, std::size_t near) const {
        index();
        if (auto equal = equal_.find(wanted); equal != equal_.end())
            return nearest(equal->second, near);
        std::optional<std::size_t> best;
        for_each_number(wanted, [&](const std::string& key) {
            auto alike = alike_.find(key);
            if (alike == alike_.end()) return;
            auto found = nearest(alike->second, near);
            auto distance = [&](std::size_t i) { return i > near ? i - near : near - i; };
            if (!best || distance(*found) < distance(*best) ||
                (distance(*found) == distance(*best) && *found < *best))
                best = found;
        });
        return best;
    }

  private:
    std::size_t start_of(std::string_view line) const {
        return static_cast<std::size_t>(line.data() - text_.data());
    }

    // The line with each of its numbers left out in turn, as a key: the length of what comes
    // before the number, then the line without it.
    template <class F> static void for_each_number(std::string_view line, F&& f) {
        for (std::size_t i = 0; i < line.size();) {
            if (!is_digit(line[i])) {
                ++i;
                continue;
            }
            std::size_t end = digits_end(line, i);
            f(std::to_string(i) + ':' + std::string(line.substr(0, i)) +
              std::string(line.substr(end)));
            i = end;
        }
    }

    // Made at the first search: a text only scrolled or selected at its top needs none.
    void index() const {
        if (indexed_) return;
        indexed_ = true;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            equal_[lines_[i]].push_back(i);
            for_each_number(lines_[i],
                            [&](std::string key) { alike_[std::move(key)].push_back(i); });
        }
    }

    std::string_view text_;
    std::vector<std::string_view> lines_;
    mutable bool indexed_ = false;
    mutable std::unordered_map<std::string_view, std::vector<std::size_t>> equal_;
    mutable std::unordered_map<std::string, std::vector<std::size_t>> alike_;
};

// Where the line that starts at byte `start` of a box's text begins, from the top of its text
// view: the text as laid out when the box was sized, which the drawing keeps.
double line_top(const appkit::TextView& view, std::size_t start) {
    return platform::backend().drawing().insertion_rect(view, start).y;
}

// The line at the top of the box, as its text is laid out.
TopLine top_line(const appkit::TextView& view, const Lines& lines, double offset) {
    std::size_t at =
        platform::backend().drawing().text_offset_at(view, {view.container_inset.width, offset});
    std::size_t line = lines.line_at(at);
    return {line, offset - line_top(view, lines.start(line)), offset};
}

// Scrolls `fresh` so that the line at the top of `old`, or the first line after it that the new
// text holds, is at its top; with no such line, to the old offset.
void place_top(const TextBox& old, const Lines& before, TextBox& fresh, const Lines& after) {
    base::Point offset = old.view->content_offset;
    TopLine top = old.placed && old.placed->offset == offset.y
                      ? *old.placed
                      : top_line(*old.view->text_view(), before, offset.y);
    for (std::size_t line = top.line; line < before.size(); ++line) {
        // An empty line after the top tells nothing of where the person was.
        if (line != top.line && before[line].empty()) continue;
        auto found = after.find(before[line], line);
        if (!found) continue;
        double into = line == top.line ? top.into : 0;
        double y = line_top(*fresh.view->text_view(), after.start(*found)) + into;
        fresh.view->scroll_to({offset.x, y});
        // Kept within the document, the line may no longer be at the top as it was.
        if (fresh.view->content_offset.y == y) fresh.placed = TopLine{*found, into, y};
        return;
    }
    fresh.view->scroll_to(offset);
}

// The place of byte `at` of the old text in the new one: the same place in the same line.
std::optional<std::size_t> same_place(const Lines& before, std::size_t at, const Lines& after) {
    std::size_t line = before.line_at(at);
    auto found = after.find(before[line], line);
    if (!found) return std::nullopt;
    return after.start(*found) + column_in(before[line], after[*found], at - before.start(line));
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

void carry_over(const TextBox& old, TextBox& fresh) {
    const appkit::TextView* was = old.view->text_view();
    appkit::TextView* now = fresh.view->text_view();
    if (!was || !now) return;
    base::Point offset = old.view->content_offset;
    bool scrolled = offset.x != 0 || offset.y != 0;
    if (!scrolled && !was->selection) return;
    std::string before_text = was->string(), after_text = now->string();
    std::optional<std::pair<std::size_t, std::size_t>> ends;
    if (was->selection) {
        std::size_t anchor = was->selection_anchor();
        auto [start, length] = *was->selection;
        ends = {anchor, anchor == start ? start + length : start};
    }
    if (before_text == after_text) {
        fresh.view->scroll_to(offset);
        fresh.placed = old.placed;
        if (ends) now->select(ends->first, ends->second);
        return;
    }
    Lines before(before_text), after(after_text);
    if (scrolled) place_top(old, before, fresh, after);
    if (!ends) return;
    auto anchor = same_place(before, ends->first, after);
    auto head = same_place(before, ends->second, after);
    if (anchor && head) now->select(*anchor, *head);
}

std::optional<std::size_t> same_line(std::string_view before, std::size_t line,
                                     std::string_view after) {
    Lines old_lines(before);
    if (line >= old_lines.size()) return std::nullopt;
    return Lines(after).find(old_lines[line], line);
}

} // namespace app::macos::shell_ui
