// The pages' read-only text boxes (the Activity details, the Screen map, the connection prompt)
// keep the place a person scrolled them to and what they selected in them when their page is
// rebuilt. Main thread only.
#pragma once

#include "platform/appkit/view.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace app::macos::shell_ui {

// The line a box shows at its top (lines split at line feeds, counted from 0), how far into it
// the top is, and the offset that shows it so.
struct TopLine {
    std::size_t line = 0;
    double into = 0;
    double offset = 0;
};

// A read-only text box of a page and the line its last rebuild put at its top, which holds while
// the box is still at that offset: its next rebuild need not look for it.
struct TextBox {
    std::shared_ptr<platform::appkit::ScrollView> view;
    std::optional<TopLine> placed;
};

// The read-only text boxes in the tree under `root`, in the order the page made them.
std::vector<TextBox> text_boxes_in(platform::appkit::View& root);

// Gives `fresh`, the box that replaces `old`, the place where `old` was read and what was
// selected in it. The same text: the same offset and selection. A new text: the line at the top
// of `old` stays at the top while the new text holds it, else the first line after it that the
// new text holds goes there, and with no such line the offset stays; each end of the selection
// stays where it was in its line, and without either line nothing is selected.
void carry_over(const TextBox& old, TextBox& fresh);

// The line of `after` that is line `line` of `before` (lines split at line feeds, counted from
// 0): an equal line, else one that differs from it only in one number (an element numbered
// anew, a count gone up), the one nearest to its old place either way; none without one.
std::optional<std::size_t> same_line(std::string_view before, std::size_t line,
                                     std::string_view after);

} // namespace app::macos::shell_ui
