/*
 * Prepares JSON schemas for publication as tool input schemas. Key ordering is a mutual recursion:
 * order_keys arranges the members of one schema, and order_value decides whether what lies under a
 * key is plain data, a map of named schemas or a nested schema. Publishing is a separate step that
 * does no ordering; it requires an object type at the root and strips the root's title and
 * description. publish reports a bad schema as an error, whereas published_schema treats it as
 * fatal and aborts the process.
 */
#include "app/macos/core/schema.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace app::macos::schema {
namespace {

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "Pavonix: %s\n", message.c_str());
    std::abort();
}

// These keys come first, in this order, and TRAILING_KEYS come last. Other keys stay between them
// in the order they were found.
constexpr std::array<std::string_view, 7> LEADING_KEYS = {
    "$id", "$schema", "title", "description", "type", "format", "properties"};
constexpr std::array<std::string_view, 2> TRAILING_KEYS = {"$defs", "definitions"};

bool one_of(std::string_view key, auto const& keys) {
    for (auto k : keys)
        if (k == key) return true;
    return false;
}

Json order_value(const std::string& key, const Json& value);

// The keys here are names, not schema keywords, so their order is kept: a property called "type"
// must not be moved to the front. Only the schema under each name is reordered.
Json order_schema_map(const Json& map) {
    if (!map.is_object()) return map;
    Json out = Json::object();
    for (auto& [name, member] : map.items())
        out[name] = order_keys(member);
    return out;
}

Json order_value(const std::string& key, const Json& value) {
    // These hold sample or literal values, in which a key such as "title" is data, so nothing
    // below is reordered.
    if (key == "default" || key == "const" || key == "examples") return value;
    if (key == "properties" || key == "$defs" || key == "definitions" || key == "patternProperties")
        return order_schema_map(value);
    if (value.is_object()) return order_keys(value);
    if (value.is_array()) {
        Json out = Json::array();
        // Schemas inside lists such as anyOf are reordered, while plain items such as the names
        // under required are copied as they are.
        for (auto& item : value)
            out.push_back(item.is_object() ? order_keys(item) : item);
        return out;
    }
    return value;
}

} // namespace

// A type of "string" becomes ["string", "null"], and a list of types gains "null" unless it has
// it. A shape without either, such as a bare $ref, is wrapped in anyOf beside a null schema.
Json make_nullable(Json shape) {
    if (shape.is_object()) {
        auto type = shape.find("type");
        if (type != shape.end() && type->is_string()) {
            *type = Json::array({*type, "null"});
            return shape;
        }
        if (type != shape.end() && type->is_array()) {
            bool has_null = false;
            for (auto& name : *type)
                has_null = has_null || name == "null";
            if (!has_null) type->push_back("null");
            return shape;
        }
    }
    Json null_shape = Json::object({{"type", "null"}});
    return Json::object({{"anyOf", Json::array({std::move(shape), std::move(null_shape)})}});
}

Json order_keys(const Json& schema) {
    if (!schema.is_object()) return schema;
    Json out = Json::object();
    for (auto key : LEADING_KEYS) {
        auto it = schema.find(key);
        if (it != schema.end()) out[std::string(key)] = order_value(std::string(key), *it);
    }
    for (auto& [key, value] : schema.items())
        if (!one_of(key, LEADING_KEYS) && !one_of(key, TRAILING_KEYS))
            out[key] = order_value(key, value);
    for (auto key : TRAILING_KEYS) {
        auto it = schema.find(key);
        if (it != schema.end()) out[std::string(key)] = order_value(std::string(key), *it);
    }
    return out;
}

// The last member takes the place of the removed one: removing b from a, b, c, d leaves a, d, c.
// An absent key changes nothing, and a value that is not an object makes get_ref throw.
void swap_remove(Json& object, std::string_view key) {
    auto& members = object.get_ref<Json::object_t&>();
    std::size_t index = 0;
    while (index < members.size() && members.begin()[index].first != key)
        ++index;
    if (index == members.size()) return;
    Json out = Json::object();
    std::size_t last = members.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
        auto& [k, v] = members.begin()[i == index ? last : i];
        out[k] = std::move(v);
    }
    // members refers into object, so the replacement waits until the remaining values have been
    // moved out.
    object = std::move(out);
}

base::Result<std::shared_ptr<const Json>> publish(const Json& document) {
    // On a value that is not an object, find returns end(), which is then reported as a missing
    // type.
    auto type = document.find("type");
    if (type == document.end())
        return base::err("Schema is missing 'type' field. MCP specification requires "
                         "inputSchema to have root type 'object'.");
    if (!type->is_string())
        return base::errf("Schema 'type' field has unexpected format: {}. Expected \"object\".",
                          type->dump());
    if (*type != "object")
        return base::errf("MCP specification requires tool inputSchema to have root type "
                          "'object', but found '{}'.",
                          type->get<std::string>());
    Json copy = document;
    // The two removals settle the final key order: title, description, type, properties becomes
    // properties, description, type and then properties, type.
    swap_remove(copy, "title");
    swap_remove(copy, "description");
    return std::make_shared<const Json>(std::move(copy));
}

std::shared_ptr<const Json> published_schema(Json document, std::string_view type_name) {
    if (!document.is_object())
        fatal("Schema serialization produced non-object value: expected JSON object but got " +
              document.dump());
    auto result = publish(document);
    if (!result) fatal(fmt::format("Invalid input schema for `{}`: {}", type_name, result.error()));
    return *result;
}

const std::shared_ptr<const Json>& EMPTY_INPUT_SCHEMA() {
    // Built once, on first use, and shared by all callers.
    static const std::shared_ptr<const Json> schema = std::make_shared<const Json>(
        Json::object({{"type", "object"}, {"properties", Json::object()}}));
    return schema;
}

} // namespace app::macos::schema
