// JSON-RPC 2.0 messages as MCP carries them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace app::transport {

using Json = nlohmann::ordered_json;

namespace code {
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
} // namespace code

struct Error {
    int code = code::internal_error;
    std::string message;
    std::optional<Json> data;
};

struct Message {
    enum class Kind { request, notification, response };
    Kind kind = Kind::request;
    Json id;            // requests and responses
    std::string method; // requests and notifications
    Json params;        // null when absent
};

// One JSON-RPC 2.0 message; none when the value is not one (a batch is not one either).
std::optional<Message> read_message(Json value);

// Compact texts of a response (its result given as compact JSON text) and of an error
// response.
std::string result_text(const Json& id, std::string_view result);
// The start of a response up to its result: {"jsonrpc":"2.0","id":<id>,"result":
std::string response_head(const Json& id);
std::string error_text(const Json& id, const Error& error);

} // namespace app::transport
