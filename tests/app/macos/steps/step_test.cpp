/*
 * Checks the parser that turns one JSON step into a typed step. JSON text goes through parse_step,
 * and a test then reads either the error sentence, by way of refusal, or the arguments stored in
 * the step's variant, by way of parsed_args. Further tests compare the accepted keys with the
 * schemas the server publishes and check which window a step reports. The tests share no state, so
 * they can run in any order.
 */
#include "app/macos/core/pavonix.h"
#include "app/macos/steps/batch.h"
#include "app/macos/steps/step.h"
#include "tool_calls.h"

#include <gtest/gtest.h>
#include <string>
#include <variant>

namespace {

using app::macos::ActivateArgs;
using app::macos::ClickArgs;
using app::macos::Json;
using app::macos::MenuArgs;
using app::macos::OpenArgs;
using app::macos::PressArgs;
using app::macos::ScrollArgs;
using app::macos::TypeArgs;
using app::macos::UiActionArgs;
using app::macos::WaitArgs;
using app::macos::feedback::AnswerArgs;
using app::macos::feedback::HighlightArgs;
using app::macos::feedback::NotifyArgs;
using app::macos::pointer::MoveMouseArgs;
using app::macos::steps::parse_step;
using app::macos::steps::Step;

// Gives the parser's error sentence, or "parsed" if the step was accepted, so a wrong acceptance
// shows up as a text mismatch. position counts from zero while the sentences count from one.
std::string refusal(const char* step, std::size_t position = 0) {
    auto parsed = parse_step(position, Json::parse(step));
    return parsed ? "parsed" : parsed.error();
}

TEST(StepLanguage, RefusalsNameTheStepAndTheResolvedTool) {
    struct Case {
        const char* step;
        const char* message;
    };
    // The shape of the arguments is judged before the tool's support: screen with "x" or 5 gets a
    // shape error, with {} or null the unsupported one. Aliases are reported under the resolved
    // name, so key reads as press and type as type_text. With observe, foo and bar in that order,
    // taking observe out leaves bar in front of foo, which makes bar the first unknown key.
    const Case cases[] = {
        {R"("click")", "step 1: Write a step as {tool: arguments}"},
        {R"([{"click": null}])", "step 1: Write a step as {tool: arguments}"},
        {R"({})", "step 1: Each step must have one tool name"},
        {R"({"click": null, "press": "a"})", "step 1: Each step must have one tool name"},
        {R"({"drag": "12.5"})", "step 1: drag needs an arguments object"},
        {R"({"clear_highlight": "x"})", "step 1: clear_highlight needs an arguments object"},
        {R"({"screen": "x"})", "step 1: screen needs an arguments object"},
        {R"({"screen": 5})", "step 1: screen needs an arguments object or string shorthand"},
        {R"({"key": 5})", "step 1: press needs an arguments object or string shorthand"},
        {R"({"click": [1]})", "step 1: click needs an arguments object or string shorthand"},
        {R"({"click": true})", "step 1: click needs an arguments object or string shorthand"},
        {R"({"screen": {}})", "step 1: screen: unsupported tool in do"},
        {R"({"screen": null})", "step 1: screen: unsupported tool in do"},
        {R"({"Click": {}})", "step 1: Click: unsupported tool in do"},
        {R"({"do": {"steps": []}})", "step 1: do: unsupported tool in do"},
        // observe is checked before the name and the other keys.
        {R"({"wait": {"observe": "yes", "foo": 1}})", "step 1: observe must be true or false"},
        {R"({"screen": {"observe": 1}})", "step 1: observe must be true or false"},
        {R"({"clear_highlight": {"x": 1}})",
         "step 1: clear_highlight: clear_highlight takes no arguments"},
        {R"({"press": {"keys": "a", "foo": 1}})", R"(step 1: press: unknown argument "foo")"},
        {R"({"press": {"b\"ar": 1, "foo": 1, "keys": "a"}})",
         R"(step 1: press: unknown argument "b\"ar")"},
        // The last key takes the place of a removed observe.
        {R"({"press": {"observe": true, "foo": 1, "bar": 2}})",
         R"(step 1: press: unknown argument "bar")"},
        {R"({"key": {"keys": "a", "tab\t": 1}})", R"(step 1: press: unknown argument "tab\t")"},
        {R"({"type_text": {}})", "step 1: type_text: missing field `text`"},
        {R"({"type": {"text": 5}})",
         "step 1: type_text: invalid type: integer `5`, expected a string"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.step), c.message) << c.step;
    EXPECT_EQ(refusal(R"({"type_text": {}})", 2), "step 3: type_text: missing field `text`");
}

// The arguments of the step that `text` parses into, which must be a step of `Args`'s tool.
template <class Args> Args parsed_args(const std::string& text) {
    auto parsed = parse_step(0, Json::parse(text));
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
    const auto* step = parsed ? std::get_if<Step::Of<Args>>(&parsed->kind) : nullptr;
    EXPECT_NE(step, nullptr) << text;
    // The default value keeps the caller's field checks running after a failed parse or a step of
    // another tool, instead of dereferencing null.
    return step ? step->args : Args{};
}

TEST(StepLanguage, ShorthandsAndAliasesFillTheToolsField) {
    // Returns the whole step, for checks on its kind or name. The fallback is itself a
    // ClearHighlight, so in the clear_highlight loop a failed parse is caught by the EXPECT_TRUE
    // here, not by the check on the kind.
    auto parse = [](const char* step) {
        auto parsed = parse_step(0, Json::parse(step));
        EXPECT_TRUE(parsed) << step << ": " << parsed.error();
        return parsed ? *parsed : Step{Step::ClearHighlight{}};
    };
    // Two parts joined by one dot, with an optional w in front and an optional v in the second
    // part, count as an element id and fill target. Doubled braces in the format string come out
    // as single ones: 12.5 gives {"click": "12.5"}.
    for (const char* id : {"12.5", "w12.5", "12.v3"}) {
        auto click = parsed_args<ClickArgs>(fmt::format(R"({{"click": "{}"}})", id));
        EXPECT_EQ(click.target, id);
        EXPECT_FALSE(click.query);
        EXPECT_EQ(parsed_args<ScrollArgs>(fmt::format(R"({{"scroll": "{}"}})", id)).target, id);
        EXPECT_EQ(parsed_args<UiActionArgs>(fmt::format(R"({{"ui_action": "{}"}})", id)).target,
                  id);
        EXPECT_EQ(parsed_args<HighlightArgs>(fmt::format(R"({{"highlight": "{}"}})", id)).target,
                  id);
    }
    // Near misses become a text query: no dot, two dots or a leading space is enough. The query is
    // kept as written, space included.
    for (const char* query : {"OK", "w12", "12.5.6", " 12.5"}) {
        auto click = parsed_args<ClickArgs>(fmt::format(R"({{"click": "{}"}})", query));
        EXPECT_EQ(click.query, query);
        EXPECT_FALSE(click.target);
    }
    EXPECT_EQ(parsed_args<OpenArgs>(R"({"launch": "Safari"})").target, "Safari");
    EXPECT_EQ(parsed_args<OpenArgs>(R"({"open": "12.5"})").target, "12.5");
    EXPECT_EQ(parsed_args<ActivateArgs>(R"({"activate": "Notes"})").window, "Notes");
    EXPECT_EQ(parsed_args<PressArgs>(R"({"keys": "cmd+s"})").keys, "cmd+s");
    EXPECT_EQ(parsed_args<PressArgs>(R"({"key": "tab"})").keys, "tab");
    EXPECT_EQ(parsed_args<MoveMouseArgs>(R"({"hover": "w3.7"})").target, "w3.7");
    EXPECT_EQ(parsed_args<TypeArgs>(R"({"type": " a "})").text, " a ");
    EXPECT_EQ(parsed_args<MenuArgs>(R"({"menu": "File > Save"})").path, "File > Save");
    EXPECT_EQ(parsed_args<WaitArgs>(R"({"wait": "Saved"})").text, "Saved");
    EXPECT_EQ(parsed_args<NotifyArgs>(R"({"notify_user": "Done"})").message, "Done");
    EXPECT_EQ(parsed_args<AnswerArgs>(R"({"answer": "42"})").text, "42");

    // Nulls, empty objects and a dropped observe.
    auto click = parsed_args<ClickArgs>(R"({"click": null})");
    // A click without target, query or coordinate still parses, so the parser itself does not
    // demand a place to click.
    EXPECT_FALSE(click.target || click.query || click.x);
    EXPECT_TRUE(click.observe);
    // observe is checked for being a boolean and then dropped, so false does not reach the
    // arguments and the field keeps its default of true.
    EXPECT_TRUE(parsed_args<ClickArgs>(R"({"click": {"observe": false}})").observe);
    for (const char* clear : {R"({"clear_highlight": null})", R"({"clear_highlight": {}})",
                              R"({"clear_highlight": {"observe": false}})"})
        EXPECT_TRUE(std::holds_alternative<Step::ClearHighlight>(parse(clear).kind)) << clear;
    EXPECT_EQ(parsed_args<OpenArgs>(R"({"open": {"target": "Safari", "observe": true}})").target,
              "Safari");
    EXPECT_EQ(parse(R"({"key": "a"})").name(), "press");
}

// A step takes exactly the keys its tool publishes, plus observe.
TEST(StepLanguage, AllowedKeysAreThePublishedSchemas) {
    // clear_highlight is absent because it takes no arguments and so has no keys to compare.
    const char* tools[] = {
        "open",        "activate_window", "click", "type_text", "press",     "scroll",
        "drag",        "move_mouse",      "menu",  "wait",      "ui_action", "highlight",
        "notify_user", "show_answer"};
    for (const char* tool : tools) {
        SCOPED_TRACE(tool);
        auto entry = testing_support::served_tool(tool);
        ASSERT_TRUE(entry);
        const Json& properties = entry->input_schema->at("properties");
        // Without this check an empty schema would let the loop below pass with nothing tested.
        ASSERT_FALSE(properties.empty());
        for (const auto& [key, schema] : properties.items()) {
            // null can be the wrong type for a key, or leave another required one missing, so an
            // error is acceptable here as long as it is not about an unknown argument.
            Json step = {{tool, {{key, nullptr}}}};
            auto parsed = parse_step(0, step);
            if (!parsed) {
                EXPECT_EQ(parsed.error().find("unknown argument"), std::string::npos)
                    << parsed.error();
            }
        }
        // Unknown keys are reported before missing fields: type_text lacks its text here as well,
        // yet the expected error names not_a_key.
        Json extra = {{tool, {{"not_a_key", 1}}}};
        EXPECT_EQ(parse_step(0, extra).error(),
                  fmt::format(R"(step 1: {}: unknown argument "not_a_key")", tool));
    }
}

TEST(StepLanguage, WindowsTheStepsAddress) {
    struct Case {
        const char* step;
        std::optional<std::string> window;
    };
    // An explicit window wins over the prefix of a target, so Mail is expected and not 12.
    // Otherwise the part before the dot counts as written, w included. A drag needs both ends in
    // one window: 12.5 and w12.6 agree on 12, 12.5 and 13.6 give none, and an end given by
    // coordinates has no say. A highlight list goes by its first target, trimmed.
    const Case cases[] = {
        {R"({"open": "Safari"})", std::nullopt},
        {R"({"activate": "Notes"})", "Notes"},
        {R"({"click": "w12.5"})", "w12"},
        {R"({"click": {"target": "12.5", "window": "Mail"}})", "Mail"},
        {R"({"click": "Save"})", std::nullopt},
        {R"({"type_text": {"target": "13.1", "text": "a"}})", "13"},
        {R"({"press": {"keys": "a", "window": "w4"}})", "w4"},
        {R"({"drag": {"from_target": "12.5", "to_target": "w12.6"}})", "12"},
        {R"({"drag": {"from_target": "12.5", "to_target": "13.6"}})", std::nullopt},
        {R"({"drag": {"x1": 1, "y1": 1, "to_target": "13.6"}})", "13"},
        {R"({"highlight": {"target": " 12.5 , 13.2"}})", "12"},
        {R"({"notify_user": "hi"})", std::nullopt},
    };
    for (const Case& c : cases) {
        auto step = parse_step(0, Json::parse(c.step));
        ASSERT_TRUE(step) << c.step << ": " << step.error();
        auto window = step->window();
        EXPECT_EQ(window ? std::optional<std::string>(*window) : std::nullopt, c.window) << c.step;
    }
}

} // namespace
