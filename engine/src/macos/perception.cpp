/*
 * Answers the engine's requests for icons and text by passing them to the icon reader and to text
 * recognition. Plain text reads sit in the base class, while icon reading, template loading and
 * naming are overrides, so another Perception can replace those and keep the rest. The single
 * object here is what base::Installed falls back on.
 */
#include "engine/macos/perception.h"

#include "engine/macos/desktop.h"
#include "engine/macos/icons.h"
#include "engine/macos/windows.h"

namespace engine::macos {

namespace {

// Icons and text come from the window's pixels; icons are named from the app's label templates.
class FromPixels final : public Perception {
  public:
    base::Result<icons::Found> read_icons(const windows::Window& window, const base::Rect& area,
                                          bool text) override {
        icons::TextReader reader;
        // An empty reader stands for icons alone; with text, the same read also fills the lines
        // that visual_rows lists.
        if (text) reader = ocr::recognize;
        return icons::read(window, area, std::move(reader));
    }
    void load_templates(Desktop& desktop, const windows::Window& window) override {
        // Without an icons directory nothing is loaded, and naming works with the templates
        // already held.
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

base::Result<std::vector<ocr::Line>> Perception::read_text(const windows::Window& window,
                                                           const base::Rect& area) {
    return ocr::read(window, area);
}

base::Result<std::vector<ocr::Line>> Perception::read_screen_text(const base::Rect& area) {
    return ocr::read(std::nullopt, area);
}

base::Result<> Perception::verify_icon(const windows::Window& window, const base::Rect& area,
                                       const icons::Icon& icon) {
    return icons::verify(window, area, icon);
}

} // namespace engine::macos

template <> engine::macos::Perception& base::Installed<engine::macos::Perception>::fallback() {
    return engine::macos::stand_in;
}
