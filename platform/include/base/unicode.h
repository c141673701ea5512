// Unicode helpers. Texts are UTF-8; platform texts come in as UTF-16 and are counted in
// UTF-16 units where the platform counts so (text ranges, typing limits).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Decodes the code point at `pos` and advances `pos`; an invalid sequence reads as
// U+FFFD and advances one byte.
char32_t next_char(std::string_view text, std::size_t& pos);

// Where the code point before `pos` starts: back over UTF-8 continuation bytes; 0 at the start.
std::size_t previous_char_start(std::string_view text, std::size_t pos);

void append_utf8(std::string& out, char32_t c);

bool valid_utf8(std::string_view text);
// Why bytes that should be text were refused.
inline constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";
// Invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// U+FEFF in UTF-8, which some editors put at the start of a file.
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// The text after every byte-order mark it starts with.
std::string_view skip_byte_order_marks(std::string_view text);
// The text after the one byte-order mark it may start with.
std::string_view skip_one_byte_order_mark(std::string_view text);

// Full Unicode lower-casing, independent of the locale (final sigma included).
std::string lower(std::string_view text);
// Only A to Z lower-cased; every other byte kept (host names, ASCII case-insensitive names).
std::string ascii_lower(std::string_view text);

// The White_Space property.
bool is_space(char32_t c);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Only ASCII white space (space, \t, \n, \r, \f, \v) trimmed at both ends.
std::string_view trim_ascii(std::string_view text);

// Number of Unicode scalar values.
std::size_t char_count(std::string_view text);
// The first `count` scalar values.
std::string_view char_prefix(std::string_view text, std::size_t count);
// The longest prefix of at most `bytes` bytes that ends on a character boundary.
std::string_view byte_prefix(std::string_view text, std::size_t bytes);

// Length in UTF-16 code units.
std::size_t utf16_length(std::string_view text);
std::u16string to_utf16(std::string_view text);
// Fails on an unpaired surrogate.
std::optional<std::string> from_utf16(std::u16string_view units);
// Unpaired surrogates read as U+FFFD.
std::string from_utf16_lossy(std::u16string_view units);

} // namespace base
