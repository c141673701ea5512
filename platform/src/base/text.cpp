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

std::string debug(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = next_char(text, i);
        switch (c) {
        case U'\\':
            out += "\\\\";
            break;
        case U'"':
            out += "\\\"";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\0':
            out += "\\0";
            break;
        default:
            if (escaped(c))
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            else
                append_utf8(out, c);
        }
    }
    out += '"';
    return out;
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

std::string shortest(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Shortest round-trip digits in scientific form, d.ddde±x, then laid out positionally.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, e))
        if (ch != '.') digits += ch;
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    int point = exponent + 1; // digits before the decimal point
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
