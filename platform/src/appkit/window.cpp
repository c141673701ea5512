#include "platform/appkit/window.h"

#include "platform/appkit/application.h"
#include "platform/appkit/controls.h"
#include "platform/appkit/render.h"
#include "platform/backend.h"

namespace platform::appkit {

Window::Window(base::Rect frame, std::uint64_t style_mask, bool panel)
    : frame(frame), style_mask(style_mask), appkit_(backend().appkit()), panel_(panel) {
    number_ = appkit_.create_window();
    content_view = std::make_shared<View>(base::Rect{0, 0, frame.width, frame.height});
}

Window::~Window() {
    appkit_.close_window(number_);
}

void Window::order_front_regardless() {
    visible_ = true;
    sync();
}

void Window::order_out() {
    visible_ = false;
    sync();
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
    // Only what other programs may capture is drawn for them.
    if (visible_ && sharing != SharingType::none) {
        auto screen = appkit_.main_screen();
        state.pixels = render(*this, screen ? screen->scale : 1);
    }
    appkit_.update_window(state);
}

} // namespace platform::appkit

namespace platform::appkit {

void Window::make_first_responder(const std::shared_ptr<View>& view) {
    auto previous = first_responder_.lock();
    if (previous == view) return;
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
    if (alert.completion) alert.completion(response);
}

bool Alert::begin_sheet(Window& window, Alert alert) {
    if (window.sheet_) return false;
    window.sheet_ = std::move(alert);
    return true;
}

} // namespace platform::appkit
