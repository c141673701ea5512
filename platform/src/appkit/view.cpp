#include "platform/appkit/view.h"

#include "platform/backend.h"
#include "platform/pasteboard.h"
#include "text_layout.h"

#include <algorithm>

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

namespace platform::appkit {

base::Size Label::fitting_size() const {
    auto l = detail::text_layout(text, font, 0, maximum_lines);
    PangoRectangle logical;
    pango_layout_get_extents(l.layout, nullptr, &logical);
    // The cell keeps 2 points free on either side.
    return {static_cast<double>(logical.width) / PANGO_SCALE + 4,
            static_cast<double>(logical.height) / PANGO_SCALE};
}

void Label::size_to_fit() {
    base::Size size = fitting_size();
    frame.width = size.width;
    frame.height = size.height;
}

std::string TextView::string() const {
    std::string out;
    for (const auto& run : runs)
        if (!run.attachment) out += run.text;
    return out;
}

void TextView::set_string(std::string text) {
    TextRun run = runs.empty() ? TextRun{} : runs.front();
    run.text = std::move(text);
    run.attachment.reset();
    runs.assign(1, std::move(run));
    selection.reset();
}

bool TextView::paste() {
    if (!editable) return false;
    auto pasted = backend().pasteboard().string(PASTEBOARD_STRING);
    if (!pasted) return false;
    std::string text = string();
    std::size_t start = text.size(), length = 0;
    if (selection) {
        start = std::min(selection->first, text.size());
        length = std::min(selection->second, text.size() - start);
    }
    text.replace(start, length, *pasted);
    set_string(std::move(text));
    selection = std::make_pair(start + pasted->size(), std::size_t{0});
    // A field editor writes through to the field it edits.
    if (auto field = client_.lock()) field->text = string();
    return true;
}

} // namespace platform::appkit
