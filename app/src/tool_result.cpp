#include "app/tool_result.h"

#include "base/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace app {

namespace {

// Base64 prefix decoded first: enough for the header of most images.
constexpr std::size_t HEADER_CHARS = 8192;

std::uint32_t be16(std::span<const unsigned char> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 8) | b[at + 1];
}
std::uint32_t le16(std::span<const unsigned char> b, std::size_t at) {
    return b[at] | (std::uint32_t{b[at + 1]} << 8);
}
std::uint32_t le24(std::span<const unsigned char> b, std::size_t at) {
    return le16(b, at) | (std::uint32_t{b[at + 2]} << 16);
}
std::uint32_t be32(std::span<const unsigned char> b, std::size_t at) {
    return (be16(b, at) << 16) | be16(b, at + 2);
}
bool starts(std::span<const unsigned char> b, std::size_t at, std::string_view tag) {
    return b.size() >= at + tag.size() && std::memcmp(b.data() + at, tag.data(), tag.size()) == 0;
}

std::optional<activity::ImageSize> png_size(std::span<const unsigned char> b) {
    if (b.size() < 24 || !starts(b, 12, "IHDR")) return std::nullopt;
    return activity::ImageSize{be32(b, 16), be32(b, 20)};
}

std::optional<activity::ImageSize> gif_size(std::span<const unsigned char> b) {
    if (b.size() < 10) return std::nullopt;
    return activity::ImageSize{le16(b, 6), le16(b, 8)};
}

// Walks the marker segments up to the first start-of-frame.
std::optional<activity::ImageSize> jpeg_size(std::span<const unsigned char> b) {
    std::size_t pos = 2;
    while (true) {
        if (pos >= b.size() || b[pos] != 0xFF) return std::nullopt;
        while (pos < b.size() && b[pos] == 0xFF)
            ++pos; // fill bytes
        if (pos >= b.size()) return std::nullopt;
        unsigned char marker = b[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue; // no length
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt; // image data before a frame
        if (pos + 2 > b.size()) return std::nullopt;
        std::size_t length = be16(b, pos);
        if (length < 2) return std::nullopt;
        bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (pos + 7 > b.size()) return std::nullopt;
            return activity::ImageSize{be16(b, pos + 5), be16(b, pos + 3)};
        }
        pos += length;
    }
}

std::optional<activity::ImageSize> webp_size(std::span<const unsigned char> b) {
    if (starts(b, 12, "VP8 ")) {
        if (b.size() < 30 || b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return std::nullopt;
        return activity::ImageSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    }
    if (starts(b, 12, "VP8L")) {
        if (b.size() < 25 || b[20] != 0x2F) return std::nullopt;
        std::uint32_t bits = le16(b, 21) | (le16(b, 23) << 16);
        return activity::ImageSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (starts(b, 12, "VP8X")) {
        if (b.size() < 30) return std::nullopt;
        return activity::ImageSize{le24(b, 24) + 1, le24(b, 27) + 1};
    }
    return std::nullopt;
}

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

std::optional<activity::ImageSize> image_block_size(const std::string& data) {
    std::size_t prefix = data.size() > HEADER_CHARS ? HEADER_CHARS : data.size() / 4 * 4;
    auto head = base::base64_decode(std::string_view(data).substr(0, prefix));
    if (!head) return std::nullopt;
    if (auto size = image_header_size(*head)) return size;
    if (prefix == data.size()) return std::nullopt; // the prefix was already everything
    auto whole = base::base64_decode(data);
    if (!whole) return std::nullopt;
    return image_header_size(*whole);
}

} // namespace

std::optional<activity::ImageSize> image_header_size(std::span<const unsigned char> b) {
    static constexpr std::array<unsigned char, 8> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() >= png.size() && std::equal(png.begin(), png.end(), b.begin())) return png_size(b);
    if (starts(b, 0, "GIF87a") || starts(b, 0, "GIF89a")) return gif_size(b);
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return jpeg_size(b);
    if (starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return webp_size(b);
    return std::nullopt;
}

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
