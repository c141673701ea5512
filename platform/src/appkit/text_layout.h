// Pango layouts of labels and text views, shared by measuring and drawing.
#pragma once

#include "platform/appkit/view.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <vector>

namespace platform::appkit::detail {

// A layout owned with its font map's context; 1 unit is 1 point.
struct LayoutPtr {
    PangoLayout* layout = nullptr;
    explicit LayoutPtr(PangoLayout* l) : layout(l) {}
    LayoutPtr(LayoutPtr&& o) noexcept : layout(o.layout) { o.layout = nullptr; }
    LayoutPtr(const LayoutPtr&) = delete;
    ~LayoutPtr() {
        if (layout) g_object_unref(layout);
    }
};

PangoFontDescription* description(const Font& font);

// A layout of one text in one font, wrapped at `width` points (none when width <= 0).
LayoutPtr text_layout(const std::string& text, const Font& font, double width, int max_lines);

// A text view's storage cut into blocks: runs of text laid out together, or one attachment.
struct Block {
    std::optional<LayoutPtr> text;
    const TextRun* attachment = nullptr;
    double height = 0;
};
std::vector<Block> layout_blocks(const TextView& view, double width);

} // namespace platform::appkit::detail
