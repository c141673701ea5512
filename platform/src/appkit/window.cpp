#include "platform/appkit/window.h"

#include "platform/appkit/application.h"
#include "platform/appkit/run_loop.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "registry.h"

#include <algorithm>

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
    size.width = std::max(size.width, content_min_size.width);
    size.height = std::max(size.height, content_min_size.height);
    base::Rect before = content_rect();
    if (before.width == size.width && before.height == size.height) return;
    // AppKit's frames grow up from the bottom edge: the top stays where it was.
    frame.y += before.height - size.height;
    frame.width = size.width;
    frame.height = size.height + title_bar_height();
    if (content_view) {
        content_view->frame.width = size.width;
        content_view->frame.height = size.height;
        content_view->needs_display = true;
    }
    if (visible_) sync();
    if (delegate) delegate->window_did_resize(*this);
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
    if (visible_ && content_view && content_view->subtree_needs_display(false)) sync();
}

void display_windows() {
    registry::each_window([](Window& window) {
        window.update();
        window.display_if_needed();
    });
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
