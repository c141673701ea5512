#include "app/tool_result.h"

#include "base/base64.h"
#include "base/picture_header.h"

#include <cstdint>
#include <optional>
#include <span>

namespace app {

namespace {

// Base64 prefix decoded first: enough for the header of most images.
constexpr std::size_t HEADER_CHARS = 8192;

// A string member of a content block; none when missing or of another type.
const std::string* string_member(const nlohmann::ordered_json& block, const char* key) {
    if (!block.is_object()) return nullptr;
    auto it = block.find(key);
    return it != block.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool is_block(const nlohmann::ordered_json& block, std::string_view type) {
    const std::string* t = string_member(block, "type");
    return t && *t == type;
}

std::optional<activity::ImageSize> header_size(std::span<const unsigned char> bytes) {
    auto size = base::picture::declared_size(bytes);
    if (!size) return std::nullopt;
    return activity::ImageSize{size->width, size->height};
}

std::optional<activity::ImageSize> image_block_size(const std::string& data) {
    std::size_t prefix = data.size() > HEADER_CHARS ? HEADER_CHARS : data.size() / 4 * 4;
    auto head = base::base64_decode(std::string_view(data).substr(0, prefix));
    if (!head) return std::nullopt;
    if (auto size = header_size(*head)) return size;
    if (prefix == data.size()) return std::nullopt; // the prefix was already everything
    auto whole = base::base64_decode(data);
    if (!whole) return std::nullopt;
    return header_size(*whole);
}

} // namespace

std::vector<activity::ImageSize> tool_result_image_sizes(const nlohmann::ordered_json& content) {
    std::vector<activity::ImageSize> sizes;
    if (!content.is_array()) return sizes;
    for (const auto& block : content) {
        if (!is_block(block, "image")) continue;
        const std::string* data = string_member(block, "data");
        if (!data) continue;
        if (auto size = image_block_size(*data)) sizes.push_back(*size);
    }
    return sizes;
}

ResultText tool_result_text(const nlohmann::ordered_json& result) {
    ResultText out;
    auto is_error = result.find("isError");
    out.ok = !(is_error != result.end() && is_error->is_boolean() && is_error->get<bool>());
    auto content = result.find("content");
    if (content == result.end() || !content->is_array()) return out;
    std::vector<const std::string*> texts;
    for (const auto& block : *content) {
        if (!is_block(block, "text")) continue;
        if (const std::string* text = string_member(block, "text")) texts.push_back(text);
    }
    if (texts.size() == 1) out.only = *texts.front();
    for (std::size_t i = 0; texts.size() > 1 && i < texts.size(); ++i) {
        if (i) out.joined += '\n';
        out.joined += *texts[i];
    }
    out.images = tool_result_image_sizes(*content);
    return out;
}

ResultText tool_result_text(const RpcFailure& failure) {
    return ResultText{.ok = false, .joined = failure.message, .only = {}, .images = {}};
}

} // namespace app
