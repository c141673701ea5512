/*
 * Checks lower-casing, trimming, byte order marks, UTF-16 conversion and the cutting and
 * validation of UTF-8 text. Lengths come in three units that must not be mixed: bytes, characters
 * and UTF-16 units. Most helpers come in pairs, a Unicode one and an ASCII one, or a strict one
 * and a lossy one, and the tests pin where the two differ.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>
#include <string>
#include <unicode/uchar.h>

namespace {

// Full casing looks at context and can change the length: a sigma at the end of a word gets its
// final form, and İ becomes two characters. Offsets into the input therefore do not hold in the
// result.
TEST(Unicode, FullLowerCasing) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Notes", "notes"},
        {"ПРИВЕТ", "привет"},
        {"ΟΔΟΣ", "οδος"},         // final sigma
        {"İstanbul", "i̇stanbul"}, // dotted capital I lower-cases to i + combining dot
        {"ẞ", "ß"},
        {"😀 MiXeD", "😀 mixed"},
    };
    for (auto& c : cases)
        EXPECT_EQ(base::lower(c.in), c.out) << c.in;
}

// ASCII is answered without ICU, as ICU answers it.
TEST(Unicode, AsciiAsIcuSaysIt) {
    for (char32_t c = 0; c < 0x80; ++c) {
        EXPECT_EQ(base::is_space(c),
                  u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE))
            << int(c);
        // Built by length, since the loop starts at NUL.
        const std::string one(1, static_cast<char>(c));
        EXPECT_EQ(base::lower(one), std::string(1, static_cast<char>(u_tolower(UChar32(c)))))
            << int(c);
    }
}

TEST(Unicode, AsciiLowerCasingLeavesOtherLettersAlone) {
    // Only A to Z change, so every byte keeps its place.
    EXPECT_EQ(base::ascii_lower("Chat.OpenAI.COM ПРИВЕТ İ"), "chat.openai.com ПРИВЕТ İ");
}

TEST(Unicode, TrimsWhiteSpaceProperty) {
    EXPECT_EQ(base::trim(" \t\n a b \r"), "a b");
    EXPECT_EQ(base::trim("\u00a0\u3000x\u2029"), "x");
    EXPECT_EQ(base::trim("\u200bx"), "\u200bx"); // zero width space is not White_Space
    EXPECT_EQ(base::trim("   "), "");
    EXPECT_EQ(base::trim_start("  a "), "a ");
    EXPECT_EQ(base::trim_end("  a "), "  a");
    EXPECT_EQ(base::trim_ascii(" \t\v\f a b \r\n"), "a b");
    // The no-break space is outside ASCII, so it stays here although trim() removes it.
    EXPECT_EQ(base::trim_ascii("\u00a0x\u00a0"), "\u00a0x\u00a0");
    EXPECT_EQ(base::trim_ascii(" \t "), "");
}

TEST(Unicode, ByteOrderMarksAreSkippedAllOrOne) {
    const std::string two = std::string(base::BYTE_ORDER_MARK) + std::string(base::BYTE_ORDER_MARK);
    EXPECT_EQ(base::skip_byte_order_marks(two + "{}"), "{}");
    EXPECT_EQ(base::skip_one_byte_order_mark(two + "{}"),
              std::string(base::BYTE_ORDER_MARK) + "{}");
    // Only leading marks are skipped; one at the end is content.
    EXPECT_EQ(base::skip_byte_order_marks("{}\xEF\xBB\xBF"), "{}\xEF\xBB\xBF");
    // Two of the mark's three bytes are not a mark and stay.
    EXPECT_EQ(base::skip_one_byte_order_mark("\xEF\xBB"), "\xEF\xBB");
}

TEST(Unicode, Utf16LengthsAndRoundTrips) {
    EXPECT_EQ(base::utf16_length("abc"), 3u);
    // The emoji lies above U+FFFF and takes a surrogate pair: 1 + 2 + 1 units.
    EXPECT_EQ(base::utf16_length("a😀b"), 4u);
    EXPECT_EQ(base::utf16_length("Привет"), 6u);
    std::u16string units = base::to_utf16("a😀b");
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(base::from_utf16(units), "a😀b");
    // Cutting the emoji in half leaves an unpaired surrogate.
    EXPECT_EQ(base::from_utf16(units.substr(0, 2)), std::nullopt);
    EXPECT_EQ(base::from_utf16_lossy(units.substr(0, 2)), "a\ufffd");
}

TEST(Unicode, CharacterBoundaries) {
    // Three characters in seven bytes: 1 + 2 + 4.
    EXPECT_EQ(base::char_count("aé😀"), 3u);
    EXPECT_EQ(base::char_prefix("aé😀z", 3), "aé😀");
    EXPECT_EQ(base::char_prefix("ab", 5), "ab");
    EXPECT_EQ(base::byte_prefix("aé", 2), "a"); // é is two bytes; do not split it
    EXPECT_EQ(base::byte_prefix("aé", 3), "aé");
}

TEST(Unicode, InvalidUtf8) {
    EXPECT_TRUE(base::valid_utf8("Привет 😀"));
    // In order: a byte UTF-8 never uses, a sequence cut short, an encoded surrogate, an overlong
    // slash, and a value past U+10FFFF.
    for (const char* bad : {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"})
        EXPECT_FALSE(base::valid_utf8(bad)) << bad;
    EXPECT_EQ(base::utf8_lossy("a\xffz"), "a\ufffdz");
    EXPECT_EQ(base::char_count("\xe2\x82"), 2u); // each stray byte counts once
}

} // namespace
