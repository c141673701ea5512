// The number and text forms that appear in messages, map rows and logs.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Debug quoting: the text in double quotes, with \\ \" \t \r \n \0 escaped, and every
// other control, non-printing or combining character as \u{hex}. Invalid UTF-8 bytes
// read as U+FFFD.
std::string debug(std::string_view text);

// A float with `precision` fractional digits, rounded half to even on the exact binary
// value (a value that rounds to zero from below keeps its sign: -0). NaN prints as NaN,
// infinities as inf and -inf.
std::string fixed(double value, int precision);

// A float rounded to a whole number: fixed(value, 0).
inline std::string whole(double value) {
    return fixed(value, 0);
}

// The shortest decimal text that reads back as the same float, in positional notation
// without an exponent and without a fractional part for whole values (3, 0.5, 1000000, -0).
std::string shortest(double value);

} // namespace base
