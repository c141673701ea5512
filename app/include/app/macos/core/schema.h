// Input schemas of the tools: generated from the argument records (JSON Schema draft
// 2020-12), written with a fixed key order and published without "title", once per
// argument type.
//
// Every record's schema: "type" "object"; "additionalProperties" false for strict
// records; one property per field in declaration order (the field's shape, nullable
// when optional, then "description" and "default"); "required" with the fields that are
// neither optional nor defaulted; then "title", "$schema" and, when nested records were
// referenced, "$defs".
#pragma once

#include "app/macos/core/record.h"
#include "base/result.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace app::macos::schema {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view META_SCHEMA = "https://json-schema.org/draft/2020-12/schema";

// Collects the definitions of the nested records that one schema references.
class Generator {
  public:
    Json& definitions() { return definitions_; }

  private:
    Json definitions_ = Json::object();
};

// An optional shape admits null: a one-name "type" becomes [name, "null"], a "type"
// list gains "null", anything else is wrapped as {"anyOf": [shape, {"type": "null"}]}.
Json make_nullable(Json shape);

// The object schema of one record, against the generator's definitions.
template <class R> Json json_schema(const record::Record<R>& rec, Generator& generator) {
    Json out = Json::object();
    out["type"] = "object";
    if (rec.strict) out["additionalProperties"] = false;
    for (auto& field : rec.fields) {
        Json property = field.shape(generator);
        if (field.optional) property = make_nullable(std::move(property));
        if (!field.description.empty()) property["description"] = field.description;
        if (field.schema_default) property["default"] = *field.schema_default;
        out["properties"][std::string(field.name)] = std::move(property);
        if (field.required) out["required"].push_back(field.name);
    }
    return out;
}

template <class S> Json reference(Generator& generator) {
    const auto& rec = S::record();
    std::string name(rec.schema_name);
    auto& definitions = generator.definitions();
    if (!definitions.contains(name)) {
        definitions[name] = nullptr; // claims the name before the body is built
        definitions[name] = json_schema(rec, generator);
    }
    return Json::object({{"$ref", "#/$defs/" + name}});
}

// The keys of every schema object, at every depth, in the written order: "$id",
// "$schema", "title", "description", "type", "format", "properties", then the rest in
// insertion order, then "$defs" and "definitions". Values of "default", "const" and
// "examples" are left as they are.
Json order_keys(const Json& schema);

// The generated document of a record: its object schema with "title", "$schema" and
// "$defs" added, keys in the written order.
template <class R> Json generate() {
    const auto& rec = R::record();
    Generator generator;
    Json out = json_schema(rec, generator);
    if (!out.contains("title")) out["title"] = rec.schema_name;
    out["$schema"] = META_SCHEMA;
    if (!generator.definitions().empty()) out["$defs"] = std::move(generator.definitions());
    return order_keys(out);
}

// Removes a top-level key by moving the last key into its place.
void swap_remove(Json& object, std::string_view key);

// The published copy of a generated document: it must have "type" "object"; "title"
// and "description" are swap-removed. Fails with the check's sentence.
base::Result<std::shared_ptr<const Json>> publish(const Json& document);

// The published input schema of a generated document. A schema that cannot be published
// is a defect and ends the process, naming `type_name`.
std::shared_ptr<const Json> published_schema(Json document, std::string_view type_name);

// The published input schema of one argument type, built on first use and shared by every
// entry of that type: it depends on nothing but the record.
template <class R> const std::shared_ptr<const Json>& input_schema() {
    static const std::shared_ptr<const Json> schema =
        published_schema(generate<R>(), R::record().type_name);
    return schema;
}

// {"type": "object", "properties": {}}, created once and shared by the tools that take no
// arguments.
const std::shared_ptr<const Json>& EMPTY_INPUT_SCHEMA();

} // namespace app::macos::schema
