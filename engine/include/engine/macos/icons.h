// Icons found in a window's pixels: the capture scaled to at most 1200 pixels, candidates from
// the edge heuristics and the neural detector, and at most 64 icons in reading order, each with
// the samples that identify it again.
#pragma once

#include "base/geometry.h"
#include "base/result.h"
#include "engine/cv/detect.h"
#include "engine/macos/icon.h"
#include "engine/macos/perception.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {
class Image;
}

namespace engine::detector {
class Detector;
}

namespace engine::macos::icons {

inline constexpr std::size_t MAX_ICONS = 64;

// The pixel size a capture of `rect` (points) is handled at: at most 1200 on the long side,
// one pixel per point below that.
struct Scaled {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
Scaled scaled_size(const base::Rect& rect);

// The image drawn at that size as blue, green, red and an ignored byte per pixel.
std::vector<std::uint8_t> working_buffer(const platform::Image& image, Scaled size);

// Bytes 0 to 2 of every pixel of the rectangle [left, top, right, bottom] clamped to the
// buffer; empty when nothing of it lies on the buffer.
Bitmap crop(std::span<const std::uint8_t> buffer, std::uint64_t width, std::uint64_t height,
            const std::array<std::int64_t, 4>& rect);

// The icons of a working buffer that shows `rect` (points), built from the candidates in
// reading order.
std::vector<Icon> build(const cv::Bgrx& buffer, std::vector<cv::Candidate> candidates,
                        const base::Rect& rect);

// Recognises the text of a captured image of `rect`, ending early once the token is stopped.
using TextReader = std::function<base::Result<std::vector<ocr::Line>>(
    const platform::Image&, const base::Rect&, std::stop_token)>;

// The detection step on a captured image of `rect`: icons, and the text lines when a reader is
// given (its failure ends the step). `stop` is the capture's: stopped once nobody waits.
base::Result<Found> detect(const platform::Image& image, const base::Rect& rect,
                           const TextReader& text, std::stop_token stop = {});

// Captures the window over `area` and runs the detection step on it.
base::Result<Found> read(const windows::Window& window, const base::Rect& area, TextReader text);

// Captures the window over `area` again and proves that the icon is still there, pixel for
// pixel (Icon::verify).
base::Result<> verify(const windows::Window& window, const base::Rect& area, const Icon& icon);

// Where the neural detector's model and runtime library are, when both are regular files; the
// first pair given stays.
void configure(std::filesystem::path model, std::filesystem::path runtime);

// The app bundle's Contents folder for a program at `executable`: its folder's parent. None
// when the path has no such folder.
std::optional<std::filesystem::path> bundle_contents(const std::filesystem::path& executable);
// The detector's files inside the Contents folder.
inline constexpr std::string_view DETECTOR_MODEL = "Resources/detector.onnx";
inline constexpr std::string_view DETECTOR_RUNTIME = "Frameworks/libonnxruntime.dylib";

// The detector, built on first use; none when not configured or when building failed (which is
// never tried again).
std::shared_ptr<const detector::Detector> neural_detector();

// What the status report tells of the detector.
struct Unbuilt {
    bool configured = false;
};
struct Failed {
    std::string error;
};
struct Built {
    std::string_view provider;
    double last_ms = 0;
};
using DetectorState = std::variant<Unbuilt, Failed, Built>;
DetectorState detector_state();

// Tests only: no paths and no detector, as a new process has.
void reset_for_tests();

} // namespace engine::macos::icons
