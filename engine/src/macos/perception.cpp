#include "engine/macos/perception.h"

#include "base/text.h"
#include "engine/macos/desktop.h"
#include "engine/macos/icons.h"
#include "engine/macos/timing.h"
#include "engine/macos/windows.h"

#include <fmt/format.h>

namespace engine::macos {

namespace {

// Icons come from the window's pixels and are named from the app's label templates. STAND-IN
// for text: recognition is not built yet, so the pixels hold no text.
class FromPixels final : public Perception {
  public:
    base::Result<icons::Found> read_icons(const windows::Window& window, const base::Rect& area,
                                          bool text) override {
        // STAND-IN for the text half: recognition of the same capture arrives with the text
        // recognition work (ocr::recognize); until then icon reads find no text.
        icons::TextReader reader;
        if (text)
            reader = [](const platform::Image&, const base::Rect&) {
                return base::Result<std::vector<ocr::Line>>{};
            };
        return icons::read(window, area, std::move(reader));
    }
    base::Result<std::vector<ocr::Line>> read_text(const windows::Window&,
                                                   const base::Rect&) override {
        return std::vector<ocr::Line>{};
    }
    void load_templates(Desktop& desktop, const windows::Window& window) override {
        if (desktop.icons_dir())
            icons::load_templates(desktop.label_templates(), *desktop.icons_dir(), window.owner);
    }
    std::optional<std::string> name(const std::vector<icons::Template>& templates,
                                    const icons::Icon& icon) override {
        return icons::Labels{templates}.name(icon);
    }
};

FromPixels stand_in;

} // namespace

// STAND-IN default: the screen holds no text.
base::Result<std::vector<ocr::Line>> Perception::read_screen_text(const base::Rect&) {
    return std::vector<ocr::Line>{};
}

base::Result<> Perception::verify_icon(const windows::Window& window, const base::Rect& area,
                                       const icons::Icon& icon) {
    return icons::verify(window, area, icon);
}

} // namespace engine::macos

template <> engine::macos::Perception& base::Installed<engine::macos::Perception>::fallback() {
    return engine::macos::stand_in;
}

namespace engine::macos::ocr {

base::Result<std::vector<Line>> read(const std::optional<windows::Window>& window,
                                     const base::Rect& area) {
    timing::Span span("capture");
    if (window) return perception().read_text(*window, area);
    return perception().read_screen_text(area);
}

std::string Line::display() const {
    return fmt::format("  OCR {} {}", base::debug(text),
                       windows::format_bounds({x, y, width, height}));
}

} // namespace engine::macos::ocr
