#include "app/activity.h"
#include "app/macos/core/activity.h"
#include "app/macos/shell_ui/layout.h"
#include "app/macos/shell_ui/ui_state.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace app::macos::shell_ui {

namespace appkit = platform::appkit;

namespace {

// Entries the Activity page lists; the other pages show only a few.
constexpr std::size_t ACTIVITY_ENTRIES = 150;
constexpr std::size_t OTHER_ENTRIES = 6;

using Selection = std::optional<std::pair<std::size_t, std::size_t>>;

// The scroll view in the tree under `root` whose document is `document`; null without one.
appkit::ScrollView* scroll_view_of(appkit::View& root, const appkit::View& document) {
    appkit::ScrollView* found = nullptr;
    root.each([&](appkit::View& view) {
        if (view.kind() != appkit::View::Kind::scroll) return;
        auto& scroll = static_cast<appkit::ScrollView&>(view);
        if (scroll.document.get() == &document) found = &scroll;
    });
    return found;
}

// The row at the top of a scroll page scrolled away from its top: the tagged view of its
// document highest up that reaches below the top edge, and how far into it the edge is.
struct TopRow {
    std::int64_t tag = 0;
    double into = 0;
};

std::optional<TopRow> top_row_of(const appkit::ScrollView& scroll) {
    double top = scroll.content_offset.y;
    if (top <= 0 || !scroll.document) return std::nullopt;
    const appkit::View* found = nullptr;
    for (const auto& view : scroll.document->subviews())
        if (view->tag != 0 && view->frame.y + view->frame.height > top &&
            (!found || view->frame.y < found->frame.y))
            found = view.get();
    if (!found) return std::nullopt;
    return TopRow{found->tag, top - found->frame.y};
}

} // namespace

void UiState::render(appkit::Target* target) {
    if (!window || !window->content_view) return;
    appkit::View& content = *window->content_view;

    bool dark = is_dark();
    std::uint64_t calls = 0, tokens = 0;
    {
        std::lock_guard lock(app::activity::ACTIVITY_LOG.mutex);
        if (const auto& log = app::activity::ACTIVITY_LOG.log) {
            calls = log->calls;
            tokens = log->tokens;
        }
    }
    SnapshotInputs inputs{page,  content.frame.width, content.frame.height, dark,
                          calls, activity::mode(),    map_generation};
    PageSnapshot snapshot = fill(inputs, sampler);
    auto previous = std::exchange(rendered, snapshot);
    if (previous && *previous == snapshot) return;

    std::optional<TopRow> top_row;
    if (scroll_view) {
        scroll_offset = scroll_view->content_offset.y;
        top_row = top_row_of(*scroll_view);
        scroll_view.reset();
    }

    // What the user typed goes over to the new controls through the typed texts; where the caret
    // was and how far the port field and the blocklist had scrolled their text, here.
    keep_typed();
    Selection port_selection;
    double port_scroll = 0;
    bool port_editing = false;
    if (port_field) {
        if (appkit::TextView* editor = port_field->current_editor()) {
            port_selection = editor->selection;
            port_scroll = editor->line_scroll;
            port_editing = true;
            window->make_first_responder(nullptr);
        }
        port_field.reset();
    }
    Selection block_selection;
    base::Point block_offset;
    bool block_focused = false;
    bool had_block = block_view != nullptr;
    if (block_view) {
        if (const appkit::ScrollView* scroll = scroll_view_of(content, *block_view))
            block_offset = scroll->content_offset;
        if (window->first_responder() == block_view.get()) {
            block_selection = block_view->selection;
            block_focused = true;
        }
        block_view.reset();
    }
    voice_model.reset();
    permission_rows.clear();
    status_label.reset();
    // The old page gives up the keys as it goes.
    const appkit::View* box_focused = window->first_responder();

    auto entries = app::activity::recent(page == page::ACTIVITY ? ACTIVITY_ENTRIES : OTHER_ENTRIES);
    std::reverse(entries.begin(), entries.end());

    if (!content.subviews().empty()) content.remove_subview(content.subviews().front().get());
    content.add_subview(layout::build(target, *this, snapshot, calls, tokens, entries));

    // Rows that came above the row at the top of a scrolled page push it no further down.
    if (scroll_view && top_row)
        if (const appkit::View* row = scroll_view->document->find_tag(top_row->tag))
            scroll_view->scroll_to({0, row->frame.y + top_row->into});

    // Each text box is read where the person left it, with what they selected in it, whatever
    // rebuilt the page; the one that had the keys has them again.
    auto old_boxes = std::exchange(text_boxes, text_boxes_in(content));
    for (std::size_t i = 0; i < std::min(old_boxes.size(), text_boxes.size()); ++i) {
        carry_over(old_boxes[i], text_boxes[i]);
        if (old_boxes[i].view->document.get() == box_focused)
            window->make_first_responder(text_boxes[i].view->document);
    }

    if (port_field && port_editing) {
        window->make_first_responder(port_field);
        if (appkit::TextView* editor = port_field->current_editor()) {
            editor->selection = port_selection;
            editor->line_scroll = port_scroll;
        }
    }
    if (block_view && had_block) {
        if (appkit::ScrollView* scroll = scroll_view_of(content, *block_view))
            scroll->scroll_to(block_offset);
        if (block_focused) {
            window->make_first_responder(block_view);
            block_view->selection = block_selection;
        }
    }
}

} // namespace app::macos::shell_ui
