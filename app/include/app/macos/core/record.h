// One description per argument record drives both its decoder and its input schema:
// the fields in declaration order, each with its JSON name, kind, doc text and default.
// The records themselves are in the tool families' headers (app/macos/tools/).
//
// Decoding rules shared by every record: field names match exactly; an optional field
// takes null as absent; a flag or defaulted text that is absent takes its default, but
// null is a type error; no number or flag is accepted as a string; keys that name no
// field are ignored, or refused in strict records; a key given twice is refused. The
// first fault in object order is the one reported.
#pragma once

#include "base/json_reader.h"
#include "base/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::macos {
// A call's arguments, and every value inside them.
using Json = nlohmann::ordered_json;
} // namespace app::macos

namespace app::macos::schema {
class Generator;
// A reference to the definition of a nested record (schema.h).
template <class S> nlohmann::ordered_json reference(Generator& generator);
} // namespace app::macos::schema

namespace app::macos::record {

// The decoder's messages (with base::json::missing_field and duplicate_field).
std::string invalid_type(const Json& value, std::string_view expected);
std::string unknown_field(std::string_view key, const std::vector<std::string_view>& expected);

// An integer field's width and sign: its schema format, the name its messages use for
// it, and its range.
struct IntKind {
    std::string_view format;
    std::string_view expected;
    std::int64_t min;
    std::uint64_t max;
};

inline constexpr IntKind U8{"uint8", "u8", 0, UINT8_MAX};
inline constexpr IntKind U32{"uint32", "u32", 0, UINT32_MAX};
inline constexpr IntKind I32{"int32", "i32", INT32_MIN, INT32_MAX};
inline constexpr IntKind U64{"uint64", "u64", 0, UINT64_MAX};
inline constexpr IntKind USIZE{"uint", "usize", 0, SIZE_MAX};

// Value readers: the value, or the type or value error.
base::Result<std::string> read_string(const Json& value);
base::Result<double> read_number(const Json& value);
base::Result<bool> read_bool(const Json& value);
// In the kind's range; the caller narrows it to the field's type.
base::Result<std::int64_t> read_signed(const Json& value, const IntKind& kind);
base::Result<std::uint64_t> read_unsigned(const Json& value, const IntKind& kind);
// A map from text to text; a key given twice keeps its last value.
base::Result<std::map<std::string, std::string>> read_text_map(const Json& value);
base::Result<std::vector<std::string>> read_text_list(const Json& value);
base::Result<std::vector<Json>> read_json_list(const Json& value);

// Schema shapes of the field kinds.
Json string_shape();
Json number_shape();
Json bool_shape();
Json int_shape(const IntKind& kind);
Json text_map_shape();
Json text_list_shape();
Json json_list_shape();

template <class R> struct Field {
    std::string_view name;
    // Doc text, the property's "description"; empty for none.
    std::string_view description;
    // Absent or null leaves the field unset; its schema admits null.
    bool optional = false;
    // Absent is the missing-field error.
    bool required = false;
    // The property's "default".
    std::optional<Json> schema_default;
    std::function<Json(schema::Generator&)> shape;
    std::function<base::Result<>(R&, const Json&)> decode;
    // Sets the default when the field was not given; none for optional fields.
    std::function<void(R&)> set_default;
};

template <class R> struct Record {
    // The short name: the schema's "title" and its definition name.
    std::string_view schema_name;
    // The full type name, for defects reported about the record.
    std::string_view type_name;
    // Refuse keys that name no field.
    bool strict = false;
    std::vector<Field<R>> fields;
};

// Decodes a record from a JSON object, or gives the decoder's one-sentence message.
template <class R> base::Result<R> decode(const Record<R>& record, const Json& value) {
    if (!value.is_object())
        return base::err(invalid_type(value, "struct " + std::string(record.schema_name)));
    R out{};
    std::vector<bool> seen(record.fields.size(), false);
    for (auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        std::size_t index = 0;
        while (index < record.fields.size() && record.fields[index].name != key)
            ++index;
        if (index == record.fields.size()) {
            if (!record.strict) continue;
            std::vector<std::string_view> names;
            for (auto& field : record.fields)
                names.push_back(field.name);
            return base::err(unknown_field(key, names));
        }
        auto& field = record.fields[index];
        if (seen[index]) return base::err(base::json::duplicate_field(field.name));
        seen[index] = true;
        if (field.optional && item.is_null()) continue;
        TRY(field.decode(out, item));
    }
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (seen[i]) continue;
        auto& field = record.fields[i];
        if (field.required) return base::err(base::json::missing_field(field.name));
        if (field.set_default) field.set_default(out);
    }
    return out;
}

// Field builders, one per kind.

template <class R>
Field<R> field(std::string_view name, std::string_view description, bool optional) {
    Field<R> f;
    f.name = name;
    f.description = description;
    f.optional = optional;
    return f;
}

// A text that must be given.
template <class R>
Field<R> required_text(std::string_view name, std::string R::*member,
                       std::string_view description = {}) {
    auto f = field<R>(name, description, false);
    f.required = true;
    f.shape = [](schema::Generator&) { return string_shape(); };
    f.decode = [member](R& r, const Json& v) -> base::Result<> {
        r.*member = TRY(read_string(v));
        return {};
    };
    return f;
}

// A text with a default when absent (null is still refused).
template <class R>
Field<R> text_or(std::string_view name, std::string R::*member, std::string_view fallback,
                 std::string_view description = {}) {
    Field<R> f = required_text(name, member, description);
    f.required = false;
    f.schema_default = Json(fallback);
    f.set_default = [member, fallback](R& r) { r.*member = std::string(fallback); };
    return f;
}

template <class R>
Field<R> opt_text(std::string_view name, std::optional<std::string> R::*member,
                  std::string_view description = {}) {
    auto f = field<R>(name, description, true);
    f.shape = [](schema::Generator&) { return string_shape(); };
    f.decode = [member](R& r, const Json& v) -> base::Result<> {
        r.*member = TRY(read_string(v));
        return {};
    };
    return f;
}

template <class R>
Field<R> opt_number(std::string_view name, std::optional<double> R::*member,
                    std::string_view description = {}) {
    auto f = field<R>(name, description, true);
    f.shape = [](schema::Generator&) { return number_shape(); };
    f.decode = [member](R& r, const Json& v) -> base::Result<> {
        r.*member = TRY(read_number(v));
        return {};
    };
    return f;
}

template <class R, class I>
Field<R> opt_int(std::string_view name, std::optional<I> R::*member, const IntKind& kind,
                 std::string_view description = {}) {
    auto f = field<R>(name, description, true);
    f.shape = [&kind](schema::Generator&) { return int_shape(kind); };
    f.decode = [member, &kind](R& r, const Json& v) -> base::Result<> {
        if (kind.min < 0)
            r.*member = static_cast<I>(TRY(read_signed(v, kind)));
        else
            r.*member = static_cast<I>(TRY(read_unsigned(v, kind)));
        return {};
    };
    return f;
}

// A flag that may be left unset.
template <class R>
Field<R> opt_flag(std::string_view name, std::optional<bool> R::*member,
                  std::string_view description = {}) {
    auto f = field<R>(name, description, true);
    f.shape = [](schema::Generator&) { return bool_shape(); };
    f.decode = [member](R& r, const Json& v) -> base::Result<> {
        r.*member = TRY(read_bool(v));
        return {};
    };
    return f;
}

// A flag: true or false, its default when absent.
template <class R>
Field<R> flag(std::string_view name, bool R::*member, bool fallback,
              std::string_view description = {}) {
    auto f = field<R>(name, description, false);
    f.schema_default = Json(fallback);
    f.shape = [](schema::Generator&) { return bool_shape(); };
    f.decode = [member](R& r, const Json& v) -> base::Result<> {
        r.*member = TRY(read_bool(v));
        return {};
    };
    f.set_default = [member, fallback](R& r) { r.*member = fallback; };
    return f;
}

// A map from text to text that must be given.
template <class R>
Field<R> text_map(std::string_view name, std::map<std::string, std::string> R::*member,
                  std::string_view description = {}) {
    auto f = field<R>(name, description, false);
    f.required = true;
    f.shape = [](schema::Generator&) { return text_map_shape(); };
    f.decode = [member](R& r, const Json& v) -> base::Result<> {
        r.*member = TRY(read_text_map(v));
        return {};
    };
    return f;
}

// An optional list of texts; `null_default` states "default": null in the schema.
template <class R>
Field<R> opt_text_list(std::string_view name, std::optional<std::vector<std::string>> R::*member,
                       std::string_view description = {}, bool null_default = false) {
    auto f = field<R>(name, description, true);
    if (null_default) f.schema_default = Json(nullptr);
    f.shape = [](schema::Generator&) { return text_list_shape(); };
    f.decode = [member](R& r, const Json& v) -> base::Result<> {
        r.*member = TRY(read_text_list(v));
        return {};
    };
    return f;
}

// A list of any JSON values that must be given.
template <class R>
Field<R> json_list(std::string_view name, std::vector<Json> R::*member,
                   std::string_view description = {}) {
    auto f = field<R>(name, description, false);
    f.required = true;
    f.shape = [](schema::Generator&) { return json_list_shape(); };
    f.decode = [member](R& r, const Json& v) -> base::Result<> {
        r.*member = TRY(read_json_list(v));
        return {};
    };
    return f;
}

template <class R>
Field<R> opt_json_list(std::string_view name, std::optional<std::vector<Json>> R::*member,
                       std::string_view description = {}) {
    auto f = field<R>(name, description, true);
    f.shape = [](schema::Generator&) { return json_list_shape(); };
    f.decode = [member](R& r, const Json& v) -> base::Result<> {
        r.*member = TRY(read_json_list(v));
        return {};
    };
    return f;
}

// An optional nested record, referenced from the schema's definitions.
template <class R, class S>
Field<R> opt_record(std::string_view name, std::optional<S> R::*member,
                    std::string_view description = {}) {
    auto f = field<R>(name, description, true);
    f.shape = [](schema::Generator& generator) { return schema::reference<S>(generator); };
    f.decode = [member](R& r, const Json& v) -> base::Result<> {
        r.*member = TRY(decode(S::record(), v));
        return {};
    };
    return f;
}

} // namespace app::macos::record
