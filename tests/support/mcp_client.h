// MCP exchanges over the test HTTP client.
#pragma once

#include "http_client.h"
#include "test_server.h"

#include <gtest/gtest.h>
#include <string>

namespace test_mcp {

using test_http::Client;
using test_http::Headers;
using test_http::Response;
using Json = nlohmann::ordered_json;
namespace http = boost::beast::http;

inline Headers headers(const std::string& session = {},
                       const std::string& accept = "application/json, text/event-stream") {
    Headers h{{"Authorization", "Bearer " + test_server::key},
              {"Content-Type", "application/json"},
              {"Accept", accept}};
    if (!session.empty()) h.emplace_back("Mcp-Session-Id", session);
    return h;
}

inline std::string initialize_body(const std::string& version = "2025-06-18", int id = 1) {
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "initialize"},
                {"params",
                 {{"protocolVersion", version},
                  {"capabilities", Json::object()},
                  {"clientInfo", {{"name", "test-client"}, {"version", "1"}}}}}}
        .dump();
}

inline std::string request_body(const std::string& method, int id, Json params = nullptr) {
    Json m{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) m["params"] = std::move(params);
    return m.dump();
}

// The one JSON-RPC message of an answer, whether sent as events or as JSON.
inline Json message_of(const Response& r) {
    if (r.header("content-type").starts_with("text/event-stream")) {
        auto data = test_http::sse_data(r.body);
        if (data.size() != 1) return Json();
        return Json::parse(data[0]);
    }
    return Json::parse(r.body);
}

// Opens a session; gives its id.
inline std::string open_session(Client& c, const std::string& version = "2025-06-18") {
    auto r = c.request(http::verb::post, "/mcp", headers(), initialize_body(version));
    EXPECT_EQ(r.status, 200u) << r.body;
    auto id = r.header("mcp-session-id");
    auto note = c.request(http::verb::post, "/mcp", headers(id),
                          R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(note.status, 202u);
    return id;
}

} // namespace test_mcp
