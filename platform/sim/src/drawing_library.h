// The simulated Mac's pixels come from a library of its own (src/drawing/, with Cairo and
// Pango), opened the first time anything is drawn, measured or coded, so that a program
// that never draws does not load them. Without it nothing can be shown: the process ends with
// a sentence that names the library and why it did not load.
#pragma once

#include "compositor.h"
#include "platform/drawing.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sim::detail {

// What the library gives the program.
struct DrawingLibrary {
    platform::Drawing* drawing = nullptr;
    // The bytes per row of a picture `width` pixels wide that paint() draws into.
    std::uint32_t (*stride)(std::uint32_t width) = nullptr;
    // Paints what `render` of compositor.h paints over the width × height pixels at `pixels`:
    // only inside the rectangles of `clip` (pixels) when there are any, cleared there first,
    // else all of them, which need not be `blank` (all transparent) beforehand. Adds the text
    // painted to `runs` when given. The caller holds the compositor's lock.
    void (*paint)(std::uint8_t* pixels, std::uint32_t stride, const Picture& picture,
                  const base::Rect& area, std::uint32_t width, std::uint32_t height,
                  std::optional<platform::WindowNumber> only, std::vector<TextRun>* runs,
                  std::span<const base::Rect> clip, bool blank) = nullptr;
    // The width in points of one line of text as paint() lays it out in its plain font. The
    // caller holds the compositor's lock.
    double (*line_width)(std::string_view text) = nullptr;
    // Lets go of the text layouts kept to spare laying the same texts out again: each thread
    // that keeps some, and the painting, drops them at its next layout, as only it may use and
    // free them. Any thread.
    void (*let_go)() = nullptr;
};

inline constexpr const char* DRAWING_LIBRARY_ENTRY = "pavonix_drawing";

// Opened on the first call, once per process.
const DrawingLibrary& drawing_library();

// What opening the library would refuse without loading it (base::Library::check).
base::Result<> check_drawing_library();

// The drawing facility of the simulated Mac: every call goes to the library's.
class LoadedDrawing final : public platform::Drawing {
  public:
    base::Result<> available() override { return check_drawing_library(); }
    platform::Image window(const platform::appkit::Window& window, double scale,
                           platform::appkit::AppearanceName appearance) override {
        return get().window(window, scale, appearance);
    }
    platform::Image view(const platform::appkit::View& view, double scale,
                         platform::appkit::AppearanceName appearance) override {
        return get().view(view, scale, appearance);
    }
    platform::Image menu(const platform::appkit::Menu& menu, double scale,
                         platform::appkit::AppearanceName appearance) override {
        return get().menu(menu, scale, appearance);
    }
    std::vector<base::Rect> sheet_buttons(const platform::appkit::Alert& alert,
                                          double width) override {
        return get().sheet_buttons(alert, width);
    }
    base::Size text_size(std::string_view text, const platform::appkit::Font& font, double width,
                         int max_lines) override {
        return get().text_size(text, font, width, max_lines);
    }
    double text_height(const platform::appkit::TextView& view, double width) override {
        return get().text_height(view, width);
    }
    std::size_t text_offset_at(const platform::appkit::View& view, base::Point point) override {
        return get().text_offset_at(view, point);
    }
    base::Rect insertion_rect(const platform::appkit::View& view, std::size_t offset) override {
        return get().insertion_rect(view, offset);
    }
    std::optional<std::string> font_family(std::string_view name) override {
        return get().font_family(name);
    }
    bool has_symbol(std::string_view name) override { return get().has_symbol(name); }
    platform::Image shapes(std::uint32_t width, std::uint32_t height,
                           std::span<const platform::Shape> shapes) override {
        return get().shapes(width, height, shapes);
    }
    std::optional<platform::Image> decode(std::span<const std::uint8_t> bytes) override {
        return get().decode(bytes);
    }
    std::optional<std::vector<std::uint8_t>> encode_png(const platform::Image& image) override {
        return get().encode_png(image);
    }
    std::optional<std::vector<std::uint8_t>> encode_png(const platform::Pixels& pixels) override {
        return get().encode_png(pixels);
    }
    base::Result<std::vector<std::uint8_t>> encode_jpeg(const platform::Pixels& pixels,
                                                        int quality) override {
        return get().encode_jpeg(pixels, quality);
    }
    std::vector<std::uint8_t> rgbx(const platform::Image& image, std::uint32_t width,
                                   std::uint32_t height) override {
        return get().rgbx(image, width, height);
    }
    std::vector<std::uint8_t> stretch(const platform::Pixels& pixels, std::uint32_t width,
                                      std::uint32_t height) override {
        return get().stretch(pixels, width, height);
    }

  private:
    static platform::Drawing& get() { return *drawing_library().drawing; }
};

} // namespace sim::detail

// The library's one exported entry.
extern "C" const sim::detail::DrawingLibrary* pavonix_drawing();
