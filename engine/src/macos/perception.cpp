#include "engine/macos/perception.h"

#include "engine/macos/windows.h"

namespace engine::macos {

namespace {

// STAND-IN until icon detection exists: the pixels hold no icons.
class NoIcons final : public Perception {
  public:
    base::Result<icons::Found> read_icons(const windows::Window&, const base::Rect&,
                                          bool) override {
        return icons::Found{};
    }
    void load_templates(Desktop&, const windows::Window&) override {}
    std::optional<std::string> name(const std::vector<icons::Template>&,
                                    const icons::Icon&) override {
        return std::nullopt;
    }
};

NoIcons stand_in;

} // namespace

base::Result<std::vector<ocr::Line>> Perception::read_text(const windows::Window& window,
                                                           const base::Rect& area) {
    return ocr::read(window, area);
}

base::Result<std::vector<ocr::Line>> Perception::read_screen_text(const base::Rect& area) {
    return ocr::read(std::nullopt, area);
}

// STAND-IN default: an icon found earlier is no longer there.
base::Result<> Perception::verify_icon(const windows::Window&, const base::Rect&,
                                       const icons::Icon&) {
    return base::err("Pixel icon changed. Run screen again");
}

} // namespace engine::macos

template <> engine::macos::Perception& base::Installed<engine::macos::Perception>::fallback() {
    return engine::macos::stand_in;
}
