/*
 * Builds the opening bytes of image files by hand, wraps them as Base64 in image blocks, and
 * checks which sizes are read out of a tool's answer. The format helpers share the small
 * byte-order writers and stop soon after the sides, since no pixels are needed. Later cases feed
 * in damaged blocks, test the Base64 decoder directly, and turn whole results or a failed call
 * into text, a success flag and sizes.
 */
#include "app/tool_result.h"
#include "base/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

std::string b64(const Bytes& bytes) {
    // Four characters for every three bytes begun, and one more for the NUL that EVP_EncodeBlock
    // writes. Two bytes need 4 + 1 = 5; the call returns 4, and the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

void put(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}
// The casts keep the low 8 bits of each part, so only values up to 65535 survive whole.
void be16(Bytes& b, unsigned v) {
    b.insert(b.end(), {(unsigned char)(v >> 8), (unsigned char)v});
}
void le16(Bytes& b, unsigned v) {
    b.insert(b.end(), {(unsigned char)v, (unsigned char)(v >> 8)});
}
void be32(Bytes& b, unsigned v) {
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}

Bytes png(unsigned w, unsigned h) {
    Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    be32(b, 13);
    put(b, "IHDR");
    be32(b, w);
    be32(b, h);
    // The CRC is left as zeros, so these cases need a reader that does not verify it.
    b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0}); // depth, colour, ..., CRC
    return b;
}

Bytes gif(unsigned w, unsigned h) {
    Bytes b;
    put(b, "GIF89a");
    // GIF stores its sides with the low byte first, unlike PNG and JPEG.
    le16(b, w);
    le16(b, h);
    b.insert(b.end(), {0, 0, 0});
    return b;
}

// JFIF with an optional large comment ahead of the frame header.
Bytes jpeg(unsigned w, unsigned h, std::size_t comment = 0) {
    Bytes b{0xFF, 0xD8, 0xFF, 0xE0};
    // A segment's length counts its own two bytes: 2 + 4 for the name + 10 = 16.
    be16(b, 16);
    put(b, "JFIF");
    b.insert(b.end(), {0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    while (comment > 0) {
        // A segment's 16-bit length cannot exceed 65535, so a long comment is split: 70000 becomes
        // segments of 60000 and 10000.
        std::size_t n = std::min<std::size_t>(comment, 60000);
        b.insert(b.end(), {0xFF, 0xFE});
        be16(b, static_cast<unsigned>(n + 2));
        b.insert(b.end(), n, 'c');
        comment -= n;
    }
    b.insert(b.end(), {0xFF, 0xFF, 0xC2}); // a fill byte, then progressive start-of-frame
    // 2 for the length, 1 for the depth, 4 for the sides and 10 for the components make 17. The
    // height comes before the width.
    be16(b, 17);
    b.push_back(8);
    be16(b, h);
    be16(b, w);
    b.insert(b.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// Both size fields stay zero, so the sides must be found without relying on the container's
// lengths.
Bytes riff(std::string_view chunk, const Bytes& payload) {
    Bytes b;
    put(b, "RIFF");
    b.insert(b.end(), {0, 0, 0, 0});
    put(b, "WEBP");
    put(b, chunk);
    b.insert(b.end(), {0, 0, 0, 0});
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes webp_lossy(unsigned w, unsigned h) {
    // Three bytes of frame tag, then the start code that must precede the sides.
    Bytes p{0, 0, 0, 0x9D, 0x01, 0x2A};
    le16(p, w);
    le16(p, h);
    return riff("VP8 ", p);
}

Bytes webp_lossless(unsigned w, unsigned h) {
    // Each side is stored less one in 14 bits, the height above the width. For 16383 by 3 that is
    // 16382 | (2 << 14) = 0xBFFE. A side of 0 would wrap around.
    unsigned bits = (w - 1) | ((h - 1) << 14);
    Bytes p{0x2F};
    le16(p, bits & 0xFFFF);
    le16(p, bits >> 16);
    return riff("VP8L", p);
}

Bytes webp_extended(unsigned w, unsigned h) {
    Bytes p{0x10, 0, 0, 0};
    // Here each side less one takes 24 bits, low byte first: 20000 is stored as 19999, bytes 1F 4E
    // 00. That is more than the lossless form's 14 bits can hold.
    for (unsigned v : {w - 1, h - 1})
        p.insert(p.end(), {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16)});
    return riff("VP8X", p);
}

// The file header and the picture's header, up to its sides: 16-bit in the old 12-byte
// header, signed 32-bit in the 40-byte one (a negative height stores the top row first).
Bytes bmp(unsigned header, int w, int h) {
    Bytes b;
    put(b, "BM");
    b.insert(b.end(), 8, 0); // file size, reserved
    le16(b, 14 + header);    // where the pixels start
    le16(b, 0);
    le16(b, header);
    le16(b, 0);
    for (int side : {w, h}) {
        // The conversion keeps the two's complement bits: -480 becomes 0xFFFFFE20, written as 20
        // FE FF FF.
        const auto v = static_cast<unsigned>(side);
        le16(b, v & 0xFFFF);
        if (header != 12) le16(b, v >> 16);
    }
    return b;
}

// The type always says PNG, whatever the bytes are, so a right size for the other formats shows
// that it was read from the data.
nlohmann::ordered_json image(std::string data) {
    return {{"type", "image"}, {"data", std::move(data)}, {"mimeType", "image/png"}};
}

TEST(ToolResultImages, ReadsEveryFormatAnAnswerDecodes) {
    struct Case {
        const char* name;
        Bytes bytes;
        app::activity::ImageSize size;
    } cases[] = {
        {"png", png(1920, 1080), {1920, 1080}},
        {"gif", gif(320, 200), {320, 200}},
        {"jpeg", jpeg(1024, 768), {1024, 768}},
        {"webp lossy", webp_lossy(640, 480), {640, 480}},
        {"webp lossless", webp_lossless(16383, 3), {16383, 3}},
        {"webp extended", webp_extended(20000, 7), {20000, 7}},
        {"bmp", bmp(40, 640, 480), {640, 480}},
        {"bmp, top row first", bmp(40, 640, -480), {640, 480}},
        {"bmp, old header", bmp(12, 300, 200), {300, 200}},
        // The frame header lies beyond the first 8,192 Base64 characters: read from the whole.
        {"jpeg, late frame", jpeg(3000, 2000, 70000), {3000, 2000}},
    };
    for (const auto& c : cases) {
        auto content = nlohmann::ordered_json::array({image(b64(c.bytes))});
        EXPECT_EQ(app::tool_result_image_sizes(content),
                  std::vector<app::activity::ImageSize>{c.size})
            << c.name;
    }
}

TEST(ToolResultImages, UnreadableBlocksGiveNoSize) {
    std::string good = b64(png(10, 20));
    // Valid Base64, but forty equal bytes match no image signature.
    std::string unknown = b64(Bytes(40, 7));
    // 24 characters are 18 whole bytes, so the text still decodes; the JPEG's first segment alone
    // runs to byte 20.
    std::string truncated = b64(jpeg(5, 5)).substr(0, 24); // the frame header is cut off
    auto content = nlohmann::ordered_json::array({
        {{"type", "text"}, {"text", "hello"}},
        image("!!!!" + good),                            // not Base64
        image(unknown),                                  // not an image
        image(truncated),                                //
        image(good.substr(0, 8) + "=" + good.substr(9)), // padding inside the data
        {{"type", "image"}, {"data", 5}},
        {{"type", 3}},
        "not a block",
        image(good),
    });
    // A bad block is skipped without a placeholder and without stopping the walk, so the good one
    // at the end still counts.
    EXPECT_EQ(app::tool_result_image_sizes(content),
              (std::vector<app::activity::ImageSize>{{10, 20}}));
    EXPECT_TRUE(app::tool_result_image_sizes(nlohmann::ordered_json("x")).empty());
}

TEST(ToolResultImages, DecodesOnlyAWholePrefixOfFourCharacters) {
    // 100 characters of valid Base64 and one stray character: the first 100 are read.
    std::string data = b64(png(300, 400));
    // The PNG's 33 bytes encode to 44 characters without padding, so appending more letters keeps
    // the text valid. Padding there would end the data early.
    data.resize(100, 'A');
    EXPECT_EQ(app::tool_result_image_sizes(nlohmann::ordered_json::array({image(data + "A")})),
              (std::vector<app::activity::ImageSize>{{300, 400}}));
    // 8,193 characters: the whole text is no Base64, but the first 8,192 hold the header.
    std::string padded = data;
    // 8193 is 4 * 2048 + 1, so the last character stands outside any group of four.
    padded.resize(8193, 'A');
    EXPECT_EQ(app::tool_result_image_sizes(nlohmann::ordered_json::array({image(padded)})),
              (std::vector<app::activity::ImageSize>{{300, 400}}));
}

TEST(ToolResultBase64, StrictStandardAlphabet) {
    EXPECT_EQ(base::base64_decode("aGk="), (Bytes{'h', 'i'}));
    EXPECT_EQ(base::base64_decode(""), Bytes{});
    EXPECT_EQ(base::base64_decode("+/8="), (Bytes{0xFB, 0xFF}));
    // In order: missing padding, leftover bits that are not zero, padding inside the data, a group
    // with a single character, a space, the URL alphabet, and two texts joined. The strict decoder
    // refuses the whole input instead of returning the part it could read.
    for (const char* bad : {"aGk", "aGl=", "aG==x===", "a===", "aG k=", "-_8=", "aGk=aGk="})
        EXPECT_FALSE(base::base64_decode(bad).has_value()) << bad;
}

TEST(ToolResultText, SummaryOfAResult) {
    nlohmann::ordered_json result = {
        {"content", nlohmann::ordered_json::array({
                        {{"type", "text"}, {"text", "a"}},
                        image(b64(gif(2, 3))),
                        {{"type", "text"}, {"text", "b"}},
                    })},
    };
    app::ResultText text = app::tool_result_text(result);
    EXPECT_TRUE(text.ok); // no isError
    // Text blocks are joined by a newline; the image between them adds a size but no empty line.
    EXPECT_EQ(text.text(), "a\nb");
    EXPECT_EQ(text.images, (std::vector<app::activity::ImageSize>{{2, 3}}));

    // An error flag does not discard the content: the size is still gathered, and an answer with
    // only an image has empty text.
    result["isError"] = true;
    result["content"] = nlohmann::ordered_json::array({image(b64(gif(4, 5)))});
    text = app::tool_result_text(result);
    EXPECT_FALSE(text.ok);
    EXPECT_EQ(text.text(), "");
    EXPECT_EQ(text.images, (std::vector<app::activity::ImageSize>{{4, 5}}));

    // A call that failed outright has no content, so its message takes the place of the text.
    text = app::tool_result_text(app::RpcFailure{"tool not found"});
    EXPECT_FALSE(text.ok);
    EXPECT_EQ(text.text(), "tool not found");
    EXPECT_TRUE(text.images.empty());
}

} // namespace
