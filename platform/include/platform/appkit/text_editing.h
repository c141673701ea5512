// A person's keys and clicks on a text being edited: the standard key bindings (the editing
// command a key stands for) and what each command does to a text view's text and selection.
// Moves by lines and clicks take the text as the drawing lays it out (drawing.h). Main thread
// only.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/event.h"
#include "platform/appkit/view.h"

#include <cstdint>
#include <optional>

namespace platform::appkit {

// The moves put the insertion point where they go; each one's `_extending` twin moves the
// selection's moving end there instead, from where that end is, and keeps its anchor.
enum class TextCommand : std::uint8_t {
    // A selection collapses to its start (end); without one, the insertion point moves one
    // character back (on).
    move_left,
    move_right,
    move_left_extending,
    move_right_extending,
    // To the start of the word before (the end of the word after), from the selection's start
    // (end): over what is not a word, then over the word. A word is a run of characters that
    // are neither white space nor ASCII punctuation.
    move_word_left,
    move_word_right,
    move_word_left_extending,
    move_word_right_extending,
    // To the start (end) of the line as laid out.
    move_to_line_start,
    move_to_line_end,
    move_to_line_start_extending,
    move_to_line_end_extending,
    // To the start (end) of the whole text.
    move_to_start,
    move_to_end,
    move_to_start_extending,
    move_to_end_extending,
    // To the line above (below), as near as it has to the same x; from the first (last) line,
    // to the start (end) of the text.
    move_up,
    move_down,
    move_up_extending,
    move_down_extending,
    // A line feed in place of the selection; a field editor's one line takes none.
    insert_newline,
    // The focus goes to the window's next (previous) field.
    insert_tab,
    insert_backtab,
};

// The command a key down stands for: its key with exactly its modifiers among Shift, Control,
// Option and Command. None for a key that types text or edits nothing.
std::optional<TextCommand> text_command(const Event& event);

// Whether the command takes the focus to another field instead of editing this one.
constexpr bool moves_focus(TextCommand command) {
    return command == TextCommand::insert_tab || command == TextCommand::insert_backtab;
}

// Carries out a command on the view's text and selection. False, and nothing changed, when the
// view is not editable or the command is not one for its text (moves_focus, or a line feed in a
// field editor).
bool edit_text(TextView& view, TextCommand command);

// A press of the button at `point` puts the insertion point at the nearest place between
// characters and gives that place, from which a drag selects (drag_text); `point` is in points
// from the top-left, y down, of the view that shows the text (a field editor's field). Nothing,
// and none, when the view is neither editable nor selectable.
std::optional<std::size_t> click_text(TextView& view, base::Point point);

// The button pressed at the place `anchor` and dragged to `point` (as for click_text): the text
// between the anchor and the place nearest the point becomes the selection, its moving end at
// the point. A point beyond the text's edges falls on the place there in the text as it is laid
// out, hidden or not. Nothing when the view is neither editable nor selectable.
void drag_text(TextView& view, std::size_t anchor, base::Point point);

// Keeps what a person types in sight (scrollRangeToVisible:). When `text` is a field editor, its
// field's one line scrolls sideways as little as shows the insertion point between the field's
// text insets, and never so far that room is left after the text's end. When it is an editable
// text view and the document of a scroll view in the tree under `content`, the scroll view
// scrolls as little as shows its insertion point, so that what a person types past the bottom
// edge stays in sight. Nothing for any other view.
void scroll_to_insertion_point(View& content, View& text);

} // namespace platform::appkit
