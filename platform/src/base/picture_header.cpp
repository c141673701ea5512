/*
 * Reads the width and height that a picture's header declares, without decoding any pixels. The
 * format found from the leading bytes picks one reader, which checks that the bytes it needs are
 * there before it fetches them at fixed offsets or, for JPEG, after a walk over the segments. A
 * header that is cut short or does not fit gives no size.
 */
#include "base/picture_header.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace base::picture {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool starts(Bytes b, std::size_t at, std::string_view tag) {
    return b.size() >= at + tag.size() && std::memcmp(b.data() + at, tag.data(), tag.size()) == 0;
}

// None of these integer readers checks the range: the caller must have made sure that the last
// byte read, here at + 1, exists.
std::uint32_t be16(Bytes b, std::size_t at) {
    return (std::uint32_t{b[at]} << 8) | b[at + 1];
}
std::uint32_t le16(Bytes b, std::size_t at) {
    return b[at] | (std::uint32_t{b[at + 1]} << 8);
}
std::uint32_t le24(Bytes b, std::size_t at) {
    return le16(b, at) | (std::uint32_t{b[at + 2]} << 16);
}
std::uint32_t be32(Bytes b, std::size_t at) {
    return (be16(b, at) << 16) | be16(b, at + 2);
}
std::uint32_t le32(Bytes b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

std::optional<Size> png_size(Bytes b) {
    // The IHDR tag follows the 8-byte signature and a 4-byte chunk length; the two sides after it
    // end at byte 24.
    if (b.size() < 24 || !starts(b, 12, "IHDR")) return std::nullopt;
    return Size{be32(b, 16), be32(b, 20)};
}

std::optional<Size> gif_size(Bytes b) {
    if (b.size() < 10) return std::nullopt;
    return Size{le16(b, 6), le16(b, 8)};
}

// Walks the marker segments up to the first start-of-frame.
std::optional<Size> jpeg_size(Bytes b) {
    std::size_t pos = 2;
    while (true) {
        if (pos >= b.size() || b[pos] != 0xFF) return std::nullopt;
        while (pos < b.size() && b[pos] == 0xFF)
            ++pos; // fill bytes
        if (pos >= b.size()) return std::nullopt;
        std::uint8_t marker = b[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue; // no length
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt; // image data before a frame
        if (pos + 2 > b.size()) return std::nullopt;
        // The length counts its own two bytes but not the marker. With FF E0 00 10 at byte 2, pos
        // is 4 here and the next marker is expected at 4 + 16 = 20. A length below 2 could not
        // even cover itself.
        std::size_t length = be16(b, pos);
        if (length < 2) return std::nullopt;
        // C4, C8 and CC lie among the frame markers but do not start a frame.
        bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (pos + 7 > b.size()) return std::nullopt;
            // The length and one byte of sample precision come first, then the height before the
            // width.
            return Size{be16(b, pos + 5), be16(b, pos + 3)};
        }
        pos += length;
    }
}

std::optional<Size> webp_size(Bytes b) {
    if (starts(b, 12, "VP8 ")) {
        if (b.size() < 30 || b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return std::nullopt;
        // The top two bits of each 16-bit field are a scaling hint, not part of the side.
        return Size{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    }
    if (starts(b, 12, "VP8L")) {
        if (b.size() < 25 || b[20] != 0x2F) return std::nullopt;
        std::uint32_t bits = le16(b, 21) | (le16(b, 23) << 16);
        // Each side is stored less one in 14 bits, the width lowest, so all bits zero mean 1 by 1.
        return Size{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (starts(b, 12, "VP8X")) {
        if (b.size() < 30) return std::nullopt;
        return Size{le24(b, 24) + 1, le24(b, 27) + 1};
    }
    return std::nullopt;
}

// The file header, then the header of the picture: 16-bit sides in the old 12-byte one, signed
// 32-bit sides in the others, a negative height for rows stored top first.
std::optional<Size> bmp_size(Bytes b) {
    if (b.size() < 18) return std::nullopt;
    const std::uint32_t header = le32(b, 14);
    if (header == 12) {
        if (b.size() < 22) return std::nullopt;
        return Size{le16(b, 18), le16(b, 20)};
    }
    if (b.size() < 26) return std::nullopt;
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    // INT32_MIN has no positive counterpart in 32 bits, so std::abs below must not meet it.
    if (width < 0 || height == INT32_MIN) return std::nullopt;
    return Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(std::abs(height))};
}

} // namespace

std::optional<Size> declared_size(std::span<const std::uint8_t> bytes) {
    auto format = format_of(bytes);
    if (!format) return std::nullopt;
    switch (*format) {
    case Format::png:
        return png_size(bytes);
    case Format::jpeg:
        return jpeg_size(bytes);
    case Format::gif:
        return gif_size(bytes);
    case Format::webp:
        return webp_size(bytes);
    case Format::bmp:
        return bmp_size(bytes);
    }
    return std::nullopt;
}

} // namespace base::picture
