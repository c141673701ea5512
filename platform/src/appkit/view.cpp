#include "platform/appkit/view.h"

#include "text_layout.h"

namespace platform::appkit {

View* View::find_tag(std::int64_t wanted) {
    if (tag == wanted) return this;
    for (const auto& child : subviews_)
        if (View* found = child->find_tag(wanted)) return found;
    return nullptr;
}

void Button::press() {
    if (target && !action.empty()) target->perform(action, *this);
}

double TextView::used_height() const {
    double width = frame.width - 2 * container_inset.width;
    double height = 0;
    for (const auto& block : detail::layout_blocks(*this, width))
        height += block.height;
    return height;
}

std::shared_ptr<ScrollView> ScrollView::with_text_view(base::Rect frame) {
    auto scroll = std::make_shared<ScrollView>(frame);
    scroll->document = std::make_shared<TextView>(base::Rect{0, 0, frame.width, frame.height});
    return scroll;
}

TextView* ScrollView::text_view() const {
    if (!document || document->kind() != Kind::text) return nullptr;
    return static_cast<TextView*>(document.get());
}

} // namespace platform::appkit
