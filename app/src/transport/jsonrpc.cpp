#include "app/transport/jsonrpc.h"

namespace app::transport {

namespace {

bool valid_id(const Json& id) {
    return id.is_string() || id.is_number_integer();
}

} // namespace

std::optional<Message> read_message(Json value) {
    if (!value.is_object()) return std::nullopt;
    auto version = value.find("jsonrpc");
    if (version == value.end() || *version != "2.0") return std::nullopt;
    Message m;
    auto method = value.find("method");
    auto id = value.find("id");
    if (method != value.end()) {
        if (!method->is_string()) return std::nullopt;
        m.method = method->get<std::string>();
        if (auto params = value.find("params"); params != value.end()) {
            if (!params->is_object() && !params->is_array() && !params->is_null())
                return std::nullopt;
            m.params = std::move(*params);
        }
        if (id == value.end()) {
            m.kind = Message::Kind::notification;
            return m;
        }
        if (!valid_id(*id)) return std::nullopt;
        m.kind = Message::Kind::request;
        m.id = std::move(*id);
        return m;
    }
    bool result = value.contains("result");
    bool error = value.contains("error");
    if (id == value.end() || result == error) return std::nullopt;
    if (!valid_id(*id) && !id->is_null()) return std::nullopt;
    m.kind = Message::Kind::response;
    m.id = std::move(*id);
    return m;
}

std::string response_head(const Json& id) {
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out += id.dump(-1, ' ', false, Json::error_handler_t::replace);
    out += R"(,"result":)";
    return out;
}

std::string result_text(const Json& id, std::string_view result) {
    std::string out = response_head(id);
    out.reserve(out.size() + result.size() + 1);
    out += result;
    out += '}';
    return out;
}

std::string error_text(const Json& id, const Error& error) {
    Json e = Json::object();
    e["code"] = error.code;
    e["message"] = error.message;
    if (error.data) e["data"] = *error.data;
    Json m = Json::object();
    m["jsonrpc"] = "2.0";
    m["id"] = id;
    m["error"] = std::move(e);
    return m.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace app::transport
