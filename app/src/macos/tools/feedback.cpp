#include "app/macos/tools/feedback.h"

#include "app/macos/core/flags.h"
#include "app/macos/core/parse.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/core/router.h"
#include "app/macos/feedback/images.h"
#include "app/macos/tools/window_part.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"
#include "engine/macos/pointer.h"
#include "engine/macos/target.h"
#include "engine/macos/windows.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace app::macos {
namespace {

// What clients show the model about each tool.
constexpr std::string_view HIGHLIGHT =
    "Show click-through frames around visible element IDs, an Accessibility query, regions "
    "l,t,r,b, or x,y. Pass window to scope element IDs or a query. Use all=true to highlight "
    "multiple query matches. Optional label and timeout. Set move_mouse=false to leave the "
    "pointer in place.";
constexpr std::string_view CLEAR_HIGHLIGHT =
    "Remove the current highlight immediately. Available while paused.";
constexpr std::string_view NOTIFY_USER =
    "Show a local Pavonix notification. Use kind=ask to prompt for a reply in chat, or done for "
    "a completion notice. This call returns after displaying the notice.";
constexpr std::string_view SHOW_ANSWER =
    "Show an answer in a scrollable panel without switching applications. Supports plain text, "
    "headings, lists, fenced code and up to eight images. Image inputs are local paths, public "
    "HTTP(S) URLs, element IDs, regions or screen. Leave text and images empty to close the "
    "panel.";

constexpr std::string_view ALL_WITHOUT_QUERY = "all is only valid with query";
constexpr std::string_view ONE_SOURCE =
    "Pass one of target, query, region, regions, or x and y. window scopes target or query";
constexpr std::string_view TWELVE_IDS = "Pass one to twelve comma-separated element IDs";
constexpr std::string_view TWELVE_REGIONS = "Pass one to twelve regions";
constexpr std::string_view OVER_BLOCKED = "The highlight intersects a blocked application";
constexpr std::string_view POINTER_MOVED = "; mouse moved to the first area";
constexpr std::string_view POINTER_MISSED = "; the first area did not receive the pointer";
constexpr std::string_view SEARCH_TRUNCATED = "; Accessibility search truncated";
constexpr std::string_view ANSWER_DISABLED = "The answer panel is disabled in Pavonix settings";
constexpr std::string_view EIGHT_IMAGES = "show_answer accepts up to eight images";
constexpr std::string_view ANSWER_REMOVED = "answer panel removed";

// At most this many element IDs or regions in one highlight, and pictures in one answer.
constexpr std::size_t MAX_AREAS = 12;
constexpr std::size_t MAX_IMAGES = 8;
// Half the side of the square framed around a point.
constexpr double POINT_MARGIN = 24;
// Screen captures in answers.
constexpr std::uint32_t CAPTURE_SIDE = 1280;
constexpr std::uint8_t CAPTURE_QUALITY = 85;

using engine::macos::Desktop;
namespace highlight = engine::macos::highlight;

// A rectangle from "l,t,r,b".
base::Result<base::Rect> region_rect(const std::string& text) {
    Region r = TRY(parse_region(text)).value();
    return engine::macos::region(r.left, r.top, r.right, r.bottom);
}

// Both have a positive overlap; touching edges do not count.
bool overlap(const base::Rect& a, const base::Rect& b) {
    return std::max(a.x, b.x) < std::min(a.x + a.width, b.x + b.width) &&
           std::max(a.y, b.y) < std::min(a.y + a.height, b.y + b.height);
}

// One answer picture: a capture of the screen, an icon, an element or a region, or a web or
// file picture.
base::Result<std::string> answer_picture(const Desktop& desktop, std::string_view source,
                                         const Permit& permit) {
    std::optional<engine::macos::ShotTarget> shot;
    if (source == "screen") {
        shot = engine::macos::ShotTarget{};
    } else if (engine::macos::icon_id(source)) {
        shot = engine::macos::ShotTarget::of(source, std::nullopt, std::nullopt);
    } else if (target_window(source)) {
        if (pixels_only()) return base::err(PIXELS_ONLY_TEXT);
        shot = engine::macos::ShotTarget::of(source, std::nullopt, std::nullopt);
    } else if (auto region = parse_region(std::string(source)); region && *region) {
        const Region& r = **region;
        shot =
            engine::macos::ShotTarget{std::nullopt, std::nullopt,
                                      TRY(engine::macos::region(r.left, r.top, r.right, r.bottom))};
    }
    if (shot) {
        auto captured =
            TRY(desktop.screenshot_with_annotations(*shot, CAPTURE_SIDE, CAPTURE_QUALITY, false));
        return std::string(captured.jpeg.begin(), captured.jpeg.end());
    }
    if (feedback::images::is_web(source)) return feedback::images::web_picture(source, &permit);
    return feedback::images::file_picture(source, &permit);
}

} // namespace

using namespace record;

namespace feedback {

const Record<HighlightArgs>& HighlightArgs::record() {
    using A = HighlightArgs;
    static const Record<A> rec{
        "HighlightArgs",
        "macos::feedback::HighlightArgs",
        true,
        {
            opt_text("target", &A::target, "One or more comma-separated element IDs from screen."),
            opt_text("query", &A::query,
                     "Accessibility label or identifier in window (foreground by default)."),
            flag("all", &A::all, false, "Match multiple distinct visible areas when using query."),
            opt_text("window", &A::window, "Window to scope target IDs or a query."),
            opt_number("x", &A::x, "Global screen point, when used with y."),
            opt_number("y", &A::y),
            opt_text("region", &A::region, "Region in global screen points, l,t,r,b."),
            opt_text_list("regions", &A::regions,
                          "Up to twelve regions in global screen points, each formatted l,t,r,b."),
            opt_text("label", &A::label),
            flag("move_mouse", &A::move_mouse, true,
                 "Move the mouse to the first area when control is enabled."),
            opt_number("timeout", &A::timeout, "Seconds to keep the frame, between 2 and 600."),
            opt_number("wait", &A::wait, "Seconds to wait for a query, from 0 to 10."),
        }};
    return rec;
}

const Record<NotifyArgs>& NotifyArgs::record() {
    using A = NotifyArgs;
    static const Record<A> rec{
        "NotifyArgs",
        "macos::feedback::NotifyArgs",
        true,
        {
            required_text("message", &A::message),
            opt_text("kind", &A::kind, "ask for a user reply, or done (default)."),
        }};
    return rec;
}

const Record<AnswerArgs>& AnswerArgs::record() {
    using A = AnswerArgs;
    static const Record<A> rec{
        "AnswerArgs",
        "macos::feedback::AnswerArgs",
        true,
        {
            text_or("text", &A::text, "",
                    "Plain text or light Markdown. Empty text and no images closes the panel."),
            opt_text_list("images", &A::images,
                          "Up to eight image files, public HTTP(S) URLs, element IDs, regions or "
                          "\"screen\".",
                          true),
            opt_text("title", &A::title),
        }};
    return rec;
}

bool NotifyArgs::is_ask() const {
    if (!kind) return false;
    std::string word(base::trim(*kind));
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view ask : {"ask", "wait", "input", "confirm", "question"})
        if (word == ask) return true;
    return false;
}

base::Result<std::string> NotifyArgs::execute(const ToolCall& call) const {
    bool ask = is_ask();
    // The words on one line, single-spaced.
    std::string text;
    std::size_t pos = 0;
    bool gap = false;
    while (pos < message.size()) {
        std::size_t at = pos;
        char32_t c = base::next_char(message, pos);
        if (base::is_space(c)) {
            gap = true;
            continue;
        }
        if (gap && !text.empty()) text += ' ';
        gap = false;
        text.append(message, at, pos - at);
    }
    auto verdict = call.feedback.send(Notify{std::string(base::char_prefix(text, 160)), ask});
    if (!verdict) return base::err(std::move(verdict).error());
    if (!*verdict)
        return std::string("notice queued until the blocked application leaves the foreground");
    return std::string(ask ? "shown to the user (waiting for their answer in chat)"
                           : "shown to the user");
}

base::Result<highlight::Areas> HighlightArgs::areas(const Desktop& desktop,
                                                    const Permit& permit) const {
    if (all && !query) return base::err(ALL_WITHOUT_QUERY);
    if (target) {
        if (query || region || regions || x || y) return base::err(ONE_SOURCE);
        if (pixels_only()) return base::err(PIXELS_ONLY_TEXT);
        std::vector<std::string> ids;
        std::string_view rest = *target;
        for (;;) {
            std::size_t comma = rest.find(',');
            ids.emplace_back(base::trim(rest.substr(0, comma)));
            if (ids.back().empty()) return base::err(TWELVE_IDS);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (ids.size() > MAX_AREAS) return base::err(TWELVE_IDS);
        return highlight::Areas{TRY(desktop.highlight_elements(permit, selector(window), ids)),
                                false};
    }
    if (query) {
        if (region || regions || x || y) return base::err(ONE_SOURCE);
        if (pixels_only()) return base::err(PIXELS_ONLY_TEXT);
        Duration patience = TRY(duration(wait, 3, 10));
        return desktop.highlight_query(
            permit,
            engine::macos::UiTarget::Query{
                selector(window), *query,
                std::chrono::duration_cast<base::Duration>(patience.chrono())},
            all);
    }
    if (x) {
        if (!y || region || regions || window) return base::err(ONE_SOURCE);
        return highlight::Areas{{TRY(engine::macos::region(*x - POINT_MARGIN, *y - POINT_MARGIN,
                                                           *x + POINT_MARGIN, *y + POINT_MARGIN))},
                                false};
    }
    if (y || window || region.has_value() == regions.has_value()) return base::err(ONE_SOURCE);
    if (regions && (regions->empty() || regions->size() > MAX_AREAS))
        return base::err(TWELVE_REGIONS);
    highlight::Areas found;
    for (const std::string& text : region ? std::vector{*region} : *regions)
        found.areas.push_back(TRY(region_rect(text)));
    return found;
}

base::Result<std::string> HighlightArgs::execute(const DesktopCall& call) && {
    highlight::Areas found = TRY(areas(call.desktop, call.permit));
    const std::vector<engine::macos::windows::Window> on_screen =
        TRY(engine::macos::windows::snapshot());
    for (const base::Rect& area : found.areas)
        for (const auto& window : on_screen)
            if (!window.allowed() && overlap(area, window.bounds)) return base::err(OVER_BLOCKED);

    Duration shown_for = TRY(duration(timeout, 30, 600));
    auto frame_timeout = std::max<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(shown_for.chrono()),
        std::chrono::seconds(2));
    std::string cut_label(base::char_prefix(label.value_or(""), 80));
    const base::Rect& first = found.areas.front();
    const double cx = first.x + first.width * 0.5;
    const double cy = first.y + first.height * 0.5;

    std::string_view pointer_note;
    if (call.takeover && move_mouse && !READ_ONLY.load(std::memory_order_seq_cst)) {
        base::Point at = TRY(engine::macos::point(cx, cy));
        engine::macos::pointer::PointerTarget aim{
            engine::macos::pointer::PointerTarget::Point{at.x, at.y}};
        auto move_pointer = [&] { return call.desktop.move_mouse(call.permit, aim, std::nullopt); };
        auto moved = call.input_held ? move_pointer() : with_input(true, call.permit, move_pointer);
        pointer_note = moved ? POINTER_MOVED : POINTER_MISSED;
    }
    TRY(call.permit.check());
    const std::size_t count = found.areas.size();
    TRY(call.feedback.send(Frame{std::move(found.areas), std::move(cut_label), frame_timeout}));
    return fmt::format("highlighted {} area(s) at @{},{}{}{}", count, base::whole(cx),
                       base::whole(cy), pointer_note,
                       found.truncated ? SEARCH_TRUNCATED : std::string_view());
}

bool AnswerArgs::closes() const {
    return base::trim(text).empty() && (!images || images->empty());
}

base::Result<std::string> AnswerArgs::execute(const DesktopCall& call) && {
    if (closes()) {
        TRY(call.feedback.send(RemoveAnswer{}));
        return std::string(ANSWER_REMOVED);
    }
    if (!call.feedback.answer_panel()) return base::err(ANSWER_DISABLED);
    if (images && images->size() > MAX_IMAGES) return base::err(EIGHT_IMAGES);
    std::string cut_text(base::char_prefix(text, 24'000));
    std::string cut_title(base::char_prefix(title.value_or(""), 100));

    std::vector<std::string> pictures;
    std::vector<std::string> skipped;
    if (images)
        for (std::size_t i = 0; i < images->size(); ++i) {
            TRY(call.permit.check());
            auto picture = answer_picture(call.desktop, base::trim((*images)[i]), call.permit);
            if (picture)
                pictures.push_back(std::move(*picture));
            else
                skipped.push_back(fmt::format("image {}: {}", i + 1, picture.error()));
        }
    if (pictures.empty() && base::trim(cut_text).empty())
        return base::err(fmt::format("{}", fmt::join(skipped, "\n")));
    TRY(call.permit.check());

    const std::size_t count = pictures.size();
    bool shown = TRY(
        call.feedback.send(Answer{std::move(cut_title), std::move(cut_text), std::move(pictures)}));
    std::string result =
        shown ? fmt::format("answer shown at the right edge of the screen ({} images)", count)
              : fmt::format(
                    "answer queued until the blocked application leaves the foreground ({} images)",
                    count);
    if (!skipped.empty()) result += fmt::format("\nImages skipped:\n{}", fmt::join(skipped, "\n"));
    return result;
}

std::string with_draft_reminder(std::string shown, const NotifyArgs& args,
                                std::optional<std::string_view> draft_app) {
    if (args.is_ask() || !draft_app) return shown;
    return fmt::format("{}\nA recipe draft for {} is available. Use save_recipe(draft=true).",
                       shown, base::debug(*draft_app));
}

} // namespace feedback

mcp::Tool Pavonix::highlight_tool_attr() {
    return tool_entry<feedback::HighlightArgs>("highlight", HIGHLIGHT);
}
mcp::Tool Pavonix::clear_highlight_tool_attr() {
    return tool_entry("clear_highlight", CLEAR_HIGHLIGHT);
}
mcp::Tool Pavonix::notify_user_tool_attr() {
    return tool_entry<feedback::NotifyArgs>("notify_user", NOTIFY_USER);
}
mcp::Tool Pavonix::show_answer_tool_attr() {
    return tool_entry<feedback::AnswerArgs>("show_answer", SHOW_ANSWER);
}

mcp::CallOutcome Pavonix::highlight(feedback::HighlightArgs args) {
    return run_tool(
        gate_of("highlight"),
        DesktopCallBody([args = std::move(args)](const DesktopCall& call) mutable -> BodyResult {
            return one_text(TRY(std::move(args).execute(call)));
        }));
}
mcp::CallOutcome Pavonix::clear_highlight() {
    return clear_feedback(false);
}

mcp::CallOutcome Pavonix::clear_feedback(bool answer) {
    feedback::Command command = feedback::Clear{};
    if (answer) command = feedback::RemoveAnswer{};
    auto verdict = feedback.send(std::move(command));
    if (!verdict) return mcp::CallToolResult::error(std::move(verdict).error());
    return mcp::CallToolResult::text(
        std::string(answer ? ANSWER_REMOVED : feedback::HIGHLIGHT_CLEARED_TEXT));
}

mcp::CallOutcome Pavonix::notify_user(feedback::NotifyArgs args) {
    // Outside the pipeline: the permit of work outside a registered call.
    const Permit permit = activity::permit();
    auto shown = args.execute(ToolCall{permit, takeover_allowed(), feedback});
    if (!shown) return mcp::CallToolResult::error(std::move(shown).error());
    std::optional<std::string> draft_app;
    {
        std::lock_guard lock(draft->mutex);
        if (draft->draft) draft_app = draft->draft->app;
    }
    return mcp::CallToolResult::text(
        feedback::with_draft_reminder(std::move(*shown), args, draft_app));
}
mcp::CallOutcome Pavonix::show_answer(feedback::AnswerArgs args) {
    // Closing is not tracked as a call, so it works while the agent is stopped.
    if (args.closes()) return clear_feedback(true);
    return run_tool(
        gate_of("show_answer"),
        DesktopCallBody([args = std::move(args)](const DesktopCall& call) mutable -> BodyResult {
            return one_text(TRY(std::move(args).execute(call)));
        }));
}

void feedback::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::highlight_tool_attr(), &Pavonix::highlight));
    router.add_route(route(Pavonix::clear_highlight_tool_attr(), &Pavonix::clear_highlight));
    router.add_route(route(Pavonix::notify_user_tool_attr(), &Pavonix::notify_user));
    router.add_route(route(Pavonix::show_answer_tool_attr(), &Pavonix::show_answer));
}

} // namespace app::macos
