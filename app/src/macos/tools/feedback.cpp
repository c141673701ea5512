#include "app/macos/tools/feedback.h"

#include "app/macos/pavonix.h"
#include "app/macos/tools.h"
#include "base/text.h"
#include "base/unicode.h"

#include <fmt/format.h>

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

base::Result<std::string> NotifyArgs::execute(const Feedback& feedback) const {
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
    auto verdict = feedback.send(Notify{std::string(base::char_prefix(text, 160)), ask});
    if (!verdict) return base::err(std::move(verdict).error());
    if (!*verdict)
        return std::string("notice queued until the blocked application leaves the foreground");
    return std::string(ask ? "shown to the user (waiting for their answer in chat)"
                           : "shown to the user");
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

mcp::CallOutcome Pavonix::highlight(feedback::HighlightArgs) {
    return not_available("highlight");
}
mcp::CallOutcome Pavonix::clear_highlight() {
    return clear_feedback(false);
}

mcp::CallOutcome Pavonix::clear_feedback(bool answer) {
    feedback::Command command = feedback::Clear{};
    if (answer) command = feedback::RemoveAnswer{};
    auto verdict = feedback.send(std::move(command));
    if (!verdict) return mcp::CallToolResult::error(std::move(verdict).error());
    return mcp::CallToolResult::text(std::string(answer ? std::string_view("answer panel removed")
                                                        : feedback::HIGHLIGHT_CLEARED_TEXT));
}

mcp::CallOutcome Pavonix::notify_user(feedback::NotifyArgs args) {
    auto shown = args.execute(feedback);
    if (!shown) return mcp::CallToolResult::error(std::move(shown).error());
    std::optional<std::string> draft_app;
    {
        std::lock_guard lock(draft->mutex);
        if (draft->draft) draft_app = draft->draft->app;
    }
    return mcp::CallToolResult::text(
        feedback::with_draft_reminder(std::move(*shown), args, draft_app));
}
mcp::CallOutcome Pavonix::show_answer(feedback::AnswerArgs) {
    return not_available("show_answer");
}

void feedback::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::highlight_tool_attr(), &Pavonix::highlight));
    router.add_route(route(Pavonix::clear_highlight_tool_attr(), &Pavonix::clear_highlight));
    router.add_route(route(Pavonix::notify_user_tool_attr(), &Pavonix::notify_user));
    router.add_route(route(Pavonix::show_answer_tool_attr(), &Pavonix::show_answer));
}

} // namespace app::macos
