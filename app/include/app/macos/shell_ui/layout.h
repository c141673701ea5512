// The window's widget kit: a Layout carries a page's geometry, its parent view, the target of
// its controls and the palette of the current appearance, and makes one kind of widget per
// method. Pages are plain views at computed frames in flipped canvases (y grows downwards);
// colours are 0xRRGGBB numbers. Main thread only.
#pragma once

#include "app/activity.h"
#include "app/macos/shell_ui/snapshot.h"
#include "app/macos/shell_ui/tags.h"
#include "platform/appkit/controls.h"
#include "platform/appkit/target.h"
#include "platform/appkit/view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app::macos::shell_ui {

// The root of every page and the document of every scroll page: a flipped view.
class Canvas : public platform::appkit::View {
  public:
    explicit Canvas(base::Rect frame) : View(frame) { flipped = true; }
};

// The picture and title laid over an icon button; clicks fall through to the button.
class ButtonArtwork : public platform::appkit::View {
  public:
    explicit ButtonArtwork(base::Rect frame) : View(frame) {
        flipped = true;
        ignores_hits = true;
        accessibility_hidden = true;
    }
};

// The 21 colours of a page, for the light or the dark appearance.
struct Palette {
    std::uint32_t blue_fill, blue_text, amber_fill, amber_text, red_fill, red_text, green_fill,
        green_text, purple_fill, purple_text, window_background, sidebar_background,
        card_background, control_background, border, text, secondary_text, muted_text,
        selected_background, segment_selected, accent;

    static const Palette& of(bool dark);
};

// One item of a segmented choice.
struct SegmentItem {
    std::string title;
    double width = 0;
    std::int64_t tag = 0;
    bool selected = false;
};

using platform::appkit::Align;

struct UiState;

struct Layout : Palette {
    PageSnapshot snapshot;
    platform::appkit::Target* target = nullptr;
    std::shared_ptr<platform::appkit::View> view;
    double height = 0;
    double width = 0;
    double left = 0;

    void block(base::Rect frame, std::uint32_t fill, std::optional<std::uint32_t> border,
               double radius) const;
    std::shared_ptr<platform::appkit::Button>
    button(platform::appkit::Target* target, platform::appkit::View& parent, std::string title,
           base::Rect frame, std::int64_t tag, std::uint32_t fill, std::uint32_t text_colour) const;
    void icon_button(platform::appkit::Target* target, platform::appkit::View& parent,
                     std::string title, std::string_view symbol, base::Rect frame, std::int64_t tag,
                     std::uint32_t fill, std::uint32_t text_colour, bool tile) const;
    void status_ring(base::Rect frame, std::uint32_t fill, std::uint32_t symbol_colour,
                     std::uint32_t ring_colour, std::string_view symbol) const;
    std::shared_ptr<platform::appkit::Label> aligned_label(platform::appkit::View& parent,
                                                           std::string text, base::Rect frame,
                                                           bool bold, std::uint32_t colour,
                                                           Align alignment, double size) const;
    std::shared_ptr<platform::appkit::Label> paragraph(platform::appkit::View& parent,
                                                       std::string text, base::Rect frame,
                                                       std::uint32_t colour, double size) const;
    std::shared_ptr<platform::appkit::Button> symbol_button(std::string_view symbol,
                                                            std::string accessible_name,
                                                            base::Rect frame,
                                                            std::int64_t tag) const;
    std::shared_ptr<platform::appkit::PopUpButton> choice(std::int64_t tag, std::string_view action,
                                                          double y, double popup_width) const;
    // An on/off switch (`switch` is taken by the language).
    std::shared_ptr<platform::appkit::Button> switch_(std::string label, std::int64_t tag, bool on,
                                                      double x, double y) const;
    void segment(std::span<const SegmentItem> items, std::size_t count, double x, double y) const;
    void text_box(std::string text, base::Rect frame, bool monospace, bool alternate_fill) const;

    // The Settings page, drawn into `view` (a scroll document at least SETTINGS_HEIGHT high,
    // which it makes taller when a text of it takes more lines than its place had).
    void settings(UiState& ui) const;
    // The height of the Settings page's document, the last card's end and a margin below it.
    static constexpr double SETTINGS_HEIGHT = 1727;
};

namespace layout {

platform::appkit::Color colour(std::uint32_t rgb);

// Gives the view a layer with that fill, an optional 1-point border and corner radius.
void style(platform::appkit::View& view, std::uint32_t fill, std::optional<std::uint32_t> border,
           double radius);

// How the activity lists word an MCP tool (its row of the tool table); other names come back
// unchanged.
std::string operation(std::string_view tool);

// A new view tree for the whole window from the snapshot: the sidebar, the page header and
// the page's body. `entries` are the activity records to show, newest first.
std::shared_ptr<Canvas> build(platform::appkit::Target* target, UiState& state,
                              const PageSnapshot& snapshot, std::uint64_t calls,
                              std::uint64_t tokens,
                              const std::vector<app::activity::Entry>& entries);

// The width of the content column for a window (page) width.
inline double content_width(double page_width) {
    return page_width - 276;
}

// Lets a label's text take the lines it needs at the label's width: a text too long for one
// line wraps. Gives the height of its lines beyond the first, 0 for a text that fits on its line,
// which stays as it was; where the label's frame goes is the caller's.
double wrap_lines(platform::appkit::Label& label);

// Room for a view that grows by `height` (a text that took more lines than its place had): the
// views of `canvas` that start below its top move down by that much, and those that hold all of
// it grow with it. Whether the canvas grows is the caller's.
void make_room(platform::appkit::View& canvas, platform::appkit::View& grown, double height);

// Draws a scroll page: `draw` fills the document (a copy of `base` drawing into it), then the
// scroll view returns to the saved offset and becomes the state's scroll view.
void scroll_page(const Layout& base, UiState& state, base::Rect frame, double document_width,
                 double document_height, const std::function<void(const Layout&)>& draw);

} // namespace layout

} // namespace app::macos::shell_ui
