#include "app/macos/tools.h"

#include <algorithm>
#include <fmt/format.h>

namespace app::macos {

mcp::CallToolResult undecodable_arguments(const std::string& message) {
    return mcp::CallToolResult::error("failed to deserialize parameters: " + message);
}

std::string not_available_text(std::string_view tool) {
    return fmt::format("The {} tool is not available in this build.", tool);
}

mcp::CallOutcome not_available(std::string_view tool) {
    return mcp::CallToolResult::error(not_available_text(tool));
}

void ToolRouter::add_route(Route route) {
    auto name = route.tool.name;
    routes_.insert_or_assign(name, std::move(route));
}

std::vector<mcp::Tool> ToolRouter::list_all() const {
    std::vector<mcp::Tool> tools;
    tools.reserve(routes_.size());
    for (auto& [name, route] : routes_)
        tools.push_back(route.tool);
    std::ranges::sort(tools, {}, &mcp::Tool::name);
    return tools;
}

std::optional<mcp::Tool> ToolRouter::get(std::string_view name) const {
    auto it = routes_.find(name);
    if (it == routes_.end()) return std::nullopt;
    return it->second.tool;
}

const Route* ToolRouter::find(std::string_view name) const {
    auto it = routes_.find(name);
    return it == routes_.end() ? nullptr : &it->second;
}

mcp::CallOutcome ToolRouter::call(Pavonix& server, std::string_view name,
                                  const mcp::Json& arguments) const {
    auto it = routes_.find(name);
    if (it == routes_.end())
        return std::unexpected(mcp::ErrorData::invalid_params("tool not found"));
    return (*it->second.handler)(server, arguments);
}

Catalogue::Catalogue(ToolRouter router)
    : router_(std::move(router)),
      listing_(std::make_shared<const std::string>(
          mcp::list_tools_result(router_.list_all())
              .dump(-1, ' ', false, mcp::Json::error_handler_t::replace))) {}

} // namespace app::macos
