// Pango layouts of labels and text views, shared by measuring and drawing.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/font.h"
#include "platform/appkit/view.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <pango/pangocairo.h>
#include <string_view>
#include <vector>

namespace sim::detail::drawing {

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

// A word too long for its line breaks between two characters, with no hyphen drawn that the
// text does not hold, as on the Mac.
void no_hyphens(PangoAttrList* attrs);

// The font's Pango description; the system font is this build's system family.
PangoFontDescription* description(const platform::appkit::Font& font);

// A layout of one text in one font, wrapped at `width` points (none when width <= 0).
LayoutPtr text_layout(std::string_view text, const platform::appkit::Font& font, double width,
                      int max_lines);

// A text view's storage cut into blocks: runs of text laid out together, or one attachment (the
// index of its run).
struct Block {
    std::optional<LayoutPtr> text;
    std::optional<std::size_t> attachment;
    double height = 0;
};
// A text view's storage laid out, with the empty line after a final line feed that an insertion
// point there stands on.
struct Storage {
    std::vector<Block> blocks;
    // How much of the last block that empty line takes; 0 without a final line feed.
    double final_line = 0;
    // The height of the blocks without that empty line, as the storage is measured.
    double height() const;
};
// The storage of `view` laid out `width` points wide. The window's pages are made anew on every
// change, and measure, place, hit and draw mostly the same texts as the last time: the last
// layouts made on this thread are kept and serve them all.
std::shared_ptr<const Storage> laid_out(const platform::appkit::TextView& view, double width);
// Lets go of the kept layouts: each thread drops its own at its next layout. Any thread.
void let_go_of_layouts();
// How many times the kept layouts were let go of, for other keepers of layouts to drop theirs
// when it moves. Any thread.
std::uint64_t layouts_let_go();

// A text laid out as drawn, and where the layout's top-left lies in its view (points, y down).
struct ShownText {
    LayoutPtr layout;
    base::Point origin;
};

// x of a text of width `tw` aligned in a box of width `w` with `inset` on both sides. A text
// wider than the box starts at the inset whatever its alignment, and the box's edge cuts its
// end, as a cell that clips its text does.
double aligned_x(platform::appkit::Align alignment, double w, double tw, double inset);

// A label without a bezel: its text at the top, 2 points in from the side its alignment names.
ShownText label_text(const platform::appkit::Label& label);

// The text an editable or selectable label or a text view shows: a label without a bezel as
// label_text(); a bezeled field's one line (its editor's text while it is edited) at its text
// inset, moved left by the editor's line scroll, and centred from top to bottom; a text view's
// storage inside its container inset, with the empty line after a final line feed. None for any
// other view, and for a text view whose storage lays out in more than one block.
std::optional<ShownText> shown_text(const platform::appkit::View& view);

// A byte offset of the layout's text as Pango takes it, kept within the text.
int layout_index(PangoLayout* layout, std::size_t offset);

// The layout's logical width and height in points.
double text_width(PangoLayout* layout);
double text_height(PangoLayout* layout);

} // namespace sim::detail::drawing
