/*
 * Stores tool routes by name for lookup and listing. Catalogue takes over a filled router and
 * renders its tool list to JSON text once, so that later use shares one immutable string.
 */
#include "app/macos/core/router.h"

#include <algorithm>

namespace app::macos {

mcp::CallToolResult undecodable_arguments(const std::string& message) {
    return mcp::CallToolResult::error("failed to deserialize parameters: " + message);
}

void ToolRouter::add_route(Route route) {
    // Copied first, because the route is moved away in the next call. A later route with the same
    // name replaces the earlier one.
    auto name = route.tool.name;
    routes_.insert_or_assign(name, std::move(route));
}

std::vector<mcp::Tool> ToolRouter::list_all() const {
    std::vector<mcp::Tool> tools;
    tools.reserve(routes_.size());
    for (auto& [name, route] : routes_)
        tools.push_back(route.tool);
    // Sorting keeps the listing independent of the container's own order.
    std::ranges::sort(tools, {}, &mcp::Tool::name);
    return tools;
}

const Route* ToolRouter::find(std::string_view name) const {
    auto it = routes_.find(name);
    return it == routes_.end() ? nullptr : &it->second;
}

Catalogue::Catalogue(ToolRouter router)
    : router_(std::move(router)),
      listing_(std::make_shared<const std::string>(
          mcp::list_tools_result(router_.list_all())
              .dump(-1, ' ', false, mcp::Json::error_handler_t::replace))) {}

} // namespace app::macos
