/*
 * Decodes, encodes, measures, trims and lower-cases UTF-8 text, and converts it to and from
 * UTF-16. Most of the walks over characters go through next_char, which takes a position, moves it
 * forward by at least one byte and answers U+FFFD for a bad byte. Counting, trimming and
 * conversion therefore agree on what one character is, even in malformed text. The functions that
 * return a view point into the caller's text, which must outlive the result.
 */
#include "base/unicode.h"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace base {

// Requires pos to be inside the text. A good sequence moves pos past all its bytes; a bad one
// moves it by a single byte, so decoding resumes at the very next byte. E2 82 AC gives U+20AC,
// while E2 82 at the end of the text gives U+FFFD twice.
char32_t next_char(std::string_view s, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    // C0 and C1 could only begin overlong forms and F5 upwards only values above U+10FFFF, so
    // neither is taken as a lead byte.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        extra = 1, c = b0 & 0x1F, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        extra = 2, c = b0 & 0x0F, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        extra = 3, c = b0 & 0x07, min = 0x10000;
    else {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i <= extra; ++i) {
        if (pos + i >= s.size() || (byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(pos + i) & 0x3F);
    }
    // Refuses what the lead byte alone does not rule out: E0 80 80 decodes to 0, below the minimum
    // of 0x800 for three bytes, and ED A0 80 to the surrogate D800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += extra + 1;
    return c;
}

// Steps back over continuation bytes to a lead byte: in "a€", four bytes long, position 4 gives 1.
// A position past the end counts as the end, and 0 stays 0.
std::size_t previous_char_start(std::string_view s, std::size_t pos) {
    pos = std::min(pos, s.size());
    if (pos == 0) return 0;
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80)
        --pos;
    return pos;
}

// Does not check the code point, so surrogates and values above U+10FFFF must be replaced by the
// caller beforehand, as decode_utf16 does for lone surrogates.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

// Whether the bytes at `pos` hold a well-formed sequence (a U+FFFD read from the text
// itself is well-formed; one made up for a bad byte is not).
bool well_formed_at(std::string_view s, std::size_t pos, std::size_t next) {
    // next_char moves by one byte only for ASCII or a bad byte, so a single step over a byte of
    // 0x80 or more means malformed.
    return next - pos > 1 || static_cast<unsigned char>(s[pos]) < 0x80;
}

} // namespace

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t start = i;
        next_char(s, i);
        if (!well_formed_at(s, start, i)) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    if (valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();)
        append_utf8(out, next_char(s, i));
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string lower(std::string_view text) {
    // ASCII lower-cases letter by letter in the root locale, without the trip through UTF-16:
    // names compared by their lower case are mostly ASCII, and many are compared at once.
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ascii_lower(text);
    std::u16string src = to_utf16(text);
    // Lower-casing can lengthen the text: U+0130 becomes two units, so nine of them need 18 where
    // 9 + 8 = 17 are at hand. ICU then reports an overflow and returns the length it needs, which
    // sizes the second attempt.
    std::u16string dst(src.size() + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                             reinterpret_cast<const UChar*>(src.data()),
                             static_cast<int32_t>(src.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dst.assign(static_cast<std::size_t>(n), u'\0');
        status = U_ZERO_ERROR;
        n = u_strToLower(reinterpret_cast<UChar*>(dst.data()), n,
                         reinterpret_cast<const UChar*>(src.data()),
                         static_cast<int32_t>(src.size()), "", &status);
    }
    // When ICU fails, the text comes back in its own case, with bad bytes replaced.
    if (U_FAILURE(status)) return utf8_lossy(text);
    dst.resize(static_cast<std::size_t>(n));
    return from_utf16_lossy(dst);
}

std::string_view skip_byte_order_marks(std::string_view text) {
    while (text.starts_with(BYTE_ORDER_MARK))
        text.remove_prefix(BYTE_ORDER_MARK.size());
    return text;
}

// A second mark stays in the text, unlike in skip_byte_order_marks.
std::string_view skip_one_byte_order_mark(std::string_view text) {
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    return text;
}

bool is_space(char32_t c) {
    // ASCII's White_Space, without asking ICU: tab to carriage return, and the blank.
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Decodes ahead on a copy, so that i stays at the start of the first character that is not
        // a space.
        std::size_t next = i;
        if (!is_space(next_char(s, next))) break;
        i = next;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    // The scan runs forwards over the whole text, as next_char only decodes in that direction;
    // text of nothing but spaces leaves 0 and gives an empty view.
    std::size_t end = 0; // end of the last non-space character
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = next_char(s, i);
        if (!is_space(c)) end = i;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

std::string_view trim_ascii(std::string_view s) {
    constexpr std::string_view SPACE = " \t\n\r\f\v";
    auto first = s.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(SPACE) - first + 1);
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n)
        next_char(s, i);
    return n;
}

std::string_view char_prefix(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < s.size(); ++n)
        next_char(s, i);
    return s.substr(0, i);
}

std::string_view byte_prefix(std::string_view s, std::size_t bytes) {
    if (bytes >= s.size()) return s;
    // s[end] is the first byte left out; while it continues a character, the cut moves back. In
    // "a€" a limit of 3 falls inside the sign, so the result is "a".
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

// Equals the size of what to_utf16 returns for the same text, without building it.
std::size_t utf16_length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();)
        n += next_char(s, i) >= 0x10000 ? 2 : 1;
    return n;
}

std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    // Enough for any text: each character takes no more UTF-16 units than it has bytes.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = next_char(s, i);
        if (c >= 0x10000) {
            // The 20 bits left are split into two halves: U+1F600 leaves 0xF600, which gives D83D
            // and DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

namespace {

// Joins surrogate pairs, D83D DE00 giving U+1F600 again. A lone surrogate ends the strict
// conversion without a result and becomes U+FFFD in the lossy one.
std::optional<std::string> decode_utf16(std::u16string_view u, bool lossy) {
    std::string out;
    out.reserve(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) {
        char32_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 &&
            u[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (!lossy) return std::nullopt;
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

} // namespace

std::optional<std::string> from_utf16(std::u16string_view u) {
    return decode_utf16(u, false);
}

std::string from_utf16_lossy(std::u16string_view u) {
    // A lossy conversion never returns nullopt, so the dereference always finds a value.
    return *decode_utf16(u, true);
}

} // namespace base
