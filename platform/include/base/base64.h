// Standard Base64 (RFC 4648 alphabet, with padding).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Strict: padding required, no white space, no stray bits; none when the text is not such
// Base64.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);
std::string base64_encode(std::span<const unsigned char> bytes);

} // namespace base
