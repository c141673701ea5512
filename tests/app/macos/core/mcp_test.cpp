#include "app/macos/core/mcp.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using app::macos::mcp::Json;

TEST(McpReadJson, KeepsRepeatedKeysInDocumentOrder) {
    auto value =
        app::macos::mcp::read_json(R"({"a": 1, "b": {"x": [1, {"y": 2, "y": 3}]}, "a": 4})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->size(), 3u);
    EXPECT_EQ(value->dump(), R"({"a":1,"b":{"x":[1,{"y":2,"y":3}]},"a":4})");
    EXPECT_EQ((*value)["a"], 1); // a lookup finds the first occurrence
    EXPECT_EQ(value->at("b").at("x").at(1).size(), 2u);
}

TEST(McpReadJson, RefusesWhatIsNotOneJsonValue) {
    for (auto text : {"", "{", R"({"a": 1,})", "[1] 2", "{'a': 1}", "\"\xff\"", "01", "nan"}) {
        auto value = app::macos::mcp::read_json(text);
        ASSERT_FALSE(value.has_value()) << text;
        EXPECT_NE(value.error().find("parse error"), std::string::npos) << value.error();
    }
    std::string deep(128, '[');
    deep += std::string(128, ']');
    EXPECT_TRUE(app::macos::mcp::read_json(deep).has_value());
    std::string deeper(129, '[');
    deeper += std::string(129, ']');
    auto refused = app::macos::mcp::read_json(deeper);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "recursion limit exceeded");
    EXPECT_FALSE(app::macos::mcp::read_json(std::string(1'000'000, '{')).has_value());
}

TEST(McpRecords, JsonForms) {
    using namespace app::macos::mcp;
    auto result = CallToolResult::success(
        {ImageContent{"aGk=", "image/jpeg"}, TextContent{"1×1 JPEG, screen points [0,0,1,1]"}});
    EXPECT_EQ(to_json(result).dump(),
              R"({"content":[{"type":"image","data":"aGk=","mimeType":"image/jpeg"},)"
              R"({"type":"text","text":"1×1 JPEG, screen points [0,0,1,1]"}],"isError":false})");
    EXPECT_EQ(to_json(CallToolResult::text("")).dump(),
              R"({"content":[{"type":"text","text":""}],"isError":false})");
    EXPECT_EQ(to_json(ErrorData::internal_error("task 3 panicked")).dump(),
              R"({"code":-32603,"message":"task 3 panicked"})");
    EXPECT_EQ(list_tools_result({}).dump(), R"({"tools":[]})");
}

} // namespace
