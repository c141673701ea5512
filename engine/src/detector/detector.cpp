/*
 * Runs an object detection model through ONNX Runtime and returns scored boxes in the coordinates
 * of the original picture. Loading checks the runtime library's location and permissions, opens
 * it, and sets up a session with the names of its first input and output. Each inference scales
 * and pads the picture into a float tensor, runs the session under a lock, decodes the candidate
 * boxes, removes overlapping ones and maps the rest back. The time of the latest inference is kept
 * in one value shared by all detectors, behind its own mutex.
 */
#include "engine/detector.h"

#include "base/clock.h"
#include "engine/cv/resize.h"
#include "onnx.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

namespace engine::detector {

namespace fs = std::filesystem;

LastInference LAST_INFERENCE_MS;

double last_inference_ms() {
    std::lock_guard lock(LAST_INFERENCE_MS.mutex);
    return LAST_INFERENCE_MS.ms;
}

namespace {

constexpr double MAX_SIDE = 960;
constexpr std::uint64_t STRIDE = 32;
// Padding grey, on the same 0 to 1 scale as the pixels in the tensor.
constexpr float PAD = 114.0f / 255.0f;
// Input name used only when the session reports no inputs.
constexpr std::string_view DEFAULT_INPUT = "images";
constexpr std::string_view BAD_SHAPE = "Unexpected output shape from the detector model";

// Next multiple of STRIDE, leaving exact multiples alone: 33 becomes 64, 64 stays 64.
std::uint64_t round_up(std::uint64_t v) {
    return (v + STRIDE - 1) / STRIDE * STRIDE;
}

// Neither owned by another user nor writable by group or others.
bool private_to_us(const fs::path& path) {
    struct stat st {};
    // A path that cannot be examined counts as not private. Root is accepted as owner besides the
    // current user.
    if (stat(path.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Both paths are resolved first, so symbolic links are compared by where they lead. The library
// must sit directly in the resource folder, not in a subfolder. The folder's permissions matter as
// much as the library's, because whoever can write to a folder can replace the files in it.
base::Result<> check_trusted(const fs::path& runtime, const fs::path& resource_folder) {
    std::error_code ec;
    const fs::path library = fs::canonical(runtime, ec);
    if (ec) return base::err(ec.message());
    const fs::path folder = fs::canonical(resource_folder, ec);
    if (ec || library.parent_path() != folder) return base::err(FOREIGN_RUNTIME_TEXT);
    if (!private_to_us(library) || !private_to_us(folder))
        return base::err("ONNX Runtime or its folder is writable by other users");
    return {};
}

// A name the runtime allocated, copied out and freed.
base::Result<std::string> take_name(const OrtApi& api, OrtAllocator* allocator, OrtStatus* status,
                                    char* name) {
    // The status has to be looked at first: after a failure there is no name to copy or free.
    if (status) return base::err(s(api, status));
    std::string out = name;
    // A failed free is only released, not reported, as the copy is already made.
    if (OrtStatus* st = api.AllocatorFree(allocator, name)) api.ReleaseStatus(st);
    return out;
}

// Frees a runtime object through the API's own release function. The deleters hold a reference to
// the API table, so the runtime has to outlive every such pointer.
template <class T> using Owned = std::unique_ptr<T, std::function<void(T*)>>;

} // namespace

// Works out the scaled size (nw, nh) and the padded tensor size (pw, ph). A 1920 by 1080 picture
// gets scale 0.5, becomes 960 by 540 and is padded to 960 by 544. Small pictures are never
// enlarged, and a very thin one keeps at least one pixel: 5000 by 1 would otherwise round to a
// height of 0.
InputSize input_size(std::uint64_t width, std::uint64_t height) {
    InputSize out;
    out.scale = std::min(MAX_SIDE / static_cast<double>(std::max(width, height)), 1.0);
    // Halves round to even, the default rounding mode.
    out.nw = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(std::nearbyint(static_cast<double>(width) * out.scale)), 1);
    out.nh = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(std::nearbyint(static_cast<double>(height) * out.scale)), 1);
    out.pw = round_up(out.nw);
    out.ph = round_up(out.nh);
    return out;
}

// Lays the picture out as three separate planes, red, green, blue, with values from 0 to 1. It
// sits in the top left corner and the padding fills the right and bottom, so boxes can later be
// mapped back by the scale alone.
std::vector<float> input_tensor(const cv::Bgrx& image, const InputSize& size) {
    // Declared outside the branch because the pixels view may point into it until the loop ends.
    std::vector<std::uint8_t> scaled;
    std::span<const std::uint8_t> pixels = image.data;
    if (size.scale < 1) {
        scaled = cv::resize(image.data, image.width, image.height, size.nw, size.nh);
        pixels = scaled;
    }
    const std::uint64_t plane = size.pw * size.ph;
    std::vector<float> out(plane * 3, PAD);
    for (std::uint64_t y = 0; y < size.nh; ++y)
        for (std::uint64_t x = 0; x < size.nw; ++x) {
            const std::uint8_t* p = &pixels[(y * size.nw + x) * 4];
            const std::uint64_t at = y * size.pw + x;
            out[at] = static_cast<float>(p[2]) / 255.0f;
            out[plane + at] = static_cast<float>(p[1]) / 255.0f;
            out[2 * plane + at] = static_cast<float>(p[0]) / 255.0f;
        }
    return out;
}

// Expects the shape {1, rows, n}, with value r of candidate i at data[r * n + i]; with n = 100,
// the first score of candidate 7 is at 407. Rows 0 to 3 hold centre x, centre y, width and height,
// and the rest hold scores. Only the highest score is kept, not which row it came from.
base::Result<std::vector<Detection>> decode(std::span<const std::int64_t> shape,
                                            std::span<const float> data, float threshold) {
    if (shape.size() != 3 || shape[0] != 1 || shape[1] < 5 || shape[2] < 1)
        return base::err(BAD_SHAPE);
    const auto rows = static_cast<std::uint64_t>(shape[1]);
    const auto n = static_cast<std::uint64_t>(shape[2]);
    // The shape and the element count come from separate calls, so they are compared before
    // indexing.
    if (data.size() < rows * n) return base::err(BAD_SHAPE);
    std::vector<Detection> out;
    for (std::uint64_t i = 0; i < n; ++i) {
        float score = data[4 * n + i];
        for (std::uint64_t r = 5; r < rows; ++r)
            score = std::max(score, data[r * n + i]);
        if (score < threshold) continue;
        const float w = data[2 * n + i], h = data[3 * n + i];
        // Centre to top left corner: a centre x of 50 with width 20 gives x = 40.
        out.push_back({data[i] - w * 0.5f, data[n + i] - h * 0.5f, w, h, score});
    }
    return out;
}

// Greedy suppression: boxes are visited from the highest score down, and one is dropped if it
// overlaps an already kept box by more than the threshold. The result holds indices into the
// input, best score first.
std::vector<std::size_t> nms(std::span<const Detection> boxes, float iou_threshold) {
    std::vector<std::size_t> order(boxes.size());
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps equal scores in input order, which makes the outcome repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return boxes[a].score > boxes[b].score; });
    std::vector<std::size_t> kept;
    for (std::size_t i : order) {
        const Detection& a = boxes[i];
        // Only kept boxes are compared against, so a dropped box cannot remove another one.
        const bool dropped = std::any_of(kept.begin(), kept.end(), [&](std::size_t k) {
            const Detection& b = boxes[k];
            const float iw = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
            const float ih = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
            const float inter = iw > 0 && ih > 0 ? iw * ih : 0.0f;
            const float uni = a.width * a.height + b.width * b.height - inter;
            // Overlap over union: two 10 by 10 boxes shifted by 5 share 50 of 150, giving 0.333.
            // Boxes without area give 0 instead of a division by zero.
            const float iou = uni > 0 ? inter / uni : 0.0f;
            return iou > iou_threshold;
        });
        if (!dropped) kept.push_back(i);
    }
    return kept;
}

base::Result<std::shared_ptr<Detector>>
Detector::load(const fs::path& model, const fs::path& runtime, const fs::path& resource_folder) {
    // This must come before the open, since loading a library can already run code from it.
    TRY(check_trusted(runtime, resource_folder));
    std::shared_ptr<onnx::Runtime> rt = TRY(onnx::Runtime::open(runtime));
    const OrtApi& api = *rt->api;

    OrtSessionOptions* raw_options = nullptr;
    if (OrtStatus* st = api.CreateSessionOptions(&raw_options)) return base::err(s(api, st));
    Owned<OrtSessionOptions> options(
        raw_options, [&api](OrtSessionOptions* o) { api.ReleaseSessionOptions(o); });
    const auto append_cpu = rt->functions.OrtSessionOptionsAppendExecutionProvider_CPU;
    OrtSessionOptions* o = options.get();
    // Each setting is a callable, so the loop below can stop at the first failure with one error
    // path. They must be applied before CreateSession, which reads the options. Work stays on one
    // thread per pool, and spinning is off so that idle threads do not burn processor time.
    const std::function<OrtStatus*()> settings[] = {
        [&] {
            return api.SetSessionGraphOptimizationLevel(o, static_cast<GraphOptimizationLevel>(3));
        },
        [&] { return api.SetIntraOpNumThreads(o, 1); },
        [&] { return api.SetInterOpNumThreads(o, 1); },
        [&] { return api.AddSessionConfigEntry(o, "session.intra_op.allow_spinning", "0"); },
        [&] { return api.AddSessionConfigEntry(o, "session.inter_op.allow_spinning", "0"); },
        [&] { return api.SetSessionLogSeverityLevel(o, 3); },
        [&] { return api.DisableMemPattern(o); },
        [&] { return append_cpu(o, 1); },
    };
    for (const auto& set : settings)
        if (OrtStatus* st = set()) return base::err(s(api, st));

    std::shared_ptr<Detector> detector(new Detector());
    // The detector holds on to the runtime because later inferences call through its API table.
    detector->runtime_ = rt;
    detector->session_ = std::make_unique<onnx::Session>();
    detector->session_->runtime = rt;
    if (OrtStatus* st =
            api.CreateSession(rt->env, model.c_str(), options.get(), &detector->session_->session))
        return base::err(s(api, st));
    OrtSession* session = detector->session_->session;

    OrtAllocator* allocator = nullptr;
    if (OrtStatus* st = api.GetAllocatorWithDefaultOptions(&allocator))
        return base::err(s(api, st));
    std::size_t inputs = 0, outputs = 0;
    if (OrtStatus* st = api.SessionGetInputCount(session, &inputs)) return base::err(s(api, st));
    if (OrtStatus* st = api.SessionGetOutputCount(session, &outputs)) return base::err(s(api, st));
    detector->input_ = std::string(DEFAULT_INPUT);
    if (inputs > 0) {
        char* name = nullptr;
        OrtStatus* st = api.SessionGetInputName(session, 0, allocator, &name);
        detector->input_ = TRY(take_name(api, allocator, st, name));
    }
    // With no outputs the name stays empty, and run then refuses with the bad shape error.
    if (outputs > 0) {
        char* name = nullptr;
        OrtStatus* st = api.SessionGetOutputName(session, 0, allocator, &name);
        detector->output_ = TRY(take_name(api, allocator, st, name));
    }
    return detector;
}

Detector::~Detector() = default;

// Times a run and stores the result even if the run failed. The figure includes any wait for the
// session lock, which is taken inside run. The timing mutex is locked only afterwards, so reading
// the last time does not wait for a running inference.
base::Result<std::vector<Hit>> Detector::infer(const cv::Bgrx& image) const {
    const base::Instant start = base::now();
    auto result = run(image);
    const base::Instant end = base::now();
    std::lock_guard lock(LAST_INFERENCE_MS.mutex);
    LAST_INFERENCE_MS.ms = end > start ? base::seconds(end - start) * 1000.0 : 0.0;
    return result;
}

base::Result<std::vector<Hit>> Detector::run(const cv::Bgrx& image) const {
    const OrtApi& api = *runtime_->api;
    const InputSize size = input_size(image.width, image.height);
    // Done before the session lock is taken, so concurrent calls can prepare their pictures side
    // by side.
    std::vector<float> tensor = input_tensor(image, size);
    if (output_.empty()) return base::err(BAD_SHAPE);

    OrtMemoryInfo* raw_memory = nullptr;
    if (OrtStatus* st = api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory))
        return base::err(s(api, st));
    Owned<OrtMemoryInfo> memory(raw_memory, [&api](OrtMemoryInfo* m) { api.ReleaseMemoryInfo(m); });
    const std::int64_t shape[4] = {1, 3, static_cast<std::int64_t>(size.ph),
                                   static_cast<std::int64_t>(size.pw)};
    OrtValue* raw_input = nullptr;
    // The runtime wraps this buffer without copying it, so the tensor must stay alive and unmoved
    // until Run has returned.
    if (OrtStatus* st = api.CreateTensorWithDataAsOrtValue(
            memory.get(), tensor.data(), tensor.size() * sizeof(float), shape, 4,
            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input))
        return base::err(s(api, st));
    auto release_value = [&api](OrtValue* v) { api.ReleaseValue(v); };
    Owned<OrtValue> input(raw_input, release_value);

    std::lock_guard lock(session_mutex_);
    const char* input_names[] = {input_.c_str()};
    const char* output_names[] = {output_.c_str()};
    const OrtValue* inputs[] = {input.get()};
    // Passing a null output makes the runtime allocate the value, whose size is not known
    // beforehand.
    OrtValue* raw_output = nullptr;
    if (OrtStatus* st = api.Run(session_->session, nullptr, input_names, inputs, 1, output_names, 1,
                                &raw_output))
        return base::err(s(api, st));
    Owned<OrtValue> output(raw_output, release_value);

    OrtTensorTypeAndShapeInfo* raw_info = nullptr;
    if (OrtStatus* st = api.GetTensorTypeAndShape(output.get(), &raw_info))
        return base::err(s(api, st));
    Owned<OrtTensorTypeAndShapeInfo> info(
        raw_info, [&api](OrtTensorTypeAndShapeInfo* i) { api.ReleaseTensorTypeAndShapeInfo(i); });
    ONNXTensorElementDataType type{};
    std::size_t rank = 0, count = 0;
    if (OrtStatus* st = api.GetTensorElementType(info.get(), &type)) return base::err(s(api, st));
    // The data comes back as an untyped pointer, so the element type has to be confirmed before it
    // is read as floats.
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        return base::err("The detector model's output is not 32-bit floats");
    if (OrtStatus* st = api.GetDimensionsCount(info.get(), &rank)) return base::err(s(api, st));
    std::vector<std::int64_t> dims(rank);
    if (OrtStatus* st = api.GetDimensions(info.get(), dims.data(), rank))
        return base::err(s(api, st));
    if (OrtStatus* st = api.GetTensorShapeElementCount(info.get(), &count))
        return base::err(s(api, st));
    void* data = nullptr;
    if (OrtStatus* st = api.GetTensorMutableData(output.get(), &data)) return base::err(s(api, st));

    // Decoding copies what it needs out of the output value, which owns the memory behind data and
    // lives until this function ends.
    const std::vector<Detection> found = TRY(decode(
        dims, std::span<const float>(static_cast<const float*>(data), count), SCORE_THRESHOLD));
    std::vector<Hit> out;
    for (std::size_t i : nms(found, IOU_THRESHOLD)) {
        const Detection& d = found[i];
        // Undoes the scaling; at scale 0.5 a box at x = 100 with width 50 spans 200 to 300 in the
        // picture.
        const double x = d.x / size.scale, y = d.y / size.scale;
        const double w = d.width / size.scale, h = d.height / size.scale;
        // Stored as left, top, right, bottom, each cut towards zero. The far edge is cut after
        // adding: x = 10.6 and w = 5.6 give 16, where cutting both first would give 15.
        out.push_back({{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y),
                        static_cast<std::int64_t>(x + w), static_cast<std::int64_t>(y + h)},
                       static_cast<double>(d.score)});
    }
    return out;
}

} // namespace engine::detector
