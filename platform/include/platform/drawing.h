// The system's drawing: the headless AppKit's windows, views and menus turned into pixels,
// text measured as it is drawn, the named symbols, and picture files read and written. The
// view tree stays data in the platform; the backend draws it.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/app_object.h"
#include "platform/image.h"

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

class Drawing {
  public:
    virtual ~Drawing() = default;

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
    // The installed font family of that name, matched without regard to case and spelled as
    // the system spells it; none when the system has no such family.
    virtual std::optional<std::string> font_family(std::string_view name) = 0;
    // Whether the system has a symbol of that name (imageWithSystemSymbolName: gives one).
    virtual bool has_symbol(std::string_view name) = 0;

    // PNG or JPEG bytes decoded, the format told by the content; none when the bytes are
    // neither, do not decode, or give an empty picture.
    virtual std::optional<Image> decode(std::span<const std::uint8_t> bytes) = 0;
    // The image as the bytes of a PNG file; none when it cannot be encoded.
    virtual std::optional<std::vector<std::uint8_t>> encode_png(const Image& image) = 0;
    // The image drawn stretched over width × height pixels with medium-quality interpolation:
    // red, green, blue and one byte that carries nothing per pixel, rows of exactly width × 4
    // bytes, top row first. Both sides at least 1.
    virtual std::vector<std::uint8_t> rgbx(const Image& image, std::uint32_t width,
                                           std::uint32_t height) = 0;
};

} // namespace platform
