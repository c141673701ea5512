// The window's widget kit: a Layout carries a page's geometry, its parent view, the target of
// its controls and the palette of the current appearance, and makes one kind of widget per
// method. Pages are plain views at computed frames in flipped canvases (y grows downwards);
// colours are 0xRRGGBB numbers. Main thread only.
#pragma once

#include "app/macos/shell_ui/snapshot.h"
#include "platform/appkit/target.h"
#include "platform/appkit/view.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace app::macos::shell_ui {

// The root of every page and the document of every scroll page: a flipped view.
class Canvas : public platform::appkit::View {
  public:
    explicit Canvas(base::Rect frame) : View(frame) { flipped = true; }
};

// The 21 colours of a page, for the light or the dark appearance.
struct Palette {
    std::uint32_t blue_fill, blue_text, amber_fill, amber_text, red_fill, red_text, green_fill,
        green_text, purple_fill, purple_text, window_background, sidebar_background,
        card_background, control_background, border, text, secondary_text, muted_text,
        selected_background, segment_selected, accent;

    static const Palette& of(bool dark);
};

// Every window button's action.
inline constexpr std::string_view WINDOW_COMMAND = "windowCommand:";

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
    // alignment: 0 left, 1 centre, 2 right.
    std::shared_ptr<platform::appkit::Label> aligned_label(platform::appkit::View& parent,
                                                           std::string text, base::Rect frame,
                                                           bool bold, std::uint32_t colour,
                                                           int alignment, double size) const;
    std::shared_ptr<platform::appkit::Button> symbol_button(std::string_view symbol,
                                                            std::string accessible_name,
                                                            base::Rect frame,
                                                            std::int64_t tag) const;
};

namespace layout {

platform::appkit::Color colour(std::uint32_t rgb);

// Gives the view a layer with that fill, an optional 1-point border and corner radius.
void style(platform::appkit::View& view, std::uint32_t fill, std::optional<std::uint32_t> border,
           double radius);

// How the activity lists word an MCP tool; other names come back unchanged.
std::string operation(std::string_view tool);

} // namespace layout

} // namespace app::macos::shell_ui
