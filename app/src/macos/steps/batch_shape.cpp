/*
 * Rejects a step list that is empty, longer than MAX_STEPS or holds anything but one-member
 * objects; errors count steps from 1, and tool names and arguments are not examined.
 */
#include "app/macos/steps/batch_shape.h"

#include <fmt/format.h>

namespace app::macos::steps {

base::Result<> check_shape(const std::vector<Json>& steps) {
    if (steps.empty() || steps.size() > MAX_STEPS)
        return base::errf("Pass 1 to {} steps", MAX_STEPS);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Json& step = steps[i];
        if (!step.is_object())
            return base::errf("step {}: Write a step as {{tool: arguments}}", i + 1);
        if (step.size() != 1)
            return base::errf("step {}: Each step must have one tool name", i + 1);
    }
    return {};
}

} // namespace app::macos::steps
