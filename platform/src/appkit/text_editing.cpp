#include "platform/appkit/text_editing.h"

#include "base/unicode.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "platform/events.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>

namespace platform::appkit {

namespace {

struct KeyBinding {
    std::uint16_t key_code;
    std::uint64_t modifiers;
    TextCommand command;
};

namespace key = events::key;
using enum TextCommand;

// Home and End go to the ends of the text, as a person with a full-size keyboard expects.
constexpr std::array KEY_BINDINGS{
    KeyBinding{key::left, 0, move_left},
    KeyBinding{key::right, 0, move_right},
    KeyBinding{key::left, modifier::shift, move_left_extending},
    KeyBinding{key::right, modifier::shift, move_right_extending},
    KeyBinding{key::left, modifier::option, move_word_left},
    KeyBinding{key::right, modifier::option, move_word_right},
    KeyBinding{key::left, modifier::shift | modifier::option, move_word_left_extending},
    KeyBinding{key::right, modifier::shift | modifier::option, move_word_right_extending},
    KeyBinding{key::left, modifier::command, move_to_line_start},
    KeyBinding{key::right, modifier::command, move_to_line_end},
    KeyBinding{key::left, modifier::shift | modifier::command, move_to_line_start_extending},
    KeyBinding{key::right, modifier::shift | modifier::command, move_to_line_end_extending},
    KeyBinding{key::home, 0, move_to_start},
    KeyBinding{key::end, 0, move_to_end},
    KeyBinding{key::up, modifier::command, move_to_start},
    KeyBinding{key::down, modifier::command, move_to_end},
    KeyBinding{key::home, modifier::shift, move_to_start_extending},
    KeyBinding{key::end, modifier::shift, move_to_end_extending},
    KeyBinding{key::up, 0, move_up},
    KeyBinding{key::down, 0, move_down},
    KeyBinding{key::up, modifier::shift, move_up_extending},
    KeyBinding{key::down, modifier::shift, move_down_extending},
    KeyBinding{key::return_key, 0, insert_newline},
    KeyBinding{key::tab, 0, insert_tab},
    KeyBinding{key::tab, modifier::shift, insert_backtab},
};

constexpr bool bindings_are_sound() {
    for (std::size_t i = 0; i < KEY_BINDINGS.size(); ++i) {
        if ((KEY_BINDINGS[i].modifiers & ~modifier::keys) != 0) return false;
        for (std::size_t j = i + 1; j < KEY_BINDINGS.size(); ++j)
            if (KEY_BINDINGS[i].key_code == KEY_BINDINGS[j].key_code &&
                KEY_BINDINGS[i].modifiers == KEY_BINDINGS[j].modifiers)
                return false;
    }
    for (auto command = 0; command <= static_cast<int>(insert_backtab); ++command)
        if (std::none_of(KEY_BINDINGS.begin(), KEY_BINDINGS.end(), [&](const KeyBinding& b) {
                return static_cast<int>(b.command) == command;
            }))
            return false;
    return true;
}
static_assert(bindings_are_sound(),
              "a key with its modifiers stands for one command, and every command has its key");

using Selection = std::pair<std::size_t, std::size_t>;

// Where a move takes the insertion point.
enum class Motion : std::uint8_t {
    character_left,
    character_right,
    word_left,
    word_right,
    line_start,
    line_end,
    text_start,
    text_end,
    line_up,
    line_down,
};
// A motion, made by the insertion point or, extending, by the selection's moving end.
struct Move {
    Motion motion;
    bool extending;
};

// The move a command makes; none for a command that moves nothing.
constexpr std::optional<Move> move_of(TextCommand command) {
    switch (command) {
    case move_left:
        return Move{Motion::character_left, false};
    case move_right:
        return Move{Motion::character_right, false};
    case move_left_extending:
        return Move{Motion::character_left, true};
    case move_right_extending:
        return Move{Motion::character_right, true};
    case move_word_left:
        return Move{Motion::word_left, false};
    case move_word_right:
        return Move{Motion::word_right, false};
    case move_word_left_extending:
        return Move{Motion::word_left, true};
    case move_word_right_extending:
        return Move{Motion::word_right, true};
    case move_to_line_start:
        return Move{Motion::line_start, false};
    case move_to_line_end:
        return Move{Motion::line_end, false};
    case move_to_line_start_extending:
        return Move{Motion::line_start, true};
    case move_to_line_end_extending:
        return Move{Motion::line_end, true};
    case move_to_start:
        return Move{Motion::text_start, false};
    case move_to_end:
        return Move{Motion::text_end, false};
    case move_to_start_extending:
        return Move{Motion::text_start, true};
    case move_to_end_extending:
        return Move{Motion::text_end, true};
    case move_up:
        return Move{Motion::line_up, false};
    case move_down:
        return Move{Motion::line_down, false};
    case move_up_extending:
        return Move{Motion::line_up, true};
    case move_down_extending:
        return Move{Motion::line_down, true};
    case insert_newline:
    case insert_tab:
    case insert_backtab:
        return std::nullopt;
    }
    return std::nullopt;
}

// Motions toward the start of the text start from a selection's start, the others from its end.
constexpr bool backward(Motion motion) {
    switch (motion) {
    case Motion::character_left:
    case Motion::word_left:
    case Motion::line_start:
    case Motion::text_start:
    case Motion::line_up:
        return true;
    default:
        return false;
    }
}

// The text as the person sees it: the view shows it, or, for a field editor, its field.
struct Shown {
    std::shared_ptr<Label> field;
    const View* view;
    explicit Shown(const TextView& text) : field(text.edited_field()) {
        view = field ? static_cast<const View*>(field.get()) : &text;
    }
};

// From the insertion point at `from` to the line above or below, as near as it has to the same
// x; none when there is no line there.
std::optional<std::size_t> other_line(const View& shown, std::size_t from, bool down) {
    Drawing& drawing = backend().drawing();
    base::Rect caret = drawing.insertion_rect(shown, from);
    double y = down ? caret.y + caret.height * 1.5 : caret.y - caret.height / 2;
    std::size_t to = drawing.text_offset_at(shown, {caret.x, y});
    // A point beyond the first or last line falls on that line.
    if (drawing.insertion_rect(shown, to).y == caret.y) return std::nullopt;
    return to;
}

// The start or end of the line as laid out that holds the insertion point at `from`.
std::size_t line_end(const View& shown, std::size_t from, bool end) {
    Drawing& drawing = backend().drawing();
    base::Rect caret = drawing.insertion_rect(shown, from);
    // Far enough out to fall beyond any line's end.
    constexpr double BEYOND = 1e5;
    return drawing.text_offset_at(shown, {end ? BEYOND : -BEYOND, caret.y + caret.height / 2});
}

// A word's characters: neither white space nor ASCII punctuation.
bool in_word(char32_t c) {
    return !base::is_space(c) && !(c < 0x80 && std::ispunct(static_cast<int>(c)));
}

// The start of the word before `from`, past what is not a word before it.
std::size_t word_left(std::string_view text, std::size_t from) {
    auto word_before = [&](std::size_t at) {
        std::size_t start = base::previous_char_start(text, at);
        return in_word(base::next_char(text, start));
    };
    while (from > 0 && !word_before(from))
        from = base::previous_char_start(text, from);
    while (from > 0 && word_before(from))
        from = base::previous_char_start(text, from);
    return from;
}

// The end of the word after `from`, past what is not a word after it.
std::size_t word_right(std::string_view text, std::size_t from) {
    auto word_at = [&](std::size_t at) { return in_word(base::next_char(text, at)); };
    while (from < text.size() && !word_at(from))
        base::next_char(text, from);
    while (from < text.size() && word_at(from))
        base::next_char(text, from);
    return from;
}

// Where the motion takes the insertion point from `from`.
std::size_t moved(const View& shown, const std::string& text, Motion motion, std::size_t from) {
    switch (motion) {
    case Motion::character_left:
        return base::previous_char_start(text, from);
    case Motion::character_right:
        if (from < text.size()) base::next_char(text, from);
        return from;
    case Motion::word_left:
        return word_left(text, from);
    case Motion::word_right:
        return word_right(text, from);
    case Motion::line_start:
        return line_end(shown, from, false);
    case Motion::line_end:
        return line_end(shown, from, true);
    case Motion::text_start:
        return 0;
    case Motion::text_end:
        return text.size();
    case Motion::line_up:
        return other_line(shown, from, false).value_or(0);
    case Motion::line_down:
        return other_line(shown, from, true).value_or(text.size());
    }
    return from;
}

// The scroll view under `view` whose document is `text`.
ScrollView* enclosing_scroll_view(View& view, const View& text) {
    if (view.kind() == View::Kind::scroll) {
        auto& scroll = static_cast<ScrollView&>(view);
        if (scroll.document.get() == &text) return &scroll;
        if (scroll.document)
            if (ScrollView* found = enclosing_scroll_view(*scroll.document, text)) return found;
    }
    for (const auto& child : view.subviews())
        if (ScrollView* found = enclosing_scroll_view(*child, text)) return found;
    return nullptr;
}

// The end of the selection that moves as it is extended: the insertion point a person follows.
std::size_t head(const TextView& text) {
    Selection at = text.selection.value_or(Selection{text.string().size(), 0});
    return text.selection_anchor() == at.first ? at.first + at.second : at.first;
}

// A field editor's one line scrolls sideways as little as shows its insertion point inside the
// field's text area, and never so far that room is left after the text's end.
void scroll_line(TextView& editor, Label& field) {
    Drawing& drawing = backend().drawing();
    double scroll = editor.line_scroll;
    // Both as the field draws them now, moved back to where they lie on the unscrolled line.
    base::Rect caret = drawing.insertion_rect(field, head(editor));
    double at = caret.x + scroll;
    double end = drawing.insertion_rect(field, editor.string().size()).x + scroll;
    double left = Label::FIELD_TEXT_INSET, right = field.frame.width - Label::FIELD_TEXT_INSET;
    scroll = std::max(std::min(scroll, at - left), at + caret.width - right);
    scroll = std::max(0.0, std::min(scroll, end + caret.width - right));
    if (scroll == editor.line_scroll) return;
    editor.line_scroll = scroll;
    field.needs_display = true;
}

} // namespace

std::optional<TextCommand> text_command(const Event& event) {
    if (event.type != EventType::key_down) return std::nullopt;
    std::uint64_t held = event.modifier_flags & modifier::keys;
    for (const KeyBinding& binding : KEY_BINDINGS)
        if (binding.key_code == event.key_code && binding.modifiers == held) return binding.command;
    return std::nullopt;
}

bool edit_text(TextView& view, TextCommand command) {
    if (!view.editable || moves_focus(command)) return false;
    Shown shown(view);
    if (command == insert_newline) {
        if (shown.field) return false;
        view.insert_text("\n");
        return true;
    }
    auto move = move_of(command);
    if (!move) return false;
    const std::string text = view.string();
    Selection at = view.selection.value_or(Selection{text.size(), 0});
    at.first = std::min(at.first, text.size());
    at.second = std::min(at.second, text.size() - at.first);
    const std::size_t start = at.first, end = at.first + at.second;
    if (move->extending) {
        std::size_t anchor = view.selection_anchor();
        std::size_t head = anchor == start ? end : start;
        view.select(anchor, moved(*shown.view, text, move->motion, head));
        return true;
    }
    std::size_t from = backward(move->motion) ? start : end;
    bool by_character =
        move->motion == Motion::character_left || move->motion == Motion::character_right;
    // An arrow collapses a selection to its end on that side, and goes no further.
    std::size_t to =
        by_character && at.second > 0 ? from : moved(*shown.view, text, move->motion, from);
    view.select(to, to);
    return true;
}

void scroll_to_insertion_point(View& content, View& shown) {
    if (shown.kind() == View::Kind::text)
        if (auto field = static_cast<TextView&>(shown).edited_field()) {
            scroll_line(static_cast<TextView&>(shown), *field);
            return;
        }
    ScrollView* found = enclosing_scroll_view(content, shown);
    if (!found) return;
    ScrollView& scroll = *found;
    TextView* text = scroll.text_view();
    if (!text || !text->editable) return;
    base::Rect caret = backend().drawing().insertion_rect(*text, head(*text));
    // The insertion point's line keeps the inset as its margin, as the first line has it.
    double margin = text->container_inset.height;
    double top = caret.y - margin, bottom = caret.y + caret.height + margin;
    double offset = scroll.content_offset.y;
    if (top < offset) offset = top;
    if (bottom > offset + scroll.frame.height) offset = bottom - scroll.frame.height;
    if (offset != scroll.content_offset.y) scroll.scroll_to({scroll.content_offset.x, offset});
}

std::optional<std::size_t> click_text(TextView& view, base::Point point) {
    if (!view.editable && !view.selectable) return std::nullopt;
    Shown shown(view);
    std::size_t at = backend().drawing().text_offset_at(*shown.view, point);
    view.select(at, at);
    return at;
}

void drag_text(TextView& view, std::size_t anchor, base::Point point) {
    if (!view.editable && !view.selectable) return;
    Shown shown(view);
    view.select(anchor, backend().drawing().text_offset_at(*shown.view, point));
}

} // namespace platform::appkit
