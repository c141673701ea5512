// The system's drawing: the headless AppKit's windows, views and menus turned into pixels,
// text measured as it is drawn, the named symbols, the program's own artwork, and picture
// files read, and written and scaled for the whole program. The view tree and the artwork
// stay data in the platform; the backend draws them.
#pragma once

#include "base/geometry.h"
#include "base/result.h"
#include "platform/appkit/app_object.h"
#include "platform/appkit/color.h"
#include "platform/image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace appkit {
struct Alert;
struct Font;
class Menu;
class TextView;
class View;
class Window;
} // namespace appkit

// 8-bit pixels lent to the picture coders: rows top first, each `width` pixels of the
// layout's bytes, alpha straight (not premultiplied).
struct Pixels {
    // A pixel's bytes in memory order.
    enum class Layout : std::uint8_t { grey, grey_alpha, rgb, rgba, bgra };

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Layout layout = Layout::rgb;
    std::span<const std::uint8_t> bytes;

    // Bytes a pixel of the layout takes.
    static constexpr std::uint32_t bytes_per_pixel(Layout layout) {
        switch (layout) {
        case Layout::grey:
            return 1;
        case Layout::grey_alpha:
            return 2;
        case Layout::rgb:
            return 3;
        case Layout::rgba:
        case Layout::bgra:
            return 4;
        }
        return 0;
    }
    // Both sides at least 1 and exactly their bytes.
    bool whole() const {
        return width > 0 && height > 0 &&
               bytes.size() == std::uint64_t{width} * height * bytes_per_pixel(layout);
    }
};

// An outline filled or stroked in one colour, in pixels from the top-left.
struct Shape {
    enum class Verb : std::uint8_t { move, line, quad, cubic, close };
    struct Stroke {
        double width = 1;
        bool round_caps = false;
        bool round_joins = false;
    };

    std::vector<Verb> verbs;
    // One for a move or a line, two for a quad (control, end), three for a cubic; a shape
    // with others is left out.
    std::vector<base::Point> points;
    appkit::Color color;
    // None fills the outline, non-zero winding.
    std::optional<Stroke> stroke;
};

class Drawing {
  public:
    virtual ~Drawing() = default;

    // Whether drawing can be had, as far as it can be told at once, without loading what it
    // takes (which can take a while): the sentence that names what is missing or broken. A
    // drawing that loads nothing has it always.
    virtual base::Result<> available() { return {}; }

    // The window's background, content view and attached sheet at `scale` pixels per point;
    // transparent where nothing is drawn. The system's own controls (pop-up buttons, fields,
    // scrollers, sheets, menus) take the colours of `appearance`.
    virtual Image window(const appkit::Window& window, double scale,
                         appkit::AppearanceName appearance) = 0;
    // A view tree on its own, at its own origin and as wide and high as the view.
    virtual Image view(const appkit::View& view, double scale,
                       appkit::AppearanceName appearance) = 0;
    // An open menu as the menu bar shows it.
    virtual Image menu(const appkit::Menu& menu, double scale,
                       appkit::AppearanceName appearance) = 0;
    // Where window() draws the buttons of `alert` as the sheet of a window `width` points wide,
    // in the order they were added, in points from the top-left of the window's content.
    virtual std::vector<base::Rect> sheet_buttons(const appkit::Alert& alert, double width) = 0;

    // The size a text takes in the font, wrapped at `width` points (not at all when `width` is
    // 0 or less) and cut to `max_lines` lines with an ellipsis (never when 0).
    virtual base::Size text_size(std::string_view text, const appkit::Font& font, double width,
                                 int max_lines) = 0;
    // The height a text view's storage takes laid out `width` points wide.
    virtual double text_height(const appkit::TextView& view, double width) = 0;
    // The place between characters nearest to `point` in the text an editable or selectable
    // field or a text view shows (a field being edited: its editor's text), laid out as window()
    // draws it: a byte offset of the text; `point` is in points from the view's top-left, y
    // down. 0 for any other view.
    virtual std::size_t text_offset_at(const appkit::View& view, base::Point point) = 0;
    // The insertion point at byte `offset` of that text, as window() draws it, in points from
    // the view's top-left, y down; an empty rectangle for any other view.
    virtual base::Rect insertion_rect(const appkit::View& view, std::size_t offset) = 0;
    // The installed font family of that name, matched without regard to case and spelled as
    // the system spells it; none when the system has no such family.
    virtual std::optional<std::string> font_family(std::string_view name) = 0;
    // Whether the system has a symbol of that name (imageWithSystemSymbolName: gives one).
    virtual bool has_symbol(std::string_view name) = 0;
    // The shapes painted in order over width × height transparent pixels (both at least 1),
    // anti-aliased with source-over blending; strokes keep a miter limit of 4.
    virtual Image shapes(std::uint32_t width, std::uint32_t height,
                         std::span<const Shape> shapes) = 0;

    // PNG or JPEG bytes decoded, the format told by the content; none when the bytes are
    // neither, do not decode, or give an empty picture.
    virtual std::optional<Image> decode(std::span<const std::uint8_t> bytes) = 0;
    // The image as the bytes of a PNG file, RGB where every pixel is opaque and else RGBA;
    // none when it cannot be encoded.
    virtual std::optional<std::vector<std::uint8_t>> encode_png(const Image& image) = 0;
    // The pixels as a PNG file of their own layout with no ancillary chunks; none for BGRA,
    // pixels that are not whole or an encoder failure.
    virtual std::optional<std::vector<std::uint8_t>> encode_png(const Pixels& pixels) = 0;
    // Colour pixels as a baseline JPEG at `quality` (1 to 100) with no chroma subsampling and
    // the alpha left out; an error for grey pixels, pixels that are not whole, and with the
    // encoder's own message for its failures.
    virtual base::Result<std::vector<std::uint8_t>> encode_jpeg(const Pixels& pixels,
                                                                int quality) = 0;
    // The image drawn stretched over width × height pixels with medium-quality interpolation:
    // red, green, blue and one byte that carries nothing per pixel, rows of exactly width × 4
    // bytes, top row first. Both sides at least 1.
    virtual std::vector<std::uint8_t> rgbx(const Image& image, std::uint32_t width,
                                           std::uint32_t height) = 0;
    // Whole pixels stretched over width × height (both at least 1) as rgbx stretches an
    // image, in their own layout; empty for pixels that are not whole.
    virtual std::vector<std::uint8_t> stretch(const Pixels& pixels, std::uint32_t width,
                                              std::uint32_t height) = 0;
};

} // namespace platform
