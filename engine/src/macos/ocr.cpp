// Text recognition: the system's recogniser on a captured image, its boxes turned into screen
// points and its lines put in reading order.
#include "engine/macos/ocr.h"

#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/capture.h"
#include "engine/macos/windows.h"
#include "platform/backend.h"
#include "platform/vision.h"

#include <algorithm>
#include <fmt/format.h>

namespace engine::macos::ocr {

namespace {

namespace vision = platform::vision;

// The languages to ask for: ours, in our order, as far as the recogniser supports them;
// empty leaves its default.
std::vector<std::string> languages(vision::TextRecognition& recognizer) {
    std::vector<std::string> kept;
    auto supported = recognizer.supported_languages();
    if (!supported) return kept;
    for (std::string_view wanted : LANGUAGES)
        if (std::find(supported->begin(), supported->end(), wanted) != supported->end())
            kept.emplace_back(wanted);
    return kept;
}

std::string failure_text(const vision::Failure& failure) {
    switch (failure.kind) {
    case vision::Failure::Kind::request_not_created:
        return "Cannot create an Apple Vision request";
    case vision::Failure::Kind::handler_not_created:
        return "Cannot create an Apple Vision image handler";
    case vision::Failure::Kind::failed:
    case vision::Failure::Kind::cancelled:
        break;
    }
    return fmt::format("Apple Vision OCR failed: {}",
                       failure.description.value_or("unknown error"));
}

} // namespace

base::Result<std::vector<Line>> read(const std::optional<windows::Window>& window,
                                     const base::Rect& area) {
    return capture::with_pixels<std::vector<Line>>(window, area, recognize);
}

base::Result<std::vector<Line>> recognize(const platform::Image& image, const base::Rect& rect,
                                          std::stop_token stop) {
    vision::TextRecognition& recognizer = platform::backend().text_recognition();
    if (!recognizer.available()) return base::err("Apple Vision text recognition is unavailable");
    if (!recognizer.image_handling_available())
        return base::err("Apple Vision image handling is unavailable");

    vision::Options options{languages(recognizer)};
    if (rect.width > 0) options.pixels_per_point = image.width() / rect.width;
    options.stop = std::move(stop);
    auto observations = recognizer.recognize(image, options);
    if (!observations) return base::err(failure_text(observations.error()));

    std::vector<Line> lines;
    const std::size_t count = std::min(observations->size(), MAX_OBSERVATIONS);
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const vision::Observation& o = (*observations)[i];
        if (!o.top_candidate) continue;
        std::string_view text = base::trim(*o.top_candidate);
        if (text.empty()) continue;
        // The box's origin is at the bottom-left; screen points grow downwards.
        const base::Rect& b = o.box;
        lines.push_back({std::string(text), rect.x + b.x * rect.width,
                         rect.y + (1 - b.y - b.height) * rect.height, b.width * rect.width,
                         b.height * rect.height});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        if (a.y != b.y) return a.y < b.y;
        return a.x < b.x;
    });
    return lines;
}

std::string Line::display() const {
    return fmt::format("  OCR {} {}", base::debug(text),
                       windows::format_bounds({x, y, width, height}));
}

} // namespace engine::macos::ocr
