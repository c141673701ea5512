// Tools reached by name, as the request handler reaches them: a route's answer to a call and
// one tool's published entry.
#pragma once

#include "app/macos/core/pavonix.h"

#include <gtest/gtest.h>
#include <optional>
#include <string_view>

namespace testing_support {

// The answer of the route named `tool` to `arguments`; the router must hold that tool.
inline app::macos::mcp::CallOutcome call_tool(const app::macos::ToolRouter& router,
                                              app::macos::Pavonix& server, std::string_view tool,
                                              const app::macos::mcp::Json& arguments) {
    const app::macos::Route* route = router.find(tool);
    EXPECT_NE(route, nullptr) << tool;
    if (!route) return std::unexpected(app::macos::mcp::ErrorData::invalid_params("no route"));
    return (*route->handler)(server, arguments, [] {});
}

// The served catalogue's entry of that exact name, or none.
inline std::optional<app::macos::mcp::Tool> served_tool(std::string_view name) {
    const app::macos::Route* route = app::macos::Pavonix::catalogue()->router().find(name);
    if (!route) return std::nullopt;
    return route->tool;
}

} // namespace testing_support
