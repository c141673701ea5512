// The number and text forms that appear in messages, map rows and logs.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The ways a text is written between double quotes. All escape \\ \" \t \r \n.
enum class Quoting {
    // Messages and logs: also \0, and every other control, non-printing or combining
    // character as \u{hex}. Invalid UTF-8 bytes read as U+FFFD.
    debug,
    // JSON strings: also \b \f, other bytes below 0x20 as \u00xx (lower-case hex); all
    // other bytes as they are.
    json,
    // TOML basic strings: also \b \f, other bytes below 0x20 and 0x7F as \u00XX
    // (upper-case hex); all other bytes as they are.
    toml,
};

// Appends the text, quoted and escaped as `style` writes it.
void append_quoted(std::string& out, std::string_view text, Quoting style);

inline std::string quoted(std::string_view text, Quoting style) {
    std::string out;
    append_quoted(out, text, style);
    return out;
}

// Debug quoting: quoted(text, Quoting::debug).
inline std::string debug(std::string_view text) {
    return quoted(text, Quoting::debug);
}

// A float with `precision` fractional digits, rounded half to even on the exact binary
// value (a value that rounds to zero from below keeps its sign: -0). NaN prints as NaN,
// infinities as inf and -inf.
std::string fixed(double value, int precision);

// A float rounded to a whole number: fixed(value, 0).
inline std::string whole(double value) {
    return fixed(value, 0);
}

// The shortest decimal digits that read back as the same finite float: the value is
// (negative ? -1 : 1) * 0.`digits` * 10^`point`. Zero is the digits "0" with point 1.
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    int point = 0;
};
ShortestDigits shortest_digits(double value);

// The shortest decimal text that reads back as the same float, in positional notation
// without an exponent and without a fractional part for whole values (3, 0.5, 1000000, -0).
std::string shortest(double value);

} // namespace base
