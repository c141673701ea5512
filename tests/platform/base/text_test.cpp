/*
 * Checks how text is quoted for debug output, JSON and TOML, and how doubles are written as plain
 * decimals. Tables pair each input with its exact output, so a change in a single escape or
 * rounding step shows up. Neither number format falls back to an exponent, however large or small
 * the value.
 */
#include "base/text.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(Debug, QuotesAndEscapes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"it's", R"("it's")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
        {"bell\x07 del\x7f", R"("bell\u{7} del\u{7f}")"},
        {"zero\u200bwidth", R"("zero\u{200b}width")"}, // format character
        {"nbsp\u00a0", R"("nbsp\u{a0}")"},             // space other than U+0020
        {"e\u0301", R"("e\u{301}")"},                  // combining mark
        {"line\u2028", R"("line\u{2028}")"},
        {"Привет 😀 ש", R"("Привет 😀 ש")"},
        {"bad\xff", "\"bad\xef\xbf\xbd\""}, // invalid byte reads as U+FFFD
    };
    for (auto& c : cases)
        EXPECT_EQ(base::debug(c.in), c.out) << c.in;
    // The length is given because a plain C string would end at the NUL and drop the x after it.
    EXPECT_EQ(base::debug(std::string_view("nul\0x", 5)), R"("nul\0x")");
}

// The three quoting styles share their common escapes and differ in the rest.
TEST(Quoted, EachStyleEscapesItsOwnSet) {
    using base::Quoting;
    // Views rather than C strings, so that a case can hold a NUL byte.
    struct Case {
        std::string_view in;
        Quoting style;
        std::string_view out;
    };
    const Case cases[] = {
        {"a\"b\\c\t\r\n", Quoting::debug, R"("a\"b\\c\t\r\n")"},
        {"a\"b\\c\t\r\n", Quoting::json, R"("a\"b\\c\t\r\n")"},
        {"a\"b\\c\t\r\n", Quoting::toml, R"("a\"b\\c\t\r\n")"},
        {"\b\f\x1f\x7f", Quoting::debug, R"("\u{8}\u{c}\u{1f}\u{7f}")"},
        {"\b\f\x1f\x7f", Quoting::json, "\"\\b\\f\\u001f\x7f\""},
        {"\b\f\x1f\x7f", Quoting::toml, R"("\b\f\u001F\u007F")"},
        {std::string_view("\0", 1), Quoting::debug, R"("\0")"},
        {std::string_view("\0", 1), Quoting::json, R"("\u0000")"},
        // Bytes that are not UTF-8 pass through the file formats untouched.
        {"\xff\xc3\xa9", Quoting::debug, "\"\xef\xbf\xbd\xc3\xa9\""},
        {"\xff\xc3\xa9", Quoting::json, "\"\xff\xc3\xa9\""},
        {"\xff\xc3\xa9", Quoting::toml, "\"\xff\xc3\xa9\""},
    };
    // The input is printed through debug() so that control bytes in a failing case can be read.
    for (auto& c : cases)
        EXPECT_EQ(base::quoted(c.in, c.style), c.out)
            << base::debug(c.in) << " style " << static_cast<int>(c.style);
}

// A tie exists only when the double holds the half exactly: 0.125 does and goes to the even 0.12,
// and 0.375 goes to 0.38. The sign survives rounding to zero, so -0.4 gives "-0".
TEST(Fixed, RoundsHalfToEvenOnTheExactValue) {
    struct Case {
        double value;
        int precision;
        const char* out;
    } cases[] = {
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {-0.4, 0, "-0"},
        {-0.5, 0, "-0"},
        {-1.5, 0, "-2"},
        {1234.56, 0, "1235"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {2.675, 2, "2.67"}, // 2.675 is just below the half
        {1e21, 0, "1000000000000000000000"},
        {5.0, 1, "5.0"},
        {-2.5, 0, "-2"},
        {4503599627370496.5, 0, "4503599627370496"}, // 2^52 + 0.5
        {9007199254740992.0, 0, "9007199254740992"},
        {-0.0, 0, "-0"},
        {1e-300, 0, "0"},
    };
    for (auto& c : cases)
        EXPECT_EQ(base::fixed(c.value, c.precision), c.out) << c.value;
    // Values that are not finite have no digits and come out as words, with the sign kept for
    // infinity.
    EXPECT_EQ(base::whole(std::nan("")), "NaN");
    EXPECT_EQ(base::whole(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(base::whole(-std::numeric_limits<double>::infinity()), "-inf");
}

// Expects the fewest digits that read back as the same double, so a third stops after sixteen 3s
// and 0.1 stays "0.1".
TEST(Shortest, PositionalRoundTrip) {
    struct Case {
        double value;
        const char* out;
    } cases[] = {
        {3, "3"},
        {0.5, "0.5"},
        {1000000, "1000000"},
        {-0.0, "-0"},
        {0, "0"},
        {0.1, "0.1"},
        {0.25, "0.25"},
        {1.0 / 3, "0.3333333333333333"},
        {1e-7, "0.0000001"},
        {123.456, "123.456"},
        {-2.5, "-2.5"},
        {1e21, "1000000000000000000000"},
    };
    for (auto& c : cases)
        EXPECT_EQ(base::shortest(c.value), c.out) << c.value;
    // The smallest positive double needs 326 characters: "0.", 323 zeros and the 5. Any fixed
    // buffer behind shortest() has to hold that.
    EXPECT_EQ(base::shortest(5e-324), "0." + std::string(323, '0') + "5");
}

} // namespace
