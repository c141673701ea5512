#include "app/macos/tools/ui_action.h"

#include "app/macos/core/flags.h"
#include "app/macos/core/parse.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/core/router.h"
#include "app/macos/tools/observation.h"
#include "app/macos/tools/window_part.h"
#include "base/text.h"
#include "engine/macos/desktop.h"
#include "engine/macos/refusals.h"
#include "engine/macos/target.h"
#include "engine/macos/ui_action.h"

#include <fmt/format.h>
#include <utility>

namespace app::macos {
namespace {

namespace em = engine::macos;

// What clients show the model about the tool.
constexpr std::string_view UI_ACTION =
    "Act directly through macOS Accessibility, including on covered windows that expose the "
    "action. Use target=element ID, or a unique query and optional window. Actions are invoke, "
    "focus, set_value, toggle, expand, collapse, select and scroll_into_view.";

} // namespace

using namespace record;

const Record<UiActionArgs>& UiActionArgs::record() {
    using A = UiActionArgs;
    static const Record<A> rec{
        "UiActionArgs",
        "macos::UiActionArgs",
        true,
        {
            opt_text("target", &A::target,
                     "Accessibility ID returned by screen. Supply either target or query."),
            opt_text("query", &A::query,
                     "Search for a unique element by label or Accessibility identifier."),
            opt_text("window", &A::window,
                     "Window to search by query. Defaults to the foreground window."),
            opt_text("action", &A::action,
                     "invoke (default), focus, set_value, toggle, expand, collapse, select or "
                     "scroll_into_view."),
            opt_text("value", &A::value),
            opt_number("wait", &A::wait, "Seconds to find a query, between 0 and 10."),
            flag("observe", &A::observe, true, "Include the resulting screen diff."),
        }};
    return rec;
}

mcp::Tool Pavonix::ui_action_tool_attr() {
    return tool_entry<UiActionArgs>("ui_action", UI_ACTION);
}

namespace {

constexpr std::string_view UI_PIXELS_ONLY_TEXT =
    "Enable element mapping in Pavonix before using ui_action";
constexpr std::string_view NEEDS_VALUE_TEXT = "set_value requires a value";
constexpr std::string_view ONLY_SET_VALUE_TEXT = "Only set_value accepts a value";
constexpr std::string_view UI_TARGET_TEXT = "Pass either target, or query with an optional window";
constexpr std::string_view SECURE_ACTION_TEXT =
    "Accessibility actions on secure fields are unavailable";
constexpr std::string_view DISABLED_TEXT = "The selected element is disabled";

// The action an agent named: invoke when none; a value goes with set_value alone.
base::Result<em::ui_action::Action> parse_action(const std::optional<std::string>& name,
                                                 bool with_value) {
    const std::string_view given = name ? std::string_view(*name) : "invoke";
    if (with_value) {
        if (given != "set_value") return base::err(ONLY_SET_VALUE_TEXT);
        return em::ui_action::Action::set_value;
    }
    auto action = em::ui_action::Action::from_name(given);
    if (!action) return base::errf("Unknown Accessibility action {}", base::debug(given));
    if (*action == em::ui_action::Action::set_value) return base::err(NEEDS_VALUE_TEXT);
    return *action;
}

} // namespace

base::Result<std::string> UiActionArgs::execute(const DesktopCall& call) && {
    if (pixels_only()) return base::err(UI_PIXELS_ONLY_TEXT);
    const em::ui_action::Action kind = TRY(parse_action(action, value.has_value()));

    std::optional<em::UiTarget> named;
    if (target && !query && !window) {
        named = em::UiTarget{em::UiTarget::Id{*target}};
    } else if (query && !target) {
        named = TRY(query_target(*query, window, wait));
    } else {
        return base::err(UI_TARGET_TEXT);
    }
    TRY(em::require_accessibility());
    TRY(call.permit.check());

    auto [window_of, element] = TRY(call.desktop.resolve_ui_target(call.permit, *named));
    if (element.string("AXSubrole") == "AXSecureTextField") return base::err(SECURE_ACTION_TEXT);
    if (kind != em::ui_action::Action::scroll_into_view && element.flag("AXEnabled") == false)
        return base::err(DISABLED_TEXT);
    const std::string role = element.string("AXRole");
    TRY(kind.apply(element, role, value ? std::string_view(*value) : std::string_view(),
                   call.permit));
    TRY(call.permit.check());
    return fmt::format("Accessibility action sent to w{} ({})", window_of.number,
                       action ? std::string_view(*action) : kind.name());
}

mcp::CallOutcome Pavonix::ui_action(UiActionArgs args) {
    return run_tool(
        gate_of("ui_action"),
        DesktopCallBody([args = std::move(args)](const DesktopCall& call) mutable -> BodyResult {
            std::optional<std::string_view> window;
            if (args.window)
                window = *args.window;
            else if (args.target)
                window = target_window(*args.target);
            auto observation =
                Observation::with_icon_scan(call.desktop, args.observe, window, false, true);
            std::string text = TRY(std::move(args).execute(call));
            return Blocks{mcp::TextContent{
                std::move(observation)
                    .finish_with(std::move(text), call.desktop, call.permit, false)}};
        }));
}
void ui_action::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::ui_action_tool_attr(), &Pavonix::ui_action));
}

} // namespace app::macos
