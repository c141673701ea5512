#include "base/text.h"

#include "base/unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <unicode/uchar.h>

namespace base {

namespace {

// Characters that debug quoting writes as \u{...}: controls, format characters,
// surrogates, private use, unassigned, line and paragraph separators, spaces other than
// U+0020, and combining marks.
bool escaped(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    case U_SPACE_SEPARATOR:
        return c != U' ';
    default:
        return u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND);
    }
}

} // namespace

namespace {

// The escapes every style shares.
const char* common_escape(char32_t c) {
    switch (c) {
    case U'\\':
        return "\\\\";
    case U'"':
        return "\\\"";
    case U'\t':
        return "\\t";
    case U'\r':
        return "\\r";
    case U'\n':
        return "\\n";
    default:
        return nullptr;
    }
}

void append_debug(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = next_char(text, i);
        if (const char* e = common_escape(c))
            out += e;
        else if (c == U'\0')
            out += "\\0";
        else if (escaped(c))
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else
            append_utf8(out, c);
    }
}

// JSON and TOML escape bytes, leaving UTF-8 sequences (valid or not) as they are.
void append_bytes(std::string& out, std::string_view text, Quoting style) {
    for (char ch : text) {
        auto u = static_cast<unsigned char>(ch);
        if (const char* e = common_escape(u))
            out += e;
        else if (ch == '\b')
            out += "\\b";
        else if (ch == '\f')
            out += "\\f";
        else if (u < 0x20 || (style == Quoting::toml && u == 0x7F))
            out +=
                style == Quoting::json ? fmt::format("\\u{:04x}", u) : fmt::format("\\u{:04X}", u);
        else
            out += ch;
    }
}

} // namespace

void append_quoted(std::string& out, std::string_view text, Quoting style) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    if (style == Quoting::debug)
        append_debug(out, text);
    else
        append_bytes(out, text, style);
    out += '"';
}

std::string fixed(double value, int precision) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    precision = std::clamp(precision, 0, 100);
    // Every bounds text of a screen map comes here: below 2^53 the rounding to a whole
    // number is exact in a double (ties to even under the default rounding mode), which
    // spares the C library's decimal expansion.
    if (precision == 0 && std::abs(value) < 0x1p53) {
        double rounded = std::nearbyint(value);
        if (rounded == 0) return std::signbit(rounded) ? "-0" : "0";
        char digits[24];
        auto [end, ec] =
            std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(rounded));
        return std::string(digits, end);
    }
    // glibc prints the exact binary value rounded half to even, like the formats we mirror.
    // The widest double in fixed notation has 309 digits before the point.
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, "%.*f", precision, value);
    return std::string(buf, static_cast<std::size_t>(n));
}

ShortestDigits shortest_digits(double value) {
    // Shortest round-trip digits in scientific form, d.ddde±x.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    ShortestDigits out;
    if (sci.front() == '-') {
        out.negative = true;
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    for (char ch : sci.substr(0, e))
        if (ch != '.') out.digits += ch;
    std::string_view exponent = sci.substr(e + 1);
    if (exponent.front() == '+') exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), out.point);
    out.point += 1;
    return out;
}

std::string shortest(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    auto [negative, digits, point] = shortest_digits(value);
    std::string out = negative ? "-" : "";
    if (digits == "0") return out + "0";
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

} // namespace base
