// What the activity log takes from a finished tool call: its text and the pixel sizes of its
// images, read from the image headers.
#pragma once

#include "app/activity.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The summary of a call's outcome for activity::Call::end.
struct ResultText {
    bool ok = false;
    // The text blocks joined; or, for a result of one text block, that block where it is (an
    // answer may be megabytes), valid while the result is.
    std::string joined;
    std::optional<std::string_view> only;
    std::vector<activity::ImageSize> images;

    std::string_view text() const { return only ? *only : std::string_view(joined); }
};

// A call that ended in a JSON-RPC error instead of a tool result.
struct RpcFailure {
    std::string message;
};

// A CallToolResult in its MCP form ({"content": [...], "isError": ...}): ok unless isError is
// true, the text blocks joined with line feeds, the sizes of the readable images.
ResultText tool_result_text(const nlohmann::ordered_json& result);
// Not ok, the error's message, no images.
ResultText tool_result_text(const RpcFailure& failure);

// The sizes of the image blocks ({"type": "image", "data": Base64, ...}) whose image can be
// read, in block order; other blocks and unreadable images give nothing.
std::vector<activity::ImageSize> tool_result_image_sizes(const nlohmann::ordered_json& content);

} // namespace app
