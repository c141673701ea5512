// Every picture decoder meets mutated pictures of its format, and the files that once broke
// one, and answers a picture within the limits or the refusal; it never reads outside its
// input (the sanitized run of these tests is what sees that).
#include "app/macos/feedback/picture.h"
#include "test_pictures.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

namespace picture = app::macos::feedback::picture;
using test_pictures::bmp_raw;
using test_pictures::le_bytes;

// Decodes an exact copy of `bytes`, so that a read past the end leaves the buffer.
void expect_sound(const std::string& bytes, const std::string& name) {
    std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    auto p = picture::decode(exact);
    if (!p) {
        EXPECT_EQ(p.error(), picture::UNSUPPORTED) << name;
        return;
    }
    EXPECT_TRUE(p->width > 0 && p->width <= picture::MAX_SIDE && p->height > 0 &&
                p->height <= picture::MAX_SIDE)
        << name;
    EXPECT_TRUE(p->channels >= 1 && p->channels <= 4) << name;
    EXPECT_EQ(p->pixels.size(), std::size_t{p->width} * p->height * p->channels) << name;
    EXPECT_LE(p->pixels.size(), picture::MAX_DECODED_BYTES) << name;
}

// One to four random edits: bit flips, bytes and words set to edge values, cuts, repeats.
std::string mutate(std::string bytes, std::mt19937& random) {
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n)(random);
    };
    const std::uint32_t words[] = {0,      1,       0x7f,       0x80,       0xff,
                                   0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xffffffff};
    for (std::size_t edits = 1 + pick(3); edits > 0 && !bytes.empty(); --edits) {
        std::size_t at = pick(bytes.size() - 1);
        switch (pick(4)) {
        case 0:
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << pick(7)));
            break;
        case 1:
            bytes[at] = static_cast<char>(words[pick(4)]);
            break;
        case 2: {
            std::string word = le_bytes(words[pick(std::size(words) - 1)], 4);
            if (pick(1)) std::reverse(word.begin(), word.end());
            bytes.replace(at, std::min<std::size_t>(4, bytes.size() - at), word);
            break;
        }
        case 3:
            bytes.resize(at);
            break;
        default:
            bytes.insert(at, bytes.substr(pick(bytes.size() - 1), 1 + pick(64)));
        }
    }
    return bytes;
}

TEST(PictureFuzz, MutatedPicturesOfEveryFormat) {
    using test_pictures::JpegScan;
    const std::string masks565 = le_bytes(0xf800, 4) + le_bytes(0x07e0, 4) + le_bytes(0x001f, 4);
    const std::string palette = le_bytes(0x0000ff, 4) + le_bytes(0x00ff00, 4);
    const std::pair<const char*, std::string> seeds[] = {
        {"png", test_pictures::png(16, 12)},
        {"grey png", test_pictures::png(16, 12, 1)},
        {"rgba png", test_pictures::png(16, 12, 4)},
        {"jpeg", test_pictures::jpeg(16, 12)},
        {"progressive jpeg",
         test_pictures::progressive_jpeg(32, 24, {{1, 0, 1}, {1, 1, 0}, {2, 0, 0}})},
        {"webp", test_pictures::webp(16, 12)},
        {"gif", test_pictures::gif(16, 12)},
        {"bmp", test_pictures::bmp(5, 3)},
        {"8-bit bmp", bmp_raw(2, 2, 8, 0, palette, std::string("\x01\x00\0\0\x00\x01\0\0", 8))},
        {"16-bit masked bmp", bmp_raw(2, -2, 16, 3, masks565, std::string(8, '\x5a'))},
    };
    std::mt19937 random(20261215);
    for (const auto& [name, seed] : seeds) {
        expect_sound(seed, name);
        for (int i = 0; i < 2000; ++i)
            expect_sound(mutate(seed, random), std::string(name) + " mutant " + std::to_string(i));
    }
}

// Inputs that broke a decoder once, kept as they were found.
TEST(PictureFuzz, FilesThatOnceBrokeADecoder) {
    using test_pictures::JpegScan;
    const std::pair<const char*, std::string> crashes[] = {
        // 2-byte pixels read as 3: past the row and the file.
        {"16-bit bmp without a red mask",
         bmp_raw(6, 3, 16, 3, le_bytes(0, 4) + le_bytes(0x07e0, 4) + le_bytes(0x001f, 4),
                 std::string(36, '\xff'))},
        {"jpeg with 20,000 scans",
         test_pictures::progressive_jpeg(512, 512, std::vector<JpegScan>(20'000, {1, 0, 0}))},
        {"8192 x 8192 progressive jpeg", test_pictures::progressive_jpeg(8192, 8192, {{1, 0, 0}})},
        // A palette of 5 bits a pixel: the palette check shifted by a negative count.
        {"5-bit bmp",
         bmp_raw(4, 1, 5, 0, le_bytes(0x0000ff, 4) + le_bytes(0x00ff00, 4), std::string(4, '\0'))},
    };
    for (const auto& [name, bytes] : crashes) {
        std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        EXPECT_EQ(picture::decode(exact).error(), picture::UNSUPPORTED) << name;
    }
}

} // namespace
