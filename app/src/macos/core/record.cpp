/*
 * Reads JSON values into C++ types and describes the same types as JSON Schema fragments. The
 * readers test the JSON type before taking the value, and a mismatch comes back as an error text.
 * Those texts separate a value of the wrong type from an integer of the right type but out of
 * range. The text map and text list readers use the string reader for their items and stop at the
 * first bad one. Integer limits come from an IntKind, which the integer readers and the integer
 * shape both take.
 */
#include "app/macos/core/record.h"

#include "base/json_reader.h"
#include "base/text.h"

namespace app::macos::record {
namespace {

// How the messages name a value that did not fit.
std::string unexpected(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
        auto text = base::shortest(value.get<double>());
        // Text made only of digits and a sign would look like an integer, so 3 becomes 3.0. Text
        // with a point or an exponent is left alone.
        if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
        return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::string:
        return "string " + base::debug(value.get_ref<const std::string&>());
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    // Binary and discarded values are what is left for this case.
    default:
        return "byte array";
    }
}

// Used when the type fits but the range does not: 300 with the expected text u8 gives "invalid
// value: integer `300`, expected u8".
std::string invalid_value(const Json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected(value), expected);
}

} // namespace

std::string invalid_type(const Json& value, std::string_view expected) {
    return base::json::invalid_type(unexpected(value), expected);
}

std::string unknown_field(std::string_view key, const std::vector<std::string_view>& expected) {
    std::string list;
    if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
    // The wording follows the count: `a`, then `a` or `b`, then one of `a`, `b`, `c`.
    if (expected.size() == 1)
        list = fmt::format("`{}`", expected[0]);
    else if (expected.size() == 2)
        list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
    else {
        list = "one of ";
        for (std::size_t i = 0; i < expected.size(); ++i)
            list += fmt::format("{}`{}`", i ? ", " : "", expected[i]);
    }
    return fmt::format("unknown field `{}`, expected {}", key, list);
}

base::Result<std::string> read_string(const Json& value) {
    if (!value.is_string()) return base::err(invalid_type(value, "a string"));
    return value.get<std::string>();
}

base::Result<double> read_number(const Json& value) {
    // Integers pass too, so 3 is read as 3.0. Beyond 2^53 a double can no longer hold every
    // integer exactly.
    if (!value.is_number()) return base::err(invalid_type(value, "f64"));
    return value.get<double>();
}

base::Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return base::err(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

base::Result<std::int64_t> read_signed(const Json& value, const IntKind& kind) {
    // This test must come first: is_number_integer is also true for unsigned values, and reading
    // 2^63 as a signed number would turn it negative.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > kind.max) return base::err(invalid_value(value, kind.expected));
        // The cast keeps the value only while kind.max is no more than INT64_MAX.
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        // The v > 0 test guards the cast, since -1 as unsigned is 2^64 - 1 and would exceed every
        // smaller maximum.
        if (v < kind.min || (v > 0 && static_cast<std::uint64_t>(v) > kind.max))
            return base::err(invalid_value(value, kind.expected));
        return v;
    }
    // Floating point numbers end here as a wrong type, even 5.0.
    return base::err(invalid_type(value, kind.expected));
}

base::Result<std::uint64_t> read_unsigned(const Json& value, const IntKind& kind) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > kind.max) return base::err(invalid_value(value, kind.expected));
        return v;
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        // Negative values are refused before the cast, which would otherwise make large positive
        // numbers of them.
        if (v < 0 || static_cast<std::uint64_t>(v) > kind.max)
            return base::err(invalid_value(value, kind.expected));
        return static_cast<std::uint64_t>(v);
    }
    return base::err(invalid_type(value, kind.expected));
}

// One item that is not a string fails the whole map. The result is sorted by key, whatever the
// order in the JSON.
base::Result<std::map<std::string, std::string>> read_text_map(const Json& value) {
    if (!value.is_object()) return base::err(invalid_type(value, "a map"));
    std::map<std::string, std::string> out;
    for (auto& [key, item] : value.get_ref<const Json::object_t&>())
        out.insert_or_assign(key, TRY(read_string(item)));
    return out;
}

base::Result<std::vector<std::string>> read_text_list(const Json& value) {
    if (!value.is_array()) return base::err(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    for (auto& item : value)
        out.push_back(TRY(read_string(item)));
    return out;
}

base::Result<std::vector<Json>> read_json_list(const Json& value) {
    if (!value.is_array()) return base::err(invalid_type(value, "a sequence"));
    // The items are copied unchecked, nulls and mixed types included.
    return value.get_ref<const Json::array_t&>();
}

Json string_shape() {
    return Json::object({{"type", "string"}});
}

Json number_shape() {
    return Json::object({{"type", "number"}, {"format", "double"}});
}

Json bool_shape() {
    return Json::object({{"type", "boolean"}});
}

Json int_shape(const IntKind& kind) {
    Json shape = Json::object({{"type", "integer"}, {"format", kind.format}});
    // Only some limits are written out: a range of 0 to 255 gets both, another range starting at 0
    // gets the minimum alone, and a signed one leaves its limits to the format.
    if (kind.min == 0) shape["minimum"] = 0;
    if (kind.min == 0 && kind.max == UINT8_MAX) shape["maximum"] = 255;
    return shape;
}

Json text_map_shape() {
    return Json::object({{"type", "object"}, {"additionalProperties", string_shape()}});
}

Json text_list_shape() {
    return Json::object({{"type", "array"}, {"items", string_shape()}});
}

Json json_list_shape() {
    // A schema of true accepts any value, which matches read_json_list.
    return Json::object({{"type", "array"}, {"items", true}});
}

} // namespace app::macos::record
