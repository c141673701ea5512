// The MCP records this server puts on the wire: tool results, JSON-RPC errors, tool
// entries and the server's identity, each with its JSON form.
#pragma once

#include "app/transport/jsonrpc.h"
#include "base/result.h"

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app::macos::mcp {

using Json = nlohmann::ordered_json;

// JSON-RPC error codes in use.
inline constexpr int PARSE_ERROR = transport::code::parse_error;
inline constexpr int METHOD_NOT_FOUND = transport::code::method_not_found;
inline constexpr int INVALID_PARAMS = transport::code::invalid_params;
inline constexpr int INTERNAL_ERROR = transport::code::internal_error;

struct TextContent {
    std::string text;
};

// An image block: the picture in standard Base64 with padding and its MIME type.
struct ImageContent {
    std::string data;
    std::string mime_type;
};

using Content = std::variant<TextContent, ImageContent>;

// A tool's answer. Refusals and failures are results with `is_error` set and one text
// block, never JSON-RPC errors.
struct CallToolResult {
    std::vector<Content> content;
    bool is_error = false;

    static CallToolResult success(std::vector<Content> content);
    static CallToolResult text(std::string text);
    static CallToolResult error(std::string sentence);
};

// A JSON-RPC error object (no data member).
struct ErrorData {
    int code = INTERNAL_ERROR;
    std::string message;

    static ErrorData invalid_params(std::string message);
    static ErrorData method_not_found(std::string message);
    static ErrorData internal_error(std::string message);
    static ErrorData parse_error(std::string message);

    bool operator==(const ErrorData&) const = default;
};

// What a tool call ends with: a tool result, or a protocol error.
using CallOutcome = std::expected<CallToolResult, ErrorData>;

// One tool as clients see it. Name and description are static texts; the input schema
// is shared with every other entry of the same argument type.
struct Tool {
    std::string_view name;
    std::string_view description;
    std::shared_ptr<const Json> input_schema;
};

struct Implementation {
    std::string name;
    std::string version;
};

struct ServerCapabilities {
    // Tools without the list-changed flag; nothing else is offered.
    bool tools = false;
};

// The record that answers `initialize`.
struct ServerInfo {
    std::string protocol_version;
    ServerCapabilities capabilities;
    Implementation server_info;
    std::string instructions;
};

// The revision to answer a client with: the one it asked for when this server speaks
// it, else `offered`.
std::string_view negotiate_protocol_version(std::string_view requested, std::string_view offered);

Json to_json(Content content);
// {"content": [...], "isError": bool}; isError is always written. The blocks move into it.
Json to_json(CallToolResult result);
// {"code": ..., "message": ...}
Json to_json(const ErrorData& error);
// {"name", "description", "inputSchema"} in this order.
Json to_json(const Tool& tool);
// {"tools": [...]}
Json list_tools_result(const std::vector<Tool>& tools);
// The `initialize` result for a client that asked for `requested_version`.
Json initialize_result(const ServerInfo& info, std::string_view requested_version);

// base::json::read: repeated keys kept, nesting limited to 128 levels.
base::Result<Json> read_json(std::string_view text);

} // namespace app::macos::mcp
