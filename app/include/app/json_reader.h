// Reads JSON from outside the process: clients' requests and tool arguments.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace app::json_reader {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that JSON read from outside is allowed.
inline constexpr std::size_t MAX_DEPTH = 128;

// Reads one JSON text. Unlike the usual reader it keeps every member of an object, a
// repeated key included, in document order, so that argument decoders can refuse a key
// given twice; lookups by key find its first occurrence. Nesting deeper than 128 levels is
// refused ("recursion limit exceeded"): writing such a value out again would exhaust the
// stack. The error is the reader's own description.
std::expected<Json, std::string> read(std::string_view text);

} // namespace app::json_reader
