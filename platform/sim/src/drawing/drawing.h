// The simulated Mac's drawing: Cairo paints the view trees (views.cpp) and the program's
// artwork (shapes.cpp), Pango lays text out (text.cpp), the symbols are outlines of our own
// (symbols.cpp), and Cairo, libpng and libjpeg-turbo read and write picture files, which a
// resampler of our own draws at other sizes (pictures.cpp). It keeps no state but the last text
// heights measured on each thread, which spare laying the same text out again: every call
// stands alone.
#pragma once

#include "platform/drawing.h"

namespace sim::detail {

class SimDrawing final : public platform::Drawing {
  public:
    platform::Image window(const platform::appkit::Window& window, double scale,
                           platform::appkit::AppearanceName appearance) override;
    platform::Image view(const platform::appkit::View& view, double scale,
                         platform::appkit::AppearanceName appearance) override;
    platform::Image menu(const platform::appkit::Menu& menu, double scale,
                         platform::appkit::AppearanceName appearance) override;
    std::vector<base::Rect> sheet_buttons(const platform::appkit::Alert& alert,
                                          double width) override;
    base::Size text_size(std::string_view text, const platform::appkit::Font& font, double width,
                         int max_lines) override;
    double text_height(const platform::appkit::TextView& view, double width) override;
    std::size_t text_offset_at(const platform::appkit::View& view, base::Point point) override;
    base::Rect insertion_rect(const platform::appkit::View& view, std::size_t offset) override;
    std::optional<std::string> font_family(std::string_view name) override;
    bool has_symbol(std::string_view name) override;
    platform::Image shapes(std::uint32_t width, std::uint32_t height,
                           std::span<const platform::Shape> shapes) override;
    std::optional<platform::Image> decode(std::span<const std::uint8_t> bytes) override;
    std::optional<std::vector<std::uint8_t>> encode_png(const platform::Image& image) override;
    std::optional<std::vector<std::uint8_t>> encode_png(const platform::Pixels& pixels) override;
    base::Result<std::vector<std::uint8_t>> encode_jpeg(const platform::Pixels& pixels,
                                                        int quality) override;
    std::vector<std::uint8_t> rgbx(const platform::Image& image, std::uint32_t width,
                                   std::uint32_t height) override;
    std::vector<std::uint8_t> stretch(const platform::Pixels& pixels, std::uint32_t width,
                                      std::uint32_t height) override;
};

} // namespace sim::detail
