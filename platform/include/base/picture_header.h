// What a picture file is, told from its first bytes, and the size its header declares: the one
// place the program tells picture formats apart, whoever decodes the pixels afterwards.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace base::picture {

enum class Format : std::uint8_t { png, jpeg, gif, webp, bmp };

// The format the bytes begin as, by its signature alone; none for any other bytes. Inline: the
// drawing library, which takes only the program's headers, tells formats apart with it too.
inline std::optional<Format> format_of(std::span<const std::uint8_t> bytes) {
    auto starts = [&](std::size_t at, std::string_view tag) {
        return bytes.size() >= at + tag.size() &&
               std::equal(tag.begin(), tag.end(), bytes.begin() + at,
                          [](char t, std::uint8_t b) { return static_cast<std::uint8_t>(t) == b; });
    };
    if (starts(0, "\x89PNG\r\n\x1a\n")) return Format::png;
    if (starts(0, "\xff\xd8\xff")) return Format::jpeg;
    if (starts(0, "GIF8")) return Format::gif;
    if (starts(0, "RIFF") && starts(8, "WEBP")) return Format::webp;
    if (starts(0, "BM")) return Format::bmp;
    return std::nullopt;
}

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const Size&) const = default;
};

// Width and height as the header declares them (a GIF's logical screen, a JPEG's first frame, a
// BMP's rows however they are stored); none for another format or a header that the bytes do
// not hold whole. Nothing says the rest of the file decodes.
std::optional<Size> declared_size(std::span<const std::uint8_t> bytes);

} // namespace base::picture
