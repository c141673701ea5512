// The steps tools: Accessibility actions and batches of steps. Their argument records are declared
// here; the entries, the methods and the routes are in tools/steps.cpp.
#pragma once

#include "app/macos/record.h"
#include "base/result.h"

#include <optional>
#include <string>
#include <vector>

namespace engine::macos {
struct Desktop;
namespace emergency {
struct Permit;
}
} // namespace engine::macos

namespace app::macos {

class ToolRouter;

namespace steps {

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

// The confirmation text of a do batch (its `wait_for`); keys that name no field are
// refused.
struct Confirmation {
    std::string text;
    std::optional<std::string> window;
    bool gone = false;
    std::optional<double> timeout;
    bool ocr = false;
    std::optional<std::string> region;

    static const record::Record<Confirmation>& record();
    static base::Result<Confirmation> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Arguments of do; keys that name no field are refused. The steps stay raw JSON values
// until the batch is parsed.
struct DoArgs {
    std::vector<Json> steps;
    bool stop_on_error = true;
    bool observe = true;
    std::optional<std::string> window;
    std::optional<Confirmation> wait_for;

    static const record::Record<DoArgs>& record();
    static base::Result<DoArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Adds the routes of this family's tools.
void add_routes(ToolRouter& router);

} // namespace steps

} // namespace app::macos
