/*
 * Answers the tools that look at the screen without acting on it, and the status report. A route
 * leads to a Pavonix method, which hands its arguments to run_tool inside a closure; the closure
 * calls a body function that checks the arguments, settles them against the shared flags for text
 * recognition and pixels-only mode, and then asks the desktop. Status is built directly, outside
 * run_tool, from health data, activity counters and scan statistics. Element and icon IDs
 * published by a screen call are what the text and screenshot tools accept as targets.
 */
#include "app/macos/tools/observe.h"

#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/parse.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/core/router.h"
#include "app/macos/core/status.h"
#include "app/tool_result.h"
#include "base/base64.h"
#include "engine/macos/desktop.h"
#include "engine/macos/icons.h"
#include "engine/macos/target.h"
#include "engine/macos/windows.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <type_traits>
#include <variant>

namespace app::macos {
namespace {

// What clients show the model about each tool.
constexpr std::string_view WINDOWS =
    "List visible macOS application windows in front-to-back order. Use the w<number> ID to "
    "address a window.";
constexpr std::string_view SCREEN =
    "Read a macOS Accessibility map with IDs, screen coordinates and a [seq N] header. Pass "
    "since=N with the same view for additions (+), removals (-) and changes (~). Vision OCR "
    "reads pixels when Accessibility has no matching text, or with ocr=true. Use icons=true to "
    "detect pixel icons suitable for label_icons.";
constexpr std::string_view READ_TEXT =
    "Read text from an element ID, window, or screen region. Falls back to Apple Vision OCR "
    "when Accessibility has no text. Use ocr=true to read pixels directly.";
constexpr std::string_view SCREENSHOT =
    "Capture visible screen pixels as JPEG. Pass window, target or l,t,r,b region in screen "
    "points to crop. With annotate=true draw published IDs from screen on controls and icons.";
constexpr std::string_view STATUS =
    "Read macOS Pavonix state as JSON, including permissions, on-demand capture, last map "
    "timing, OCR and activity. threads=true also samples CPU by thread over about one second. "
    "Available while paused.";

constexpr std::string_view SCOPE_TEXT = "scope must be active or all";
constexpr std::string_view FILTER_TEXT = "filter must be all or interactive";

// Screenshot size and quality when the agent names none.
constexpr std::uint32_t DEFAULT_MAX_SIDE = 1280;
constexpr std::uint8_t DEFAULT_QUALITY = 70;

// Map rows when the agent asks for no limit, and the most it may ask for.
constexpr std::uint64_t DEFAULT_LIMIT = 250;
constexpr std::uint64_t MAX_LIMIT = 500;

using engine::macos::Desktop;

// A region argument as a rectangle: none for none, else the reader's and the checker's
// sentences.
base::Result<std::optional<base::Rect>> region_of(const std::optional<std::string>& text) {
    // No text gives no rectangle and no error, which callers treat as an area not named. Malformed
    // text and numbers the engine refuses both end here with an error, before anything is read
    // from the screen.
    auto numbers = TRY(parse_region(text));
    if (!numbers) return std::nullopt;
    return TRY(engine::macos::region(numbers->left, numbers->top, numbers->right, numbers->bottom));
}

// The text-recognition setting, for calls that do not say: on, off, or left to the engine.
std::optional<bool> ocr_setting() {
    // Relaxed order is enough because the value stands alone: no other data is read on the
    // strength of it. Any value besides 1 and 2 leaves the choice to the engine.
    switch (OCR_MODE.load(std::memory_order_relaxed)) {
    case 1:
        return true;
    case 2:
        return false;
    default:
        return std::nullopt;
    }
}

// Counts how many ways of naming an area were used. A target with a region gives 2, which the
// callers refuse; 0 and 1 both pass. The first operand is converted so that the sum has the return
// type.
std::size_t given(const std::optional<std::string>& a, const std::optional<std::string>& b,
                  const std::optional<std::string>& c) {
    return std::size_t(a.has_value()) + b.has_value() + c.has_value();
}

BodyResult screen_body(const ScreenArgs& args, Desktop& desktop, const Permit& permit) {
    engine::macos::ScanOptions options;
    // Leaving out scope and writing "active" mean the same, as do leaving out filter and writing
    // "all" below. Any other unknown word is refused rather than ignored, so a misspelling cannot
    // quietly give a different map.
    if (args.scope && *args.scope != "active") {
        if (*args.scope != "all") return base::err(SCOPE_TEXT);
        options.all = true;
    }
    if (args.filter && *args.filter != "all") {
        if (*args.filter != "interactive") return base::err(FILTER_TEXT);
        options.interactive = true;
    }
    options.region = TRY(region_of(args.region));
    options.window = args.window;
    options.query = args.query;
    // An out-of-range limit is corrected without an error: 0 becomes 1, 900 becomes 500, and no
    // limit at all becomes 250.
    std::uint64_t limit = args.limit.value_or(DEFAULT_LIMIT);
    options.limit = std::clamp<std::uint64_t>(limit, 1, MAX_LIMIT);
    // An explicit false counts as an answer here, since the test is whether the argument was
    // given, not what it says. Only a missing argument falls back to the shared setting.
    options.ocr = args.ocr ? args.ocr : ocr_setting();
    options.pixels_only = pixels_only();
    // Passed on as an optional, so the scan can tell an unanswered question from a refusal and
    // apply its own default.
    options.icons = args.icons;
    return one_text(TRY(desktop.screen_since(permit, options, args.since)));
}

BodyResult read_text_body(const TargetArgs& args, Desktop& desktop) {
    if (given(args.target, args.window, args.region) > 1) return base::err(ONE_AREA_TEXT);
    auto region = TRY(region_of(args.region));
    // Read once into a local so that the refusal below and the choice of mode agree even if the
    // flag changes during the call.
    const bool pixels = pixels_only();
    if (args.target && pixels) return base::err(PIXELS_ONLY_TEXT);

    // Pixels-only mode comes first and overrides the agent: ocr=false still reads pixels then.
    // Otherwise the argument wins, and the shared setting decides only when there is none.
    std::optional<bool> choice = pixels     ? std::optional<bool>(true)
                                 : args.ocr ? args.ocr
                                            : ocr_setting();
    // An empty choice must become automatic, not off: automatic lets the engine turn to
    // recognition when Accessibility has no text, while off rules that out.
    auto mode = !choice   ? engine::macos::OcrMode::automatic
                : *choice ? engine::macos::OcrMode::on
                          : engine::macos::OcrMode::off;
    // Starts as an empty area and is replaced by exactly one form. An ID is looked up by itself; a
    // window or region, or neither, goes in as an area, and the count above has made sure that
    // they do not come together.
    engine::macos::ReadTarget target{engine::macos::ReadTarget::Area{}};
    if (args.target)
        target.value = engine::macos::ReadTarget::Id{*args.target};
    else
        target.value = engine::macos::ReadTarget::Area{
            args.window ? std::optional<std::string_view>(*args.window) : std::nullopt, region};
    return one_text(TRY(desktop.read_text(target, mode, args.full)));
}

BodyResult screenshot_body(const ScreenshotArgs& args, Desktop& desktop) {
    // Unlike read_text, this tool still accepts a target in pixels-only mode when it parses as a
    // pixel icon ID such as 13.v4. This test comes before the count, so another kind of target
    // given along with a window gets the pixels-only message.
    if (args.target && pixels_only() && !engine::macos::icon_id(*args.target))
        return base::err(PIXELS_ONLY_TEXT);
    if (given(args.target, args.window, args.region) > 1) return base::err(ONE_AREA_TEXT);
    auto region = TRY(region_of(args.region));
    // The views point into args, which the tool's closure keeps alive for the whole call.
    auto target = engine::macos::ShotTarget::of(
        args.target ? std::optional<std::string_view>(*args.target) : std::nullopt,
        args.window ? std::optional<std::string_view>(*args.window) : std::nullopt, region);
    auto shot = TRY(
        desktop.screenshot_with_annotations(target, args.max_side.value_or(DEFAULT_MAX_SIDE),
                                            args.quality.value_or(DEFAULT_QUALITY), args.annotate));
    // The text carries both the pixel size and the screen bounds because the picture may be
    // scaled. If 1280 pixels show an area 1600 points wide, pixel 640 lies 800 points from its
    // left edge.
    return Blocks{
        mcp::ImageContent{base::base64_encode(shot.jpeg), "image/jpeg"},
        mcp::TextContent{fmt::format("{}×{} JPEG, screen points {}", shot.width, shot.height,
                                     engine::macos::windows::format_bounds(shot.bounds))},
    };
}

// Rows keep the order in which the engine lists the windows. With no windows the answer is an
// empty text, not an error.
BodyResult windows_body() {
    auto list = TRY(engine::macos::windows::windows());
    std::string text;
    for (const auto& window : list) {
        if (!text.empty()) text += '\n';
        text += window.label();
    }
    return one_text(std::move(text));
}

// A number for the report: null when it is not finite.
Json finite_or_null(double value) {
    // JSON has no way to write NaN or infinity, so such a measurement is made an explicit null.
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// The icon detector as the report shows it: maps find icons by the heuristics until the neural
// detector has loaded.
Json detector_report() {
    namespace icons = engine::macos::icons;
    // The last branch takes every state that is neither unbuilt nor failed. A new alternative in
    // the variant must therefore have provider and last_ms, or get a branch of its own, for this
    // to compile.
    return std::visit(
        [](const auto& state) -> Json {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, icons::Unbuilt>)
                return Json{{"provider", "heuristic"}, {"onnx_configured", state.configured}};
            else if constexpr (std::is_same_v<State, icons::Failed>)
                return Json{{"provider", "heuristic"}, {"reason", "ONNX unavailable"}};
            else
                return Json{{"provider", state.provider},
                            {"last_ms", finite_or_null(state.last_ms)}};
        },
        icons::detector_state());
}

// Per-thread CPU over about one second: rows of [label, percent], busiest first, or the
// sampling error. The measured length goes to `sample_ms`.
base::Result<Json> thread_cpu(double& sample_ms) {
    // CPU times are running totals, so a rate needs two samples and the difference between them.
    // If either sample fails, its error is returned and no rows are made.
    auto first = TRY(status::thread_times());
    base::Instant start = base::now();
    base::sleep(std::chrono::seconds(1));
    // The real length is measured because a sleep can overrun. Dividing by a nominal second would
    // overstate the load whenever it did.
    base::Duration length = base::now() - start;
    auto second = TRY(status::thread_times());
    sample_ms = base::millis(length);
    double seconds = base::seconds(length);

    struct Row {
        std::string label;
        double percent;
    };
    std::vector<Row> rows;
    std::size_t position = 0;
    // The map is ordered by thread id, which numbers the threads.
    for (const auto& [id, now] : second) {
        // Counted before the skip below, so the number is the thread's place in the second sample
        // and not its place among the rows. If the second of three threads is skipped, the others
        // keep numbers 1 and 3.
        ++position;
        auto before = first.find(id);
        // A thread needs a matching earlier reading. One that started during the sample has none,
        // and a changed name or a total that went down suggests that the ID now belongs to another
        // thread. The last test also keeps the subtraction below from going under zero.
        if (before == first.end() || before->second.name != now.name ||
            before->second.cpu_ns > now.cpu_ns)
            continue;
        std::string label = now.name.empty() ? fmt::format("native-{}", position)
                                             : fmt::format("{} ({})", now.name, position);
        // Nanoseconds become CPU seconds per elapsed second, then a percentage of one core with
        // one decimal. For example, 123,450,000 ns over exactly one second is 0.12345, which is
        // scaled to 123.45, rounded to 123 and reported as 12.3.
        double ratio = double(now.cpu_ns - before->second.cpu_ns) / 1e9 / seconds;
        rows.push_back({std::move(label), std::round(ratio * 1000.0) / 10.0});
    }
    std::ranges::stable_sort(rows, [](const Row& a, const Row& b) {
        // Putting b first makes the order descending. strong_order ranks NaN too, where a plain
        // less-than would break the ordering the sort relies on. Equal loads are ordered by label
        // as text, so native-10 comes before native-2.
        if (auto order = std::strong_order(b.percent, a.percent); order != 0) return order < 0;
        return a.label < b.label;
    });
    Json out = Json::array();
    for (Row& row : rows)
        out.push_back(Json::array({std::move(row.label), finite_or_null(row.percent)}));
    return out;
}

Json status_report(bool threads) {
    bool allow_takeover = takeover_allowed();
    // Empty means that no sample was asked for, and the thread members are then left out. A failed
    // sample is different: it gives a null threads_cpu_pct and a threads_error, while the rest of
    // the report still goes out.
    std::optional<base::Result<Json>> cpu;
    double sample_ms = 0;
    // Sampled before the counters and scan figures are collected, so those are not a second old
    // when the report is sent.
    if (threads) cpu = thread_cpu(sample_ms);

    // The most members the report adds to the health report's: ten, and two for the threads.
    constexpr std::size_t added = 12;
    // Raise added together with any new member set below. Success and failure of the thread sample
    // each add two members, so twelve covers both.
    Json report = status::health(added);
    std::uint64_t calls = 0;
    std::size_t active = 0;
    {
        // One lock covers both readings so that they describe the same moment. The block ends
        // before the JSON is filled in, which keeps other calls from waiting on that work.
        std::lock_guard lock(activity::ACTIVITY_STATE.mutex);
        calls = activity::ACTIVITY_STATE.state.calls;
        active = activity::ACTIVITY_STATE.state.running.size();
    }
    engine::macos::ScanStats scans = engine::macos::scan_stats();

    report["allow_takeover"] = allow_takeover;
    report["calls"] = calls;
    report["active_calls"] = active;
    report["capture_mode"] = "on_demand";
    report["fps"] = nullptr;
    report["detector"] = detector_report();
    report["scans"] = scans.scans;
    // Null stands for no recorded scan time, which keeps it apart from a scan that took 0 ms.
    report["scan_ms"] = scans.last ? finite_or_null(base::millis(*scans.last)) : Json(nullptr);
    report["ocr"] = "vision";
    report["ocr_preferred_languages"] = Json::array({"ru-RU", "en-US"});
    if (cpu) {
        if (*cpu) {
            report["threads_sample_ms"] = finite_or_null(sample_ms);
            report["threads_cpu_pct"] = std::move(**cpu);
        } else {
            report["threads_cpu_pct"] = nullptr;
            report["threads_error"] = cpu->error();
        }
    }
    return report;
}

} // namespace

using namespace record;

// The record is built on the first call and shared from then on; C++ makes that first
// initialization thread-safe. The opt_ fields stay empty when omitted, and screen_body relies on
// that to tell a missing ocr or icons from an explicit false.
const Record<ScreenArgs>& ScreenArgs::record() {
    using A = ScreenArgs;
    static const Record<A> rec{
        "ScreenArgs",
        "macos::ScreenArgs",
        false,
        {
            opt_int("since", &A::since, U64,
                    "Sequence number returned by a previous screen call with the same view."),
            opt_text("window", &A::window, "Window ID or a unique title or app substring."),
            opt_text("scope", &A::scope,
                     "Scan the foreground window (active) or all visible windows (all)."),
            opt_text("filter", &A::filter,
                     "Include all named elements or only interactive elements."),
            opt_text("query", &A::query),
            opt_text("region", &A::region, "l,t,r,b in global macOS screen points."),
            opt_int("limit", &A::limit, USIZE),
            opt_flag("ocr", &A::ocr,
                     "Use Vision even when text is available through Accessibility. false "
                     "disables OCR."),
            opt_flag("icons", &A::icons,
                     "Include detected pixel icons with IDs usable by label_icons. Defaults on "
                     "in screenshots-only mode."),
        }};
    return rec;
}

// Target, window and region are each optional here; that at most one may be given is a rule across
// fields, and read_text_body enforces it. ocr has three states, while full is a plain flag that is
// false when omitted.
const Record<TargetArgs>& TargetArgs::record() {
    using A = TargetArgs;
    static const Record<A> rec{
        "TargetArgs",
        "macos::TargetArgs",
        false,
        {
            opt_text("target", &A::target),
            opt_text("window", &A::window),
            opt_text("region", &A::region),
            opt_flag("ocr", &A::ocr,
                     "true reads visible pixels with Vision. false reads only Accessibility "
                     "text."),
            flag("full", &A::full, false),
        }};
    return rec;
}

// An omitted max_side or quality stays empty in the arguments. The defaults, 1280 and 70, are
// filled in by screenshot_body, so changing them does not touch this record.
const Record<ScreenshotArgs>& ScreenshotArgs::record() {
    using A = ScreenshotArgs;
    static const Record<A> rec{"ScreenshotArgs",
                               "macos::ScreenshotArgs",
                               false,
                               {
                                   opt_text("target", &A::target),
                                   opt_text("window", &A::window),
                                   opt_text("region", &A::region),
                                   opt_int("max_side", &A::max_side, U32),
                                   opt_int("quality", &A::quality, U8),
                                   flag("annotate", &A::annotate, false),
                               }};
    return rec;
}

// The false default also decides how the call is run: add_routes lets a status call without the
// thread sample be answered where it arrives.
const Record<StatusArgs>& StatusArgs::record() {
    using A = StatusArgs;
    static const Record<A> rec{
        "StatusArgs",
        "macos::StatusArgs",
        false,
        {flag("threads", &A::threads, false, "Sample Pavonix's per-thread CPU for one second.")}};
    return rec;
}

// This tool takes no arguments, so tool_entry gets no argument type. The same name is passed to
// gate_of in windows(); rename both together, as for the other gated tools below.
mcp::Tool Pavonix::windows_tool_attr() {
    return tool_entry("windows", WINDOWS);
}
mcp::Tool Pavonix::screen_tool_attr() {
    return tool_entry<ScreenArgs>("screen", SCREEN);
}
mcp::Tool Pavonix::read_text_tool_attr() {
    return tool_entry<TargetArgs>("read_text", READ_TEXT);
}
mcp::Tool Pavonix::screenshot_tool_attr() {
    return tool_entry<ScreenshotArgs>("screenshot", SCREENSHOT);
}
mcp::Tool Pavonix::status_tool_attr() {
    return tool_entry<StatusArgs>("status", STATUS);
}

mcp::CallOutcome Pavonix::windows() {
    // The list does not need the desktop, but takes turns with the session's other calls.
    return run_tool(gate_of("windows"),
                    DesktopBody([](Desktop&, const Permit&) { return windows_body(); }));
}
// The arguments are moved into the closure, so they last as long as the body that refers to them.
// The permit is handed on because screen_since takes it.
mcp::CallOutcome Pavonix::screen(ScreenArgs args) {
    return run_tool(gate_of("screen"),
                    DesktopBody([args = std::move(args)](Desktop& desktop, const Permit& permit) {
                        return screen_body(args, desktop, permit);
                    }));
}
mcp::CallOutcome Pavonix::read_text(TargetArgs args) {
    return run_tool(gate_of("read_text"),
                    DesktopBody([args = std::move(args)](Desktop& desktop, const Permit&) {
                        return read_text_body(args, desktop);
                    }));
}
mcp::CallOutcome Pavonix::screenshot(ScreenshotArgs args) {
    return run_tool(gate_of("screenshot"),
                    DesktopBody([args = std::move(args)](Desktop& desktop, const Permit&) {
                        return screenshot_body(args, desktop);
                    }));
}
// Not a gated tool: never registered with the activity log, so it answers while the agent is
// stopped, and it takes no lock.
mcp::CallOutcome Pavonix::status(StatusArgs args) {
    // The replace handler puts a substitute character in place of invalid UTF-8, for instance in a
    // thread name, where the default handler would throw and lose the report. An indent of -1
    // keeps the JSON on one line.
    return mcp::CallToolResult::text(
        status_report(args.threads).dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The last route has a predicate besides its handler: threads=false makes it true and the call is
// answered in place, while threads=true makes it false and the one-second sleep goes to a blocking
// thread. The unary plus turns the lambda into a plain function pointer.
void observe::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::windows_tool_attr(), &Pavonix::windows));
    router.add_route(route(Pavonix::screen_tool_attr(), &Pavonix::screen));
    router.add_route(route(Pavonix::read_text_tool_attr(), &Pavonix::read_text));
    router.add_route(route(Pavonix::screenshot_tool_attr(), &Pavonix::screenshot));
    // Without the thread sample, which sleeps for a second, the report takes only short locks:
    // it is made where the call arrives, without a hand-off to a blocking thread and back.
    router.add_route(route(
        Pavonix::status_tool_attr(), &Pavonix::status,
        +[](const StatusArgs& args) { return !args.threads; }));
}

} // namespace app::macos
