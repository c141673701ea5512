#include "engine/macos/icons.h"

#include "base/unicode.h"
#include "engine/detector.h"
#include "engine/macos/capture.h"
#include "platform/backend.h"
#include "platform/image.h"
#include "platform/system.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace engine::macos::icons {

namespace fs = std::filesystem;

namespace {

constexpr double MAX_SIDE = 1200;
constexpr std::string_view CHANGED = "Pixel icon changed. Run screen again";

// Set at most once per process: the model and runtime paths, then the detector built from
// them or the reason it could not be.
struct DetectorPaths {
    fs::path model;
    fs::path runtime;
};
struct {
    std::mutex mutex;
    std::optional<DetectorPaths> paths;
} DETECTOR_PATHS;
// `mutex` guards `built` only for a moment, so the status report never waits for a build;
// `building` lets one first caller build while the others wait for it.
struct {
    std::mutex building;
    std::mutex mutex;
    std::optional<base::Result<std::shared_ptr<const detector::Detector>>> built;
} DETECTOR;

std::optional<DetectorPaths> detector_paths() {
    std::lock_guard lock(DETECTOR_PATHS.mutex);
    return DETECTOR_PATHS.paths;
}

// The install's own folder for shared libraries: Frameworks in the bundle's Contents folder,
// the grandparent of the executable.
std::optional<fs::path> install_frameworks() {
    auto exe = platform::backend().system().executable_path();
    if (!exe) return std::nullopt;
    auto contents = bundle_contents(*exe);
    if (!contents) return std::nullopt;
    return *contents / "Frameworks";
}

base::Result<std::shared_ptr<const detector::Detector>> build_detector(const DetectorPaths& paths) {
    if (!base::valid_utf8(paths.model.native()))
        return base::err("Detector model path is not UTF-8");
    if (!base::valid_utf8(paths.runtime.native()))
        return base::err("ONNX Runtime path is not UTF-8");
    auto frameworks = install_frameworks();
    if (!frameworks) return base::err(detector::FOREIGN_RUNTIME_TEXT);
    return TRY(detector::Detector::load(paths.model, paths.runtime, *frameworks));
}

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(p, ec)) && !ec;
}

double rect_area(const base::Rect& r) {
    return r.width * r.height;
}

} // namespace

Scaled scaled_size(const base::Rect& rect) {
    const double s = std::min(MAX_SIDE / std::max(rect.width, rect.height), 1.0);
    // std::round takes halves away from zero.
    return {static_cast<std::uint64_t>(std::max(std::round(rect.width * s), 1.0)),
            static_cast<std::uint64_t>(std::max(std::round(rect.height * s), 1.0))};
}

std::vector<std::uint8_t> working_buffer(const platform::Image& image, Scaled size) {
    std::vector<std::uint8_t> buffer = capture::rgba(image, static_cast<std::uint32_t>(size.width),
                                                     static_cast<std::uint32_t>(size.height));
    for (std::size_t i = 0; i + 2 < buffer.size(); i += 4)
        std::swap(buffer[i], buffer[i + 2]);
    return buffer;
}

Bitmap crop(std::span<const std::uint8_t> buffer, std::uint64_t width, std::uint64_t height,
            const std::array<std::int64_t, 4>& rect) {
    const auto W = static_cast<std::int64_t>(width), H = static_cast<std::int64_t>(height);
    const std::int64_t left = std::clamp<std::int64_t>(rect[0], 0, W);
    const std::int64_t right = std::clamp<std::int64_t>(rect[2], 0, W);
    const std::int64_t top = std::clamp<std::int64_t>(rect[1], 0, H);
    const std::int64_t bottom = std::clamp<std::int64_t>(rect[3], 0, H);
    Bitmap out;
    if (right <= left || bottom <= top) return out;
    out.width = static_cast<std::uint64_t>(right - left);
    out.height = static_cast<std::uint64_t>(bottom - top);
    out.data.reserve(out.width * out.height * 3);
    for (std::int64_t y = top; y < bottom; ++y)
        for (std::int64_t x = left; x < right; ++x) {
            const std::uint8_t* p = &buffer[static_cast<std::size_t>((y * W + x) * 4)];
            out.data.insert(out.data.end(), p, p + 3);
        }
    return out;
}

std::vector<Icon> build(const cv::Bgrx& buffer, std::vector<cv::Candidate> candidates,
                        const base::Rect& rect) {
    const double W = static_cast<double>(buffer.width), H = static_cast<double>(buffer.height);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const cv::Candidate& a, const cv::Candidate& b) {
                         const auto& p = a.bounds;
                         const auto& q = b.bounds;
                         return std::tuple(p[1] / 8, p[0], p[1]) < std::tuple(q[1] / 8, q[0], q[1]);
                     });
    std::vector<Icon> icons;
    for (const cv::Candidate& c : candidates) {
        if (icons.size() >= MAX_ICONS) break;
        const auto [left, top, right, bottom] = c.bounds;
        const std::int64_t width = right - left, height = bottom - top;
        if (c.kind == "check") continue;
        if (c.kind == "box") {
            const double ratio = static_cast<double>(width) / static_cast<double>(height);
            if (height < 12 || height > 75 || ratio < 0.65 || ratio > 1.55) continue;
        }

        const std::int64_t half =
            std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(
                                       0.3 * static_cast<double>(std::min(width, height)))),
                                   6);
        const std::int64_t cx = (left + right) / 2, cy = (top + bottom) / 2;
        Icon icon;
        icon.patch_rect = {cx - half, cy - half, cx + half, cy + half};
        icon.patch = crop(buffer.data, buffer.width, buffer.height, icon.patch_rect);
        if (icon.patch.width < 10 || icon.patch.height < 10) continue;
        const auto& d = icon.patch.data;
        bool flat = true;
        for (std::size_t i = 3; i < d.size() && flat; i += 3)
            flat = d[i] == d[0] && d[i + 1] == d[1] && d[i + 2] == d[2];
        if (flat) continue;

        icon.rect = {rect.x + static_cast<double>(left) * rect.width / W,
                     rect.y + static_cast<double>(top) * rect.height / H,
                     static_cast<double>(width) * rect.width / W,
                     static_cast<double>(height) * rect.height / H};
        const double own = rect_area(icon.rect);
        const bool covered = std::any_of(icons.begin(), icons.end(), [&](const Icon& other) {
            auto inter = base::intersection(icon.rect, other.rect);
            return inter && rect_area(*inter) > 0.6 * own;
        });
        if (covered) continue;

        const std::int64_t g =
            std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(
                                       0.15 * static_cast<double>(std::max(width, height)))),
                                   2);
        icon.surround = crop(buffer.data, buffer.width, buffer.height,
                             {left - g, top - g, right + g, bottom + g});
        icons.push_back(std::move(icon));
    }
    return icons;
}

base::Result<> Icon::verify(const platform::Image& image, const base::Rect& rect) const {
    const Scaled size = scaled_size(rect);
    const std::vector<std::uint8_t> buffer = working_buffer(image, size);
    const Bitmap now = crop(buffer, size.width, size.height, patch_rect);
    if (now == patch) return {};
    return base::err(CHANGED);
}

std::optional<fs::path> bundle_contents(const fs::path& executable) {
    const fs::path contents = executable.parent_path().parent_path();
    if (contents.empty()) return std::nullopt;
    return contents;
}

void configure(fs::path model, fs::path runtime) {
    if (!regular_file(model) || !regular_file(runtime)) return;
    std::lock_guard lock(DETECTOR_PATHS.mutex);
    if (DETECTOR_PATHS.paths) return;
    DETECTOR_PATHS.paths = DetectorPaths{std::move(model), std::move(runtime)};
}

std::shared_ptr<const detector::Detector> neural_detector() {
    const auto paths = detector_paths();
    if (!paths) return nullptr;
    auto built_already = []() -> std::optional<std::shared_ptr<const detector::Detector>> {
        std::lock_guard lock(DETECTOR.mutex);
        if (!DETECTOR.built) return std::nullopt;
        return DETECTOR.built->value_or(nullptr);
    };
    if (auto done = built_already()) return *done;
    std::lock_guard build(DETECTOR.building);
    // Another first caller may have built it meanwhile.
    if (auto done = built_already()) return *done;
    auto built = build_detector(*paths);
    std::lock_guard lock(DETECTOR.mutex);
    DETECTOR.built = std::move(built);
    return DETECTOR.built->value_or(nullptr);
}

DetectorState detector_state() {
    const bool configured = detector_paths().has_value();
    std::lock_guard lock(DETECTOR.mutex);
    if (!DETECTOR.built) return Unbuilt{configured};
    if (!*DETECTOR.built) return Failed{DETECTOR.built->error()};
    return Built{(*DETECTOR.built).value()->provider(), detector::last_inference_ms()};
}

void reset_for_tests() {
    {
        std::lock_guard lock(DETECTOR_PATHS.mutex);
        DETECTOR_PATHS.paths.reset();
    }
    {
        std::lock_guard lock(DETECTOR.mutex);
        DETECTOR.built.reset();
    }
    std::lock_guard last(detector::LAST_INFERENCE_MS.mutex);
    detector::LAST_INFERENCE_MS.ms = 0.0;
}

} // namespace engine::macos::icons
