// The ui_action tool: an accessibility action on an element, without the pointer. Its argument
// record is declared here; the entry, the method and the route are in tools/ui_action.cpp.
#pragma once

#include "app/macos/core/call.h"
#include "app/macos/core/record.h"
#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace app::macos {

class ToolRouter;

// Arguments of ui_action; keys that name no field are refused.
struct UiActionArgs {
    static constexpr std::string_view TOOL = "ui_action";

    std::optional<std::string> target;
    std::optional<std::string> query;
    std::optional<std::string> window;
    std::optional<std::string> action;
    std::optional<std::string> value;
    std::optional<double> wait;
    bool observe = true;

    static const record::Record<UiActionArgs>& record();
    static base::Result<UiActionArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
    // Carries the action out on the element through accessibility, without the pointer;
    // gives "Accessibility action sent to w{window} ({action})" or why not.
    base::Result<std::string> execute(const DesktopCall& call) &&;
};

namespace ui_action {

// Adds the tool's route.
void add_routes(ToolRouter& router);
// The tool, for the do language.
using StepArgs = StepList<UiActionArgs>;

} // namespace ui_action

} // namespace app::macos
