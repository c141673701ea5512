#include "engine/macos/perception.h"

#include "base/text.h"
#include "engine/macos/desktop.h"
#include "engine/macos/timing.h"
#include "engine/macos/windows.h"

#include <fmt/format.h>

namespace engine::macos {

namespace {

// STAND-IN until capture, text recognition and icon detection exist: the pixels hold nothing.
class NoPixels final : public Perception {
  public:
    base::Result<icons::Found> read_icons(const windows::Window&, const base::Rect&,
                                          bool) override {
        return icons::Found{};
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

NoPixels stand_in;

} // namespace

// STAND-IN defaults: the screen holds no text, and an icon found earlier is no longer there.
base::Result<std::vector<ocr::Line>> Perception::read_screen_text(const base::Rect&) {
    return std::vector<ocr::Line>{};
}

base::Result<> Perception::verify_icon(const windows::Window&, const base::Rect&,
                                       const icons::Icon&) {
    return base::err("Pixel icon changed. Run screen again");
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
