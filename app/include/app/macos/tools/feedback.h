// The feedback tools: highlights, notices and answers shown to the user. Their argument records are
// declared here; the entries, the methods and the routes are in tools/feedback.cpp.
#pragma once

#include "app/macos/core/call.h"
#include "app/macos/core/feedback.h"
#include "app/macos/core/record.h"
#include "base/result.h"
#include "engine/macos/highlight.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::macos {

class ToolRouter;

namespace feedback {

// Arguments of highlight; keys that name no field are refused.
struct HighlightArgs {
    static constexpr std::string_view TOOL = "highlight";

    std::optional<std::string> target;
    std::optional<std::string> query;
    bool all = false;
    std::optional<std::string> window;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> region;
    std::optional<std::vector<std::string>> regions;
    std::optional<std::string> label;
    bool move_mouse = true;
    std::optional<double> timeout;
    std::optional<double> wait;

    // The areas to frame, in the order found, and whether an accessibility search was cut
    // short: from element IDs, a query, a point or regions, whichever the arguments name.
    base::Result<engine::macos::highlight::Areas>
    areas(const engine::macos::Desktop& desktop,
          const engine::macos::emergency::Permit& permit) const;
    // Frames the areas for 2 to 600 seconds and, with the call's pointer takeover and
    // `move_mouse` outside read-only mode, moves the pointer to the first one. Gives the
    // result line.
    base::Result<std::string> execute(const DesktopCall& call) &&;

    static const record::Record<HighlightArgs>& record();
    static base::Result<HighlightArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Arguments of notify_user; keys that name no field are refused.
struct NotifyArgs {
    static constexpr std::string_view TOOL = "notify_user";

    std::string message;
    std::optional<std::string> kind;

    // A question waiting for the user's answer, rather than a completion notice.
    bool is_ask() const;
    // Shows the notice: the message on one line, cut to 160 characters.
    base::Result<std::string> execute(const ToolCall& call) const;

    static const record::Record<NotifyArgs>& record();
    static base::Result<NotifyArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Arguments of show_answer; keys that name no field are refused.
struct AnswerArgs {
    static constexpr std::string_view TOOL = "show_answer";

    std::string text;
    std::optional<std::vector<std::string>> images;
    std::optional<std::string> title;

    // No text but white space and no images: the call closes the panel.
    bool closes() const;
    // Shows the answer with its pictures (screen captures, web and file pictures), or closes
    // the panel. A picture that cannot be made is skipped and reported, unless nothing is
    // left to show.
    base::Result<std::string> execute(const DesktopCall& call) &&;

    static const record::Record<AnswerArgs>& record();
    static base::Result<AnswerArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// What clearing the highlight frames answers, whether or not a frame was shown.
inline constexpr std::string_view HIGHLIGHT_CLEARED_TEXT = "highlight cleared";

// A completion notice in a session that keeps a recipe draft reminds the agent of it.
std::string with_draft_reminder(std::string shown, const NotifyArgs& args,
                                std::optional<std::string_view> draft_app);

// Adds the routes of this family's tools.
void add_routes(ToolRouter& router);
// This family's tools that a do step may run (clear_highlight, which takes no arguments, is a
// kind of step of its own).
using StepArgs = StepList<HighlightArgs, NotifyArgs, AnswerArgs>;

} // namespace feedback

} // namespace app::macos
