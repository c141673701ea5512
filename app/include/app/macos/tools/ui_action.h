// The ui_action tool: an accessibility action on an element, without the pointer. Its argument
// record is declared here; the entry, the method and the route are in tools/ui_action.cpp.
#pragma once

#include "app/macos/core/record.h"
#include "base/result.h"

#include <optional>
#include <string>

namespace engine::macos {
struct Desktop;
namespace emergency {
struct Permit;
}
} // namespace engine::macos

namespace app::macos {

class ToolRouter;

// Arguments of ui_action; keys that name no field are refused.
struct UiActionArgs {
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
    base::Result<std::string> execute(engine::macos::Desktop& desktop,
                                      const engine::macos::emergency::Permit& permit) &&;
};

namespace ui_action {

// Adds the tool's route.
void add_routes(ToolRouter& router);

} // namespace ui_action

} // namespace app::macos
