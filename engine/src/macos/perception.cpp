#include "macos/perception.h"

#include "base/text.h"
#include "macos/windows.h"

#include <atomic>
#include <fmt/format.h>

namespace macos {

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
    void load_templates(Desktop&, const windows::Window&) override {}
    std::optional<std::string> name(const std::vector<icons::Template>&,
                                    const icons::Icon&) override {
        return std::nullopt;
    }
};

NoPixels stand_in;
std::atomic<Perception*> installed{nullptr};

} // namespace

Perception& perception() {
    Perception* p = installed.load(std::memory_order_acquire);
    return p ? *p : stand_in;
}

void set_perception(Perception* p) {
    installed.store(p, std::memory_order_release);
}

} // namespace macos

namespace macos::ocr {

std::string Line::display() const {
    return fmt::format("  OCR {} {}", base::debug(text),
                       windows::format_bounds({x, y, width, height}));
}

} // namespace macos::ocr
