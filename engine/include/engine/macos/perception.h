// Screen perception as the screen map calls it: recognised text and icons found in a window's
// pixels, and the naming of icons from an app's label templates.
//
// Text is captured and recognised (engine/macos/ocr.h), icons are found in the same pixels
// (engine/macos/icons.h) and named from the app's label templates. Tests install fakes.
#pragma once

#include "base/geometry.h"
#include "base/installed.h"
#include "base/result.h"
#include "engine/macos/icon.h"
#include "engine/macos/icon_labels.h"
#include "engine/macos/ocr.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine::macos::windows {
struct Window;
}

namespace engine::macos {
struct Desktop;
}

namespace engine::macos::icons {

// What one icon read of a window found.
struct Found {
    // Reading order.
    std::vector<Icon> icons;
    // Empty unless text was asked for.
    std::vector<ocr::Line> lines;
};

} // namespace engine::macos::icons

namespace engine::macos {

class Perception {
  public:
    virtual ~Perception() = default;
    // The icons of the window's own pixels inside the area, and its text lines when `text`.
    virtual base::Result<icons::Found> read_icons(const windows::Window& window,
                                                  const base::Rect& area, bool text) = 0;
    // The text lines of the window's own pixels inside the area, in reading order.
    virtual base::Result<std::vector<ocr::Line>> read_text(const windows::Window& window,
                                                           const base::Rect& area);
    // The text lines of whatever the screen shows inside the area, in reading order.
    virtual base::Result<std::vector<ocr::Line>> read_screen_text(const base::Rect& area);
    // Captures the window's own pixels over the area again and proves that the icon is still
    // there, pixel for pixel: success or "Pixel icon changed. Run screen again".
    virtual base::Result<> verify_icon(const windows::Window& window, const base::Rect& area,
                                       const icons::Icon& icon);
    // Brings the desktop's label-template cache up to date for the window's app, from the
    // desktop's icons folder.
    virtual void load_templates(Desktop& desktop, const windows::Window& window) = 0;
    // The label of the first good match among the templates, if any.
    virtual std::optional<std::string> name(const std::vector<icons::Template>& templates,
                                            const icons::Icon& icon) = 0;
};

} // namespace engine::macos

// The stand-in until another perception is installed (base::Scoped<engine::macos::Perception>).
template <> engine::macos::Perception& base::Installed<engine::macos::Perception>::fallback();

namespace engine::macos {

inline Perception& perception() {
    return base::Installed<Perception>::get();
}

} // namespace engine::macos
