#include "platform/appkit/window.h"

#include "platform/appkit/application.h"
#include "platform/appkit/run_loop.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "registry.h"

#include <algorithm>
#include <vector>

namespace platform::appkit {

Window::Window(base::Rect content_rect, std::uint64_t style_mask, bool panel)
    : frame(content_rect), style_mask(style_mask), appkit_(backend().appkit()), panel_(panel) {
    // AppKit's frames grow up from the bottom edge: the title bar adds to the top.
    frame.height += title_bar_height();
    number_ = appkit_.create_window();
    content_view =
        std::make_shared<View>(base::Rect{0, 0, content_rect.width, content_rect.height});
    registry::add_window(number_, *this);
    // From now on each round of a run loop has something to draw.
    RunLoop::set_display_pass(&display_windows);
    View::set_removal_hook([](View& removed) {
        registry::each_window([&](Window& window) { window.subtree_removed(removed); });
    });
}

Window::~Window() {
    registry::remove_window(number_);
    appkit_.close_window(number_);
}

double Window::title_bar_height() const {
    return style_mask & style::titled ? title_bar::HEIGHT : 0;
}

base::Rect Window::content_rect() const {
    return {frame.x, frame.y, frame.width, std::max(0.0, frame.height - title_bar_height())};
}

void Window::set_content_size(base::Size size) {
    double height = size.height + title_bar_height();
    // AppKit's frames grow up from the bottom edge: the top stays where it was.
    set_frame({frame.x, frame.y + frame.height - height, size.width, height});
}

void Window::set_frame(base::Rect to) {
    double bar = title_bar_height();
    base::Size content{std::max(to.width, content_min_size.width),
                       std::max(to.height - bar, content_min_size.height)};
    to = {to.x, to.y + to.height - content.height - bar, content.width, content.height + bar};
    if (to == frame) return;
    bool resized = to.width != frame.width || to.height != frame.height;
    frame = to;
    if (resized && content_view) {
        content_view->frame.width = content.width;
        content_view->frame.height = content.height;
        content_view->needs_display = true;
    }
    if (visible_) sync();
    if (resized && delegate) delegate->window_did_resize(*this);
}

base::Rect Window::constrain_frame_rect(base::Rect to, const Screen& screen) const {
    if (!(style_mask & style::titled)) return to;
    // AppKit's y grows upwards: the visible part's top edge is its y plus its height.
    double top = screen.visible_frame.y + screen.visible_frame.height;
    to.y = std::min(to.y, top - to.height);
    return to;
}

void Window::zoom() {
    if (!(style_mask & style::resizable)) return;
    if (is_zoomed()) {
        base::Rect before = *unzoomed_;
        unzoomed_.reset();
        set_frame(before);
        return;
    }
    auto screen = screen_at(frame.center());
    if (!screen) return;
    unzoomed_ = frame;
    set_frame(screen->visible_frame);
    zoomed_ = frame;
}

void Window::order_front_regardless() {
    visible_ = true;
    sync();
}

void Window::make_key_and_order_front() {
    visible_ = true;
    sync();
    appkit_.make_key_and_order_front(number_);
}

bool Window::is_key_window() const {
    return visible_ && appkit_.key_window() == number_;
}

void Window::order_out() {
    visible_ = false;
    sync();
}

void Window::perform_close() {
    if (!(style_mask & style::closable)) return;
    if (delegate && !delegate->window_should_close(*this)) return;
    order_out();
}

void Window::miniaturize() {
    if (miniaturized_ || !visible_) return;
    miniaturized_ = true;
    order_out();
}

void Window::deminiaturize() {
    if (!miniaturized_) return;
    miniaturized_ = false;
    order_front_regardless();
}

void Window::set_sharing_type(SharingType type) {
    sharing = type;
    if (visible_) sync();
}

void Window::sync() {
    OwnWindowState state;
    state.number = number_;
    state.title = title;
    state.frame = frame;
    state.level = level;
    state.alpha = alpha;
    state.ignores_mouse_events = ignores_mouse_events;
    state.sharing = sharing;
    state.visible = visible_;
    state.takes_keyboard = takes_keyboard;
    drawn_as_key_ = (style_mask & style::titled) && is_key_window();
    // What is drawn now is what the window server shows.
    if (content_view) content_view->subtree_needs_display(true);
    // Only what other programs may capture is drawn for them, as render() draws it.
    if (visible_ && sharing != SharingType::none) {
        auto screen = appkit_.main_screen();
        state.pixels =
            backend().drawing().window(*this, screen ? screen->scale : 1, effective_appearance());
    }
    appkit_.update_window(state);
}

void Window::display_if_needed() {
    if (!visible_) return;
    // A titled window's title bar shows whether it is key.
    bool key_changed = (style_mask & style::titled) && is_key_window() != drawn_as_key_;
    if (key_changed || (content_view && content_view->subtree_needs_display(false))) sync();
}

void display_windows() {
    registry::each_window([](Window& window) {
        window.update();
        window.display_if_needed();
    });
}

std::optional<Screen> screen_at(base::Point p) {
    for (const Screen& screen : backend().appkit().screens())
        if (screen.frame.contains(p)) return screen;
    return backend().appkit().main_screen();
}

namespace {

// The rectangle of `target` within the tree under `view`, whose own rectangle is `at` (y down
// from the top of the window's content), as the drawing lays the tree out.
std::optional<base::Rect> find(const View& view, const base::Rect& at, const View& target) {
    if (&view == &target) return at;
    if (view.hidden) return std::nullopt;
    for (const auto& child : view.subviews()) {
        const base::Rect& f = child->frame;
        double top = view.flipped ? f.y : at.height - f.y - f.height;
        if (auto found = find(*child, {at.x + f.x, at.y + top, f.width, f.height}, target))
            return found;
    }
    if (view.kind() != View::Kind::scroll) return std::nullopt;
    // The document's top edge shows at the top of the scroll view, moved by the offset.
    const auto& scroll = static_cast<const ScrollView&>(view);
    if (!scroll.document) return std::nullopt;
    const base::Rect& d = scroll.document->frame;
    return find(
        *scroll.document,
        {at.x + d.x - scroll.content_offset.x, at.y - scroll.content_offset.y, d.width, d.height},
        target);
}

} // namespace

std::optional<base::Rect> screen_rect_of(const View& view) {
    std::optional<base::Rect> out;
    registry::each_window([&](Window& window) {
        if (out || !window.visible() || !window.content_view) return;
        base::Rect content = window.content_rect();
        const base::Rect& f = window.content_view->frame;
        auto found = find(*window.content_view,
                          {f.x, content.height - f.y - f.height, f.width, f.height}, view);
        if (!found) return;
        double top = content.y + content.height;
        out = base::Rect{content.x + found->x, top - found->y - found->height, found->width,
                         found->height};
    });
    return out;
}

} // namespace platform::appkit

namespace platform::appkit {

void Window::make_first_responder(const std::shared_ptr<View>& view) {
    auto previous = first_responder_.lock();
    if (previous == view) return;
    if (content_view) content_view->needs_display = true;
    // Ends the editing of a field: it takes the editor's text.
    if (field_editor_) {
        if (auto client = field_editor_->client_.lock()) {
            client->text = field_editor_->string();
            client->editor_.reset();
        }
        field_editor_.reset();
    }
    first_responder_.reset();
    if (!view) return;
    if (view->kind() == View::Kind::label && static_cast<Label&>(*view).editable) {
        auto field = std::static_pointer_cast<Label>(view);
        field_editor_ = std::make_shared<TextView>(field->frame);
        field_editor_->font = field->font;
        field_editor_->text_color = field->color;
        field_editor_->set_string(field->text);
        field_editor_->selection = std::pair{field->text.size(), std::size_t{0}};
        field_editor_->client_ = field;
        field->editor_ = field_editor_;
        first_responder_ = field_editor_;
        return;
    }
    first_responder_ = view;
}

void Window::subtree_removed(View& removed) {
    std::shared_ptr<View> responder = first_responder_.lock();
    if (!responder) return;
    // A field being edited holds the keys through its editor, which lies outside the tree.
    if (field_editor_ && responder == field_editor_) responder = field_editor_->client_.lock();
    bool inside = !responder;
    if (responder) removed.each([&](View& view) { inside = inside || &view == responder.get(); });
    if (inside) make_first_responder(nullptr);
}

namespace {

// The views that take the focus in turn, in the order of the tree: editable fields and text views
// that are not hidden.
void key_views(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& out) {
    if (view->hidden) return;
    if (view->kind() == View::Kind::label && static_cast<const Label&>(*view).editable)
        out.push_back(view);
    if (view->kind() == View::Kind::text && static_cast<const TextView&>(*view).editable)
        out.push_back(view);
    if (view->kind() == View::Kind::scroll)
        if (const auto& document = static_cast<const ScrollView&>(*view).document)
            key_views(document, out);
    for (const auto& child : view->subviews())
        key_views(child, out);
}

// The first enabled button of the tree, not hidden, whose key equivalent is Return.
std::shared_ptr<Button> default_button(const std::shared_ptr<View>& view) {
    if (view->hidden) return nullptr;
    if (view->kind() == View::Kind::button) {
        auto button = std::static_pointer_cast<Button>(view);
        if (button->enabled && button->key_equivalent == RETURN_KEY_EQUIVALENT) return button;
    }
    if (view->kind() == View::Kind::scroll)
        if (const auto& document = static_cast<const ScrollView&>(*view).document)
            if (auto found = default_button(document)) return found;
    for (const auto& child : view->subviews())
        if (auto found = default_button(child)) return found;
    return nullptr;
}

} // namespace

bool Window::press_default_button() {
    auto button = content_view ? default_button(content_view) : nullptr;
    if (!button) return false;
    // Held while its action runs: the action may rebuild the content.
    button->press();
    return true;
}

bool Window::select_key_view(bool next) {
    std::vector<std::shared_ptr<View>> loop;
    if (content_view) key_views(content_view, loop);
    if (loop.empty()) return false;
    // A field being edited is its editor's client.
    std::shared_ptr<View> current = first_responder_.lock();
    if (field_editor_ && current == field_editor_) current = field_editor_->client_.lock();
    auto it = std::find(loop.begin(), loop.end(), current);
    std::size_t at = 0;
    if (it == loop.end())
        at = next ? 0 : loop.size() - 1;
    else
        at = (static_cast<std::size_t>(it - loop.begin()) + (next ? 1 : loop.size() - 1)) %
             loop.size();
    make_first_responder(loop[at]);
    if (loop[at]->kind() == View::Kind::label && field_editor_) field_editor_->select_all();
    return true;
}

bool Window::perform_key_equivalent(const Event&) {
    return false;
}

bool Window::user_key_equivalent(const Event& event) {
    Dispatching dispatching(event);
    return perform_key_equivalent(event);
}

void Window::type(std::string_view text) {
    View* view = first_responder();
    if (!view || view->kind() != View::Kind::text) return;
    auto& text_view = static_cast<TextView&>(*view);
    if (text_view.editable) text_view.insert_text(text);
}

void Window::end_sheet(int response) {
    if (!sheet_) return;
    Alert alert = std::move(*sheet_);
    sheet_.reset();
    if (content_view) content_view->needs_display = true;
    if (alert.completion) alert.completion(response);
}

bool Alert::begin_sheet(Window& window, Alert alert) {
    if (window.sheet_) return false;
    window.sheet_ = std::move(alert);
    if (window.content_view) window.content_view->needs_display = true;
    return true;
}

} // namespace platform::appkit
