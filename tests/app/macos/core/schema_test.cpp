/*
 * Follows a tool's argument schema from generate(), through publish(), to the shared pointers that
 * input_schema() and EMPTY_INPUT_SCHEMA() hand out. The helpers that publishing and key ordering
 * build on are also checked alone: make_nullable, order_keys and swap_remove. Documents are
 * compared as dumped text or as lists of keys, so the order of keys counts as much as their
 * values. A root type other than "object" is an error from publish() and ends the process in
 * published_schema().
 */
#include "app/macos/core/mcp.h"
#include "app/macos/core/schema.h"
#include "app/macos/steps/do_tool.h"
#include "app/macos/steps/recipes.h"
#include "app/macos/tools/library.h"
#include "app/macos/tools/observe.h"
#include "app/macos/tools/pointer.h"

#include <gtest/gtest.h>

namespace {

using app::macos::schema::Json;

// Dereferences the result unchecked, so `text` has to be valid JSON. The keys must keep the order
// they are written in, or the comparisons of dumped text below would mean nothing.
Json parse(const char* text) {
    return *app::macos::mcp::read_json(text);
}

TEST(Schema, GeneratedDocumentsCarryTitleBeforePublication) {
    // Joins the keys of one level in document order, with a space after each, which is why the
    // expected strings end in a space. Nested objects need a call of their own.
    auto keys = [](const Json& doc) {
        std::string out;
        for (auto& [key, value] : doc.items())
            out += key + " ";
        return out;
    };
    auto doc = app::macos::schema::generate<app::macos::steps::DoArgs>();
    EXPECT_EQ(doc["title"], "DoArgs");
    EXPECT_EQ(keys(doc), "$schema title type properties additionalProperties required $defs ");
    EXPECT_EQ(keys(doc["$defs"]["Confirmation"]), "type properties additionalProperties required ");
    // Title goes and the last key, $defs, takes its place, so $defs comes second here although
    // generate() put it last.
    EXPECT_EQ(keys(*app::macos::schema::publish(doc).value()),
              "$schema $defs type properties additionalProperties required ");

    EXPECT_EQ(keys(app::macos::schema::generate<app::macos::recipes::SaveRecipeArgs>()),
              "$schema title type properties required ");
    EXPECT_EQ(app::macos::schema::generate<app::macos::library::LabelIconsArgs>()["title"],
              "LabelIconsArgs");
    // With nothing to require, the key is left out altogether rather than written as an empty
    // array.
    EXPECT_EQ(keys(app::macos::schema::generate<app::macos::ScreenArgs>()),
              "$schema title type properties ");
}

// Null joins an existing "type", turning a single name into an array, and is not added twice. A
// shape without "type", such as a $ref, a oneOf or the bare schema true, is wrapped in anyOf
// instead.
TEST(Schema, NullableShapes) {
    struct Case {
        const char* shape;
        const char* nullable;
    } cases[] = {
        {R"({"type":"string"})", R"({"type":["string","null"]})"},
        {R"({"type":["number","string"]})", R"({"type":["number","string","null"]})"},
        {R"({"type":["null","string"]})", R"({"type":["null","string"]})"},
        {R"({"$ref":"#/$defs/X"})", R"({"anyOf":[{"$ref":"#/$defs/X"},{"type":"null"}]})"},
        {R"({"oneOf":[{"type":"string"}]})",
         R"({"anyOf":[{"oneOf":[{"type":"string"}]},{"type":"null"}]})"},
        {"true", R"({"anyOf":[true,{"type":"null"}]})"},
    };
    for (auto& c : cases)
        EXPECT_EQ(app::macos::schema::make_nullable(parse(c.shape)).dump(), c.nullable) << c.shape;
}

TEST(Schema, KeyOrderAtEveryDepthButNotInsideValues) {
    auto doc = parse(R"({"default": {"z": 1, "type": 2}, "minimum": 0, "type": "object",
        "$defs": {"A": {"x": 1, "type": "string", "description": "d"}}, "title": "T",
        "properties": {"b": {"items": {"format": "f", "type": "t"}, "type": "array"},
                       "a": {"anyOf": [{"z": 0, "$ref": "r"}]}},
        "$schema": "s", "$id": "i", "format": "f", "description": "D"})");
    // Keywords are sorted at the root, in property schemas, in items and in $defs. Property names
    // are not keywords, so b stays before a, and the value of "default" is data, so its z stays
    // before its type. Keys without a rank, like x in A, follow the ranked ones.
    EXPECT_EQ(app::macos::schema::order_keys(doc).dump(),
              R"({"$id":"i","$schema":"s","title":"T","description":"D","type":"object",)"
              R"("format":"f","properties":{"b":{"type":"array","items":{"type":"t",)"
              R"("format":"f"}},"a":{"anyOf":[{"z":0,"$ref":"r"}]}},"default":{"z":1,)"
              R"("type":2},"minimum":0,"$defs":{"A":{"description":"d","type":"string","x":1}}})");
}

TEST(Schema, SwapRemoveMovesTheLastKey) {
    auto doc = parse(R"({"a": 1, "title": 2, "b": 3, "c": 4})");
    // The hole is filled by the last key: c moves to where title was and so lands before b.
    app::macos::schema::swap_remove(doc, "title");
    EXPECT_EQ(doc.dump(), R"({"a":1,"c":4,"b":3})");
    app::macos::schema::swap_remove(doc, "b"); // the last key just goes
    EXPECT_EQ(doc.dump(), R"({"a":1,"c":4})");
    app::macos::schema::swap_remove(doc, "missing");
    EXPECT_EQ(doc.dump(), R"({"a":1,"c":4})");
}

TEST(Schema, PublicationCheck) {
    auto published = app::macos::schema::publish(
        parse(R"({"$schema": "s", "title": "T", "description": "D", "type": "object", "x": 1})"));
    ASSERT_TRUE(published.has_value());
    // Two removals in a row show their order. Without title the keys are $schema, x, description,
    // type; then type fills the place of description, leaving $schema, x, type. Removing
    // description first would end in $schema, type, x.
    EXPECT_EQ((*published)->dump(), R"({"$schema":"s","x":1,"type":"object"})");

    // Three separate refusals: no type, a type that is not a string, and a string other than
    // "object". The one-element array is refused too, although JSON Schema gives it the same
    // meaning.
    struct Case {
        const char* doc;
        const char* error;
    } cases[] = {
        {R"({"properties": {}})",
         "Schema is missing 'type' field. MCP specification requires inputSchema to have root "
         "type 'object'."},
        {R"({"type": ["object"]})",
         "Schema 'type' field has unexpected format: [\"object\"]. Expected \"object\"."},
        {R"({"type": "array"})",
         "MCP specification requires tool inputSchema to have root type 'object', but found "
         "'array'."},
    };
    for (auto& c : cases) {
        auto result = app::macos::schema::publish(parse(c.doc));
        ASSERT_FALSE(result.has_value()) << c.doc;
        EXPECT_EQ(result.error(), c.error);
    }
}

Json bad_document() {
    return Json::object({{"type", "array"}});
}

TEST(SchemaDeathTest, UnpublishableSchemaIsFatal) {
    // The statement runs in a child process, so the abort does not end the test run. The text is
    // matched as a regular expression against what the child writes to stderr.
    EXPECT_DEATH(app::macos::schema::published_schema(bad_document(), "app::macos::Broken"),
                 "Invalid input schema for `app::macos::Broken`: MCP specification requires tool "
                 "inputSchema to have root type 'object', but found 'array'.");
}

TEST(Schema, EmptyInputSchemaIsOneSharedObject) {
    auto& schema = app::macos::schema::EMPTY_INPUT_SCHEMA();
    EXPECT_EQ(schema->dump(), R"({"type":"object","properties":{}})");
    // Compares the pointers, not the documents: a second call must return the same object, not an
    // equal copy. The next check asks the same of a generated schema.
    EXPECT_EQ(schema, app::macos::schema::EMPTY_INPUT_SCHEMA());
    EXPECT_EQ(app::macos::schema::input_schema<app::macos::ClickArgs>(),
              app::macos::schema::input_schema<app::macos::ClickArgs>());
}

} // namespace
