/*
 * Keeps the state of a tree of views: geometry, text editing, scrolling and hit testing, while
 * measuring and the pasteboard are left to the backend. Edits of a text view read its runs as one
 * string, change that, and hand it to set_string(), which rebuilds the runs and refits the height.
 * Because set_string() drops the selection, editing methods set the new one afterwards and then
 * copy the text to the field being edited. Selections are a byte offset and a byte length into
 * string(). Changes raise needs_display, which the window reads and clears when it draws.
 */
#include "platform/appkit/view.h"

#include "base/unicode.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "platform/pasteboard.h"

#include <algorithm>
#include <cmath>

namespace platform::appkit {

// Searches depth first, a view before its subviews, so the first match in tree order wins when a
// tag repeats.
View* View::find_tag(std::int64_t wanted) {
    if (tag == wanted) return this;
    for (const auto& child : subviews_)
        if (View* found = child->find_tag(wanted)) return found;
    return nullptr;
}

// Does not look at `enabled`; the window's default_button() checks that before it gets here.
void Button::press() {
    if (target && !action.empty()) target->perform(action, *this);
}

// Measures the text at the width left between the side insets: a 200-point frame with insets of 5
// wraps at 190. The top and bottom insets are not in the result; fit_height() adds them.
double TextView::used_height() const {
    return backend().drawing().text_height(*this, frame.width - 2 * container_inset.width);
}

std::shared_ptr<ScrollView> ScrollView::with_text_view(base::Rect frame) {
    auto scroll = std::make_shared<ScrollView>(frame);
    scroll->has_vertical_scroller = true;
    auto text = std::make_shared<TextView>(base::Rect{0, 0, frame.width, frame.height});
    text->vertically_resizable = true;
    // Short text still fills the whole scroll view, since fit_height() never goes below this.
    text->minimum_height = frame.height;
    scroll->document = std::move(text);
    return scroll;
}

// The kind check is what makes the cast valid. The pointer is borrowed from `document` and does
// not keep it alive.
TextView* ScrollView::text_view() const {
    if (!document || document->kind() != Kind::text) return nullptr;
    return static_cast<TextView*>(document.get());
}

void ScrollView::set_frame(base::Rect to) {
    frame = to;
    if (TextView* text = text_view(); text && text->vertically_resizable) {
        // The width must change before fit_height(), which wraps the text at it.
        text->frame.width = to.width;
        text->minimum_height = to.height;
        text->fit_height();
    }
    // The document or the visible area may have changed size, so the old offset is clamped again.
    scroll_to(content_offset);
}

} // namespace platform::appkit

namespace platform::appkit {

namespace {

using Selection = std::pair<std::size_t, std::size_t>;

// Main thread only, as every view.
void (*removal_hook)(View& removed) = nullptr;

} // namespace

// There is one hook for all views: a later call replaces the earlier hook, and null turns it off.
void View::set_removal_hook(void (*hook)(View& removed)) {
    removal_hook = hook;
}

void View::remove_subview(const View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [&](const auto& child) { return child.get() == view; });
    if (it == subviews_.end()) return;
    // Holds the view through the hook, which gets a reference to it, even if the tree had the last
    // owner. The hook runs once the view has left subviews_.
    std::shared_ptr<View> removed = std::move(*it);
    subviews_.erase(it);
    needs_display = true;
    if (removal_hook) removal_hook(*removed);
}

namespace {

// Whether the code point breaks a line or a paragraph.
bool breaks_line(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

// The text without its line and paragraph breaks.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t start = at;
        // next_char() moves `at` past the character, so its bytes are copied unchanged: "a\r\nb"
        // becomes "ab".
        if (!breaks_line(base::next_char(text, at))) out.append(text, start, at - start);
    }
    return out;
}

} // namespace

void View::each(const std::function<void(View&)>& visit) {
    visit(*this);
    // A scroll view's document belongs to its subtree.
    if (kind_ == Kind::scroll)
        if (const auto& document = static_cast<ScrollView&>(*this).document) document->each(visit);
    for (const auto& child : subviews_)
        child->each(visit);
}

// Visits the whole subtree even after a dirty view is found, because `clear` has to reach the rest
// too.
bool View::subtree_needs_display(bool clear) {
    bool any = false;
    each([&](View& view) {
        any = any || view.needs_display;
        if (clear) view.needs_display = false;
    });
    return any;
}

namespace {

// Mirrors the drawing: `p` is measured down from the top edge of the view's superview.
void hit(const std::shared_ptr<View>& view, base::Point p, double superview_height,
         bool superview_flipped, std::vector<std::shared_ptr<View>>& path) {
    // Returning here also rules out everything below the view.
    if (view->hidden || view->ignores_hits) return;
    const base::Rect& f = view->frame;
    // Without flipping, y counts up from the superview's bottom: in a superview 100 high, a view
    // at y 10 and 20 high has its top at 100 - 10 - 20 = 70.
    double top = superview_flipped ? f.y : superview_height - f.y - f.height;
    base::Point inside{p.x - f.x, p.y - top};
    // The right and bottom edges are outside, so a point on the border of two adjoining views hits
    // one of them. Parts of subviews beyond this frame cannot be hit.
    if (inside.x < 0 || inside.y < 0 || inside.x >= f.width || inside.y >= f.height) return;
    path.push_back(view);
    std::size_t depth = path.size();
    const auto& children = view->subviews();
    // The last subview lies on top.
    for (auto it = children.rbegin(); it != children.rend() && path.size() == depth; ++it)
        hit(*it, inside, f.height, view->flipped, path);
    if (path.size() != depth || view->kind() != View::Kind::scroll) return;
    // The document's top edge shows at the top of the scroll view, moved by the offset.
    const auto& scroll = static_cast<const ScrollView&>(*view);
    if (!scroll.document) return;
    const base::Rect& d = scroll.document->frame;
    base::Point in_clip{inside.x + scroll.content_offset.x, inside.y + scroll.content_offset.y};
    // Passing d.y + d.height as the superview's height makes the document's top come out at 0,
    // whatever its y is.
    hit(scroll.document, in_clip, d.y + d.height, false, path);
}

} // namespace

// The path runs from the root to the deepest view hit, and is empty on a miss or a null root.
std::vector<std::shared_ptr<View>> hit_test(const std::shared_ptr<View>& root, base::Point point,
                                            double superview_height, bool superview_flipped) {
    std::vector<std::shared_ptr<View>> path;
    if (root) hit(root, point, superview_height, superview_flipped, path);
    return path;
}

base::Size Label::fitting_size() const {
    base::Size laid_out =
        backend().drawing().text_size(text, font, wraps ? frame.width - 4 : 0, maximum_lines);
    // The cell's 2-point side insets, as drawn.
    return {std::ceil(laid_out.width) + 4, std::ceil(laid_out.height)};
}

void Label::size_to_fit() {
    // Cleared first, so that the size is measured unwrapped and does not depend on the present
    // width.
    wraps = false;
    base::Size size = fitting_size();
    frame.width = size.width;
    frame.height = size.height;
}

// Null unless the field is being edited. The window owns the editor, so the pointer lasts only
// until editing ends.
TextView* Label::current_editor() const {
    return editor_.lock().get();
}

std::string TextView::string() const {
    std::string out;
    for (const TextRun& run : runs)
        if (!run.attachment) out += run.text;
    return out;
}

// The text becomes a single run in the style of the former first run, or in the view's own font
// and colour if there was none.
void TextView::set_string(std::string text) {
    TextRun style{};
    style.font = font;
    style.color = text_color;
    if (!runs.empty()) style = runs.front();
    style.text = std::move(text);
    style.attachment.reset();
    runs.clear();
    runs.push_back(std::move(style));
    selection.reset();
    needs_display = true;
    fit_height();
}

// With insets of 5, text 60 high gives 70; a minimum_height of 100 then makes the frame 100.
void TextView::fit_height() {
    if (!vertically_resizable) return;
    double inset = container_inset.height;
    double height = used_height() + 2 * inset;
    // An insertion point after a final line feed stands on an empty line of its own; a text
    // nobody edits is not laid out a second time for it.
    if (const std::string text = string(); editable && !text.empty() && text.back() == '\n') {
        base::Rect end = backend().drawing().insertion_rect(*this, text.size());
        height = std::max(height, end.y + end.height + inset);
    }
    frame.height = std::max(minimum_height, height);
}

// Replaces the selection, or appends when there is none. `editable` is left to the callers,
// paste() and Window::type().
void TextView::insert_text(std::string_view typed) {
    // A field's editor filters what a person puts in, as a single-line cell has it filtered.
    std::string kept;
    // `typed` now points into `kept`, which therefore has to outlive this statement.
    if (!client_.expired()) typed = kept = one_line(typed);
    std::string text = string();
    Selection at = selection.value_or(Selection{text.size(), 0});
    at.first = std::min(at.first, text.size());
    // Selection may reach past the text: {3, 10} in 5 bytes becomes {3, 2}.
    at.second = std::min(at.second, text.size() - at.first);
    text.replace(at.first, at.second, typed);
    set_string(std::move(text));
    selection = Selection{at.first + typed.size(), 0};
    show_in_field();
}

void TextView::delete_backward() {
    if (!editable) return;
    std::string text = string();
    Selection at = selection.value_or(Selection{text.size(), 0});
    at.first = std::min(at.first, text.size());
    at.second = std::min(at.second, text.size() - at.first);
    // With nothing selected, the character before the insertion point goes, all its bytes
    // together; at the start of the text nothing happens.
    if (at.second == 0) {
        if (at.first == 0) return;
        std::size_t start = base::previous_char_start(text, at.first);
        at = {start, at.first - start};
    }
    text.erase(at.first, at.second);
    set_string(std::move(text));
    selection = Selection{at.first, 0};
    show_in_field();
}

void TextView::select_all() {
    if (!selectable) return;
    selection = Selection{0, string().size()};
    needs_display = true;
    show_in_field();
}

void TextView::select(std::size_t anchor, std::size_t head) {
    std::size_t size = string().size();
    anchor = std::min(anchor, size);
    head = std::min(head, size);
    // Stored with the lower end first: anchor 7 and head 3 give {3, 4}, and anchor_ remembers that
    // the selection began at 7.
    selection = Selection{std::min(anchor, head), anchor < head ? head - anchor : anchor - head};
    anchor_ = anchor;
    needs_display = true;
    show_in_field();
}

std::size_t TextView::selection_anchor() const {
    Selection at = selection.value_or(Selection{string().size(), 0});
    // Selection can be set without anchor_, as select_all() does, so the anchor counts only while
    // it is still one of the two ends; otherwise the start is used.
    bool an_end = anchor_ == at.first || anchor_ == at.first + at.second;
    return at.second > 0 && an_end ? anchor_ : at.first;
}

// Keeps a field's text up to date during editing. A text view that edits no field has no client,
// and nothing happens.
void TextView::show_in_field() {
    auto field = client_.lock();
    if (!field) return;
    field->text = string();
    field->needs_display = true;
}

bool TextView::paste() {
    if (!editable) return false;
    auto pasted = backend().pasteboard().string(PASTEBOARD_STRING);
    if (!pasted) return false;
    insert_text(*pasted);
    return true;
}

bool TextView::copy() {
    // Checked before the pasteboard is cleared, so copying nothing leaves its contents alone.
    if (!selectable || !selection || selection->second == 0) return false;
    std::string text = string();
    // substr() throws if the start lies past the end, but shortens an excessive length by itself.
    std::size_t start = std::min(selection->first, text.size());
    std::string selected = text.substr(start, selection->second);
    Pasteboard& pasteboard = backend().pasteboard();
    pasteboard.clear_contents();
    return pasteboard.set_string(selected, PASTEBOARD_STRING);
}

bool TextView::cut() {
    // The text is deleted only after the pasteboard has accepted it.
    if (!editable || !copy()) return false;
    delete_backward();
    return true;
}

void ScrollView::scroll_to(base::Point offset) {
    double document_height = document ? document->frame.height : 0;
    double document_width = document ? document->frame.width : 0;
    // A document 500 high in a frame 200 high scrolls to at most 300. A smaller one gives 0, which
    // also keeps the clamp's bounds in order.
    double max_y = std::max(0.0, document_height - frame.height);
    double max_x = std::max(0.0, document_width - frame.width);
    content_offset = {std::clamp(offset.x, 0.0, max_x), std::clamp(offset.y, 0.0, max_y)};
    needs_display = true;
}

} // namespace platform::appkit
