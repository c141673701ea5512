#include "macos/mcp.h"

#include <algorithm>

namespace macos::mcp {

CallToolResult CallToolResult::success(std::vector<Content> content) {
    return CallToolResult{std::move(content), false};
}

CallToolResult CallToolResult::text(std::string text) {
    return success({TextContent{std::move(text)}});
}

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

std::string_view negotiate_protocol_version(std::string_view requested, std::string_view offered) {
    if (std::ranges::find(PROTOCOL_VERSIONS, requested) != PROTOCOL_VERSIONS.end())
        return requested;
    return offered;
}

Json to_json(const Content& content) {
    Json out = Json::object();
    if (auto* text = std::get_if<TextContent>(&content)) {
        out["type"] = "text";
        out["text"] = text->text;
    } else {
        auto& image = std::get<ImageContent>(content);
        out["type"] = "image";
        out["data"] = image.data;
        out["mimeType"] = image.mime_type;
    }
    return out;
}

Json to_json(const CallToolResult& result) {
    Json content = Json::array();
    for (auto& block : result.content)
        content.push_back(to_json(block));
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
    if (info.capabilities.tools) capabilities["tools"] = Json::object();
    Json server = Json::object();
    server["name"] = info.server_info.name;
    server["version"] = info.server_info.version;
    Json out = Json::object();
    out["protocolVersion"] = negotiate_protocol_version(requested_version, info.protocol_version);
    out["capabilities"] = std::move(capabilities);
    out["serverInfo"] = std::move(server);
    if (!info.instructions.empty()) out["instructions"] = info.instructions;
    return out;
}

namespace {

// Builds the value from the reader's events. Members go straight into the object's
// member list, so a repeated key stays a second member instead of overwriting the first.
class Builder {
  public:
    static constexpr std::size_t MAX_DEPTH = 128;

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(value); }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(Json::binary_t&) {
        error_ = "binary values are not JSON";
        return false;
    }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(std::string& key) {
        key_ = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    Json take() { return std::move(root_); }
    const std::string& error() const { return error_; }

  private:
    Json* insert(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        auto& members = parent.get_ref<Json::object_t&>();
        // The plain vector insertion, not the map's, which would merge repeated keys.
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }

    bool add(Json value) {
        insert(std::move(value));
        return true;
    }

    bool open(Json container) {
        if (stack_.size() >= MAX_DEPTH) {
            error_ = "recursion limit exceeded";
            return false;
        }
        stack_.push_back(insert(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    Json root_;
    std::vector<Json*> stack_;
    std::string key_;
    std::string error_;
};

} // namespace

std::expected<Json, std::string> read_json(std::string_view text) {
    Builder builder;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!ok) {
        if (builder.error().empty()) return std::unexpected(std::string("invalid JSON"));
        return std::unexpected(builder.error());
    }
    return builder.take();
}

} // namespace macos::mcp
