// The detection step as the screen map runs it on a window capture.
#include "engine/detector.h"
#include "engine/macos/capture.h"
#include "engine/macos/icons.h"
#include "engine/macos/windows.h"
#include "platform/image.h"

#include <algorithm>

namespace engine::macos::icons {

namespace {

// Neural detections that count: the best 64, at least 12 pixels each way once clamped.
constexpr std::size_t MAX_DETECTIONS = 64;
constexpr std::int64_t MIN_DETECTION_SIDE = 12;

} // namespace

base::Result<Found> detect(const platform::Image& image, const base::Rect& rect,
                           const TextReader& text, std::stop_token stop) {
    const Scaled size = scaled_size(rect);
    const std::vector<std::uint8_t> buffer = working_buffer(image, size);
    const cv::Bgrx pixels{buffer, size.width, size.height};

    Found found;
    if (text) found.lines = TRY(text(image, rect, std::move(stop)));

    std::vector<cv::Candidate> candidates;
    if (size.width > 7 && size.height > 7)
        candidates = cv::detect(pixels).value_or(std::vector<cv::Candidate>{});

    if (auto neural = neural_detector())
        if (auto hits = neural->infer(pixels)) {
            std::stable_sort(hits->begin(), hits->end(),
                             [](const auto& a, const auto& b) { return a.score > b.score; });
            if (hits->size() > MAX_DETECTIONS) hits->resize(MAX_DETECTIONS);
            const auto W = static_cast<std::int64_t>(size.width);
            const auto H = static_cast<std::int64_t>(size.height);
            for (const detector::Hit& hit : *hits) {
                const cv::Box box{std::max<std::int64_t>(hit.box[0], 0),
                                  std::max<std::int64_t>(hit.box[1], 0), std::min(hit.box[2], W),
                                  std::min(hit.box[3], H)};
                if (box[2] - box[0] >= MIN_DETECTION_SIDE && box[3] - box[1] >= MIN_DETECTION_SIDE)
                    candidates.push_back({box, "icon"});
            }
        }

    found.icons = build(pixels, std::move(candidates), rect);
    return found;
}

base::Result<Found> read(const windows::Window& window, const base::Rect& area, TextReader text) {
    return capture::with_pixels<Found>(window, area,
                                       [text = std::move(text)](const platform::Image& image,
                                                                const base::Rect& rect,
                                                                std::stop_token stop) {
                                           return detect(image, rect, text, std::move(stop));
                                       });
}

base::Result<> verify(const windows::Window& window, const base::Rect& area, const Icon& icon) {
    // The icon is copied: a capture that outlives its deadline still runs the check.
    return capture::with_pixels_erased(
        window, area,
        [icon](const platform::Image& image, const base::Rect& rect, std::stop_token) {
            return icon.verify(image, rect);
        });
}

} // namespace engine::macos::icons
