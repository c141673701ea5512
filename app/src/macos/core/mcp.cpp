/*
 * Builds the JSON bodies of the Model Context Protocol: tool results, errors, the tool list and
 * the initialize reply. Small factories fill the plain structs and the to_json() overloads turn
 * them into objects, with larger results composed from smaller ones. The message envelope around
 * these bodies is not added here.
 */
#include "app/macos/core/mcp.h"

#include "app/transport/server.h"
#include "base/json_reader.h"

namespace app::macos::mcp {

CallToolResult CallToolResult::success(std::vector<Content> content) {
    return CallToolResult{std::move(content), false};
}

CallToolResult CallToolResult::text(std::string text) {
    return success({TextContent{std::move(text)}});
}

// A tool's failure is still an ordinary result, flagged by isError with the sentence as its text;
// ErrorData is the separate form carrying a numeric code.
CallToolResult CallToolResult::error(std::string sentence) {
    return CallToolResult{{TextContent{std::move(sentence)}}, true};
}

ErrorData ErrorData::invalid_params(std::string message) {
    return ErrorData{INVALID_PARAMS, std::move(message)};
}
ErrorData ErrorData::method_not_found(std::string message) {
    return ErrorData{METHOD_NOT_FOUND, std::move(message)};
}
ErrorData ErrorData::internal_error(std::string message) {
    return ErrorData{INTERNAL_ERROR, std::move(message)};
}
ErrorData ErrorData::parse_error(std::string message) {
    return ErrorData{PARSE_ERROR, std::move(message)};
}

// A known requested version is echoed, otherwise ours is offered. The view returned borrows from
// one of the two arguments, so that one must outlive it.
std::string_view negotiate_protocol_version(std::string_view requested, std::string_view offered) {
    if (transport::known_version(requested)) return requested;
    return offered;
}

// Takes the content by value so that long strings, such as image data, are moved into the JSON
// when the caller gives them up.
Json to_json(Content content) {
    Json out = Json::object();
    if (auto* text = std::get_if<TextContent>(&content)) {
        out["type"] = "text";
        out["text"] = std::move(text->text);
    } else {
        // Anything that is not text must be an image here: std::get throws for another
        // alternative, so a new content type needs its own branch.
        auto& image = std::get<ImageContent>(content);
        out["type"] = "image";
        out["data"] = std::move(image.data);
        out["mimeType"] = std::move(image.mime_type);
    }
    return out;
}

Json to_json(CallToolResult result) {
    Json content = Json::array();
    for (auto& block : result.content)
        content.push_back(to_json(std::move(block)));
    Json out = Json::object();
    out["content"] = std::move(content);
    out["isError"] = result.is_error;
    return out;
}

Json to_json(const ErrorData& error) {
    Json out = Json::object();
    out["code"] = error.code;
    out["message"] = error.message;
    return out;
}

Json to_json(const Tool& tool) {
    Json out = Json::object();
    out["name"] = tool.name;
    out["description"] = tool.description;
    // A tool without a schema still gets the member, as an empty object.
    out["inputSchema"] = tool.input_schema ? *tool.input_schema : Json::object();
    return out;
}

Json list_tools_result(const std::vector<Tool>& tools) {
    Json list = Json::array();
    for (auto& tool : tools)
        list.push_back(to_json(tool));
    Json out = Json::object();
    out["tools"] = std::move(list);
    return out;
}

Json initialize_result(const ServerInfo& info, std::string_view requested_version) {
    Json capabilities = Json::object();
    // An empty object announces the capability; without tools the member is absent rather than
    // false.
    if (info.capabilities.tools) capabilities["tools"] = Json::object();
    Json server = Json::object();
    server["name"] = info.server_info.name;
    server["version"] = info.server_info.version;
    Json out = Json::object();
    out["protocolVersion"] = negotiate_protocol_version(requested_version, info.protocol_version);
    out["capabilities"] = std::move(capabilities);
    out["serverInfo"] = std::move(server);
    // Empty instructions are left out instead of being sent as an empty string.
    if (!info.instructions.empty()) out["instructions"] = info.instructions;
    return out;
}

base::Result<Json> read_json(std::string_view text) {
    return base::json::read(text);
}

} // namespace app::macos::mcp
