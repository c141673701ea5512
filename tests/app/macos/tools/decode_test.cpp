/*
 * Checks how JSON arguments turn into the argument records of the tools, and the exact message
 * given when they do not. Most rows are a tool name, a JSON text and an expected message; check()
 * looks the tool up in decoders(), parses the text and compares the decoder's answer with the
 * whole message. Longer tests then decode a record directly and read its fields, to pin defaults
 * and converted values. No tool is run here, so a row that passes says nothing about whether the
 * tool would accept those values.
 */
#include "app/macos/core/mcp.h"
#include "app/macos/steps/do_tool.h"
#include "app/macos/steps/recipes.h"
#include "app/macos/tools/apps.h"
#include "app/macos/tools/feedback.h"
#include "app/macos/tools/keyboard.h"
#include "app/macos/tools/library.h"
#include "app/macos/tools/observe.h"
#include "app/macos/tools/pointer.h"
#include "app/macos/tools/ui_action.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

using app::macos::Json;

// Reads text with the server's own reader, which lets repeated keys through, so the decoders can
// report them as duplicate fields. Text that cannot be read fails the test without stopping it,
// and a default Json goes on to the decoder.
Json parse(const std::string& text) {
    auto value = app::macos::mcp::read_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : Json();
}

// "" for a decoded record, else the decoder's message.
template <class R> std::string outcome(const Json& value) {
    // Success is told apart from failure by the empty string alone, so a decoder that failed with
    // an empty message would count as a pass. The error is read only when there is no record.
    auto result = R::deserialize(value);
    return result ? std::string() : result.error();
}

using Decoder = std::function<std::string(const Json&)>;

// Maps a tool name to outcome() instantiated for that tool's record, which hides the different
// record types behind one signature. A new tool needs an entry here before a row can name it.
const std::map<std::string, Decoder>& decoders() {
    // Built on the first call and shared by the tests after that; nothing changes it later.
    static const std::map<std::string, Decoder> all = {
        {"screen", outcome<app::macos::ScreenArgs>},
        {"read_text", outcome<app::macos::TargetArgs>},
        {"status", outcome<app::macos::StatusArgs>},
        {"screenshot", outcome<app::macos::ScreenshotArgs>},
        {"click", outcome<app::macos::ClickArgs>},
        {"scroll", outcome<app::macos::ScrollArgs>},
        {"type_text", outcome<app::macos::TypeArgs>},
        {"press", outcome<app::macos::PressArgs>},
        {"open", outcome<app::macos::OpenArgs>},
        {"activate_window", outcome<app::macos::ActivateArgs>},
        {"menu", outcome<app::macos::MenuArgs>},
        {"wait", outcome<app::macos::WaitArgs>},
        {"drag", outcome<app::macos::pointer::DragArgs>},
        {"move_mouse", outcome<app::macos::pointer::MoveMouseArgs>},
        {"ui_action", outcome<app::macos::UiActionArgs>},
        {"do", outcome<app::macos::steps::DoArgs>},
        {"app_notes", outcome<app::macos::library::AppNotesArgs>},
        {"save_app_notes", outcome<app::macos::library::SaveNotesArgs>},
        {"label_icons", outcome<app::macos::library::LabelIconsArgs>},
        {"save_recipe", outcome<app::macos::recipes::SaveRecipeArgs>},
        {"recipe", outcome<app::macos::recipes::RecipeArgs>},
        {"highlight", outcome<app::macos::feedback::HighlightArgs>},
        {"notify_user", outcome<app::macos::feedback::NotifyArgs>},
        {"show_answer", outcome<app::macos::feedback::AnswerArgs>},
    };
    return all;
}

// One row of a table. The pointers refer to string literals, so rows can be copied freely, and
// expected is compared by content because the decoder returns a std::string.
struct Case {
    const char* tool;
    const char* arguments;
    const char* expected; // "" when the record decodes
};

// Runs the rows in order and goes on after a mismatch, so one run shows the failing rows together.
// The comparison is exact: a reworded message or a reordered field list in a decoder fails here.
// The tool and its arguments are printed to identify the row.
void check(std::initializer_list<Case> cases) {
    for (auto& c : cases) {
        // at() throws for a name missing from decoders(), which ends the whole test instead of
        // skipping the row.
        auto decode = decoders().at(c.tool);
        EXPECT_EQ(decode(parse(c.arguments)), c.expected) << c.tool << " " << c.arguments;
    }
}

// These records ignore keys they do not know, even repeated ones, and match names by case, so
// "Window": 5 is junk and not a badly typed window. A repeated known key is still an error. Null
// stands for an absent value only where the field is optional: screen takes "ocr": null, while
// read_text refuses "full": null.
TEST(Decode, ObservingRecords) {
    // The number rows sit on the edges of each type. 18446744073709551615 is the largest u64; one
    // more no longer fits an integer, is read as floating point and is refused as the wrong type,
    // with its rounded value in the message. For u8 the edge is 255, and for u32 it is 4294967295.
    check({
        {"screen", "{}", ""},
        {"screen", R"({"since": 42, "limit": 0, "ocr": null, "window": null})", ""},
        {"screen", R"({"since": 18446744073709551615})", ""},
        {"screen", R"({"since": -1})", "invalid value: integer `-1`, expected u64"},
        {"screen", R"({"since": 42.0})", "invalid type: floating point `42.0`, expected u64"},
        {"screen", R"({"since": "42"})", R"(invalid type: string "42", expected u64)"},
        {"screen", R"({"since": 18446744073709551616})",
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"screen", R"({"limit": -1})", "invalid value: integer `-1`, expected usize"},
        {"screen", R"({"ocr": "true"})", R"(invalid type: string "true", expected a boolean)"},
        {"screen", R"({"scope": ["all"]})", "invalid type: sequence, expected a string"},
        {"screen", R"({"Window": 5, "junk": {"a": [1]}})", ""},
        {"screen", R"({"since": 1, "since": 2})", "duplicate field `since`"},
        {"screen", R"({"junk": 1, "junk": 2})", ""},
        {"read_text", R"({"full": true, "ocr": false})", ""},
        {"read_text", R"({"full": null})", "invalid type: null, expected a boolean"},
        {"status", "{}", ""},
        {"status", R"({"threads": 1})", "invalid type: integer `1`, expected a boolean"},
        {"status", R"({"threads": true, "threads": false})", "duplicate field `threads`"},
        {"screenshot", R"({"quality": 255, "max_side": 4294967295})", ""},
        {"screenshot", R"({"quality": 300})", "invalid value: integer `300`, expected u8"},
        {"screenshot", R"({"quality": -1})", "invalid value: integer `-1`, expected u8"},
        {"screenshot", R"({"max_side": 4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"screenshot", R"({"annotate": "yes"})",
         R"(invalid type: string "yes", expected a boolean)"},
    });
}

// Fields are judged in the order they appear in the JSON, and the first bad one ends decoding.
// With x "1" before count -1 the message is about x; with the two swapped it is about count. A
// missing required field is noticed only at the end, so {"enter": 1} complains of the type of
// enter and not of the absent text.
TEST(Decode, PointerKeyboardAppAndWaitRecords) {
    // An integer is accepted where f64 is expected, as in "hold": 1, but a floating number is
    // refused for an integer field even when it is whole, as in "count": 2.0. Limits that belong
    // to a tool are not applied at this stage: a repeat of 25 and a timeout of 61 both decode.
    // menu passes "observe": 1 because it has no such field to check.
    check({
        {"click", "{}", ""},
        {"click", R"({"target": null, "count": 2, "x": 100, "y": -0.5e1})", ""},
        {"click", R"({"observe": null})", "invalid type: null, expected a boolean"},
        {"click", R"({"observe": "false"})", R"(invalid type: string "false", expected a boolean)"},
        {"click", R"({"x": "100"})", R"(invalid type: string "100", expected f64)"},
        {"click", R"({"wait": true})", "invalid type: boolean `true`, expected f64"},
        {"click", R"({"count": 2.0})", "invalid type: floating point `2.0`, expected u32"},
        {"click", R"({"count": -1})", "invalid value: integer `-1`, expected u32"},
        {"click", R"({"count": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"click", R"({"Target": 5})", ""},
        {"click", R"({"x": "1", "count": -1})", R"(invalid type: string "1", expected f64)"},
        {"click", R"({"count": -1, "x": "1"})", "invalid value: integer `-1`, expected u32"},
        {"click", R"({"x": 1, "x": 2})", "duplicate field `x`"},
        {"scroll", R"({"amount": -2147483648, "horizontal": true})", ""},
        {"scroll", R"({"amount": 2147483648})",
         "invalid value: integer `2147483648`, expected i32"},
        {"scroll", R"({"amount": -2147483649})",
         "invalid value: integer `-2147483649`, expected i32"},
        {"scroll", R"({"amount": -3.5})", "invalid type: floating point `-3.5`, expected i32"},
        {"type_text", "{}", "missing field `text`"},
        {"type_text", R"({"text": ""})", ""},
        {"type_text", R"({"text": null})", "invalid type: null, expected a string"},
        {"type_text", R"({"text": 5})", "invalid type: integer `5`, expected a string"},
        {"type_text", R"({"clear": null, "text": "a"})", "invalid type: null, expected a boolean"},
        {"type_text", R"({"text": "a", "text": "b"})", "duplicate field `text`"},
        {"type_text", R"({"enter": 1})", "invalid type: integer `1`, expected a boolean"},
        {"press", "{}", "missing field `keys`"},
        {"press", R"({"keys": ["cmd", "a"]})", "invalid type: sequence, expected a string"},
        {"press", R"({"keys": "a", "repeat": 25, "hold": 1})", ""},
        {"press", R"({"keys": "a", "repeat": 3.0})",
         "invalid type: floating point `3.0`, expected u32"},
        {"press", R"({"keys": "a", "repeat": -1})", "invalid value: integer `-1`, expected u32"},
        {"press", R"({"keys": "a", "hold": "1"})", R"(invalid type: string "1", expected f64)"},
        {"activate_window", "{}", "missing field `window`"},
        {"activate_window", R"({"window": null})", "invalid type: null, expected a string"},
        {"activate_window", R"({"window": "w1", "foo": 1})", ""},
        {"menu", "{}", "missing field `path`"},
        {"menu", R"({"path": ["View"]})", "invalid type: sequence, expected a string"},
        {"menu", R"({"path": "View > Zoom", "window": null, "wait": null, "observe": 1})", ""},
        {"wait", "{}", ""},
        {"wait", R"({"since": 42, "timeout": 61, "region": "1,2,3,4", "observe": true})", ""},
        {"wait", R"({"since": -1})", "invalid value: integer `-1`, expected u64"},
        {"wait", R"({"since": 42.0})", "invalid type: floating point `42.0`, expected u64"},
        {"wait", R"({"region": [1, 2, 3, 4]})", "invalid type: sequence, expected a string"},
        {"wait", R"({"ocr": "true"})", R"(invalid type: string "true", expected a boolean)"},
        {"wait", R"({"gone": null})", "invalid type: null, expected a boolean"},
    });
}

// For these records an unknown key is an error, so a misspelt option is reported instead of being
// dropped. It is raised when the key is reached: "revael" before a bad target is reported first,
// and after it the target's type error wins. The message lists the known names in a fixed order,
// so adding or moving a field changes these rows.
TEST(Decode, StrictRecordsRefuseUnknownKeys) {
    // A repeat is refused even when both values agree, as with the two "wait": 1 entries. Decoding
    // also leaves the meaning of texts alone: "Invoke" passes as an action without its spelling
    // being judged.
    check({
        {"open", "{}", "missing field `target`"},
        {"open", R"({"target": "Safari", "wait": null})", ""},
        {"open", R"({"target": "Safari", "observe": true})",
         "unknown field `observe`, expected one of `target`, `app`, `background`, `wait`, "
         "`reveal`, `show`"},
        {"open", R"({"revael": true, "target": 5})",
         "unknown field `revael`, expected one of `target`, `app`, `background`, `wait`, "
         "`reveal`, `show`"},
        {"open", R"({"target": 5, "revael": true})",
         "invalid type: integer `5`, expected a string"},
        {"open", R"({"target": "x", "background": null})",
         "invalid type: null, expected a boolean"},
        {"open", R"({"target": "x", "target": "y"})", "duplicate field `target`"},
        {"ui_action", "{}", ""},
        {"ui_action", R"({"action": "Invoke", "value": null, "wait": 10.5})", ""},
        {"ui_action", R"({"action": "toggle", "acton": "x"})",
         "unknown field `acton`, expected one of `target`, `query`, `window`, `action`, "
         "`value`, `wait`, `observe`"},
        {"ui_action", R"({"value": 5})", "invalid type: integer `5`, expected a string"},
        {"ui_action", R"({"observe": "false"})",
         R"(invalid type: string "false", expected a boolean)"},
        {"drag", R"({"x1": 1, "y1": 2, "to_target": "1.2", "button": "middle"})", ""},
        {"drag", R"({"from": "1.2"})",
         "unknown field `from`, expected one of `from_target`, `to_target`, `x1`, `y1`, `x2`, "
         "`y2`, `window`, `button`, `observe`"},
        {"move_mouse", R"({"target": "1.2", "observe": false})", ""},
        {"move_mouse", R"({"target": "1.2", "click": true})",
         "unknown field `click`, expected one of `target`, `query`, `x`, `y`, `window`, `wait`, "
         "`observe`"},
        {"move_mouse", R"({"wait": 1, "wait": 1})", "duplicate field `wait`"},
    });
}

// Covers the record of do and the Confirmation nested in wait_for, which has required, optional
// and unknown fields of its own. Errors from inside it come out unchanged, with no path, so
// "missing field `text`" does not say it arose in wait_for. Null there means no confirmation,
// while an empty object is one that lacks its text. An empty list of steps decodes.
TEST(Decode, DoArgumentsAndConfirmation) {
    check({
        {"do", "{}", "missing field `steps`"},
        {"do", R"({"steps": []})", ""},
        {"do", R"({"steps": [{"click": "1.2"}], "window": null, "wait_for": null})", ""},
        {"do", R"({"steps": "x"})", R"(invalid type: string "x", expected a sequence)"},
        {"do", R"({"steps": null})", "invalid type: null, expected a sequence"},
        {"do", R"({"steps": [], "extra": 1})",
         "unknown field `extra`, expected one of `steps`, `stop_on_error`, `observe`, `window`, "
         "`wait_for`"},
        {"do", R"({"steps": [], "steps": []})", "duplicate field `steps`"},
        {"do", R"({"steps": [], "stop_on_error": null})", "invalid type: null, expected a boolean"},
        {"do", R"({"steps": [], "wait_for": "Saved"})",
         R"(invalid type: string "Saved", expected struct Confirmation)"},
        {"do", R"({"steps": [], "wait_for": {}})", "missing field `text`"},
        {"do", R"({"steps": [], "wait_for": {"text": "a", "timeout": null, "region": null}})", ""},
        {"do", R"({"steps": [], "wait_for": {"text": "a", "txt": 1}})",
         "unknown field `txt`, expected one of `text`, `window`, `gone`, `timeout`, `ocr`, "
         "`region`"},
        {"do", R"({"steps": [], "wait_for": {"text": "a", "text": "b"}})",
         "duplicate field `text`"},
        {"do", R"({"steps": [], "wait_for": {"text": "a", "gone": null}})",
         "invalid type: null, expected a boolean"},
        {"do", R"({"steps": [], "wait_for": {"text": "a", "timeout": "5"}})",
         R"(invalid type: string "5", expected f64)"},
    });

    // wait_for is put before steps to show that key order does not matter. The line break inside
    // the raw string falls between two JSON tokens, where it is plain whitespace.
    auto args = app::macos::steps::DoArgs::deserialize(parse(
        R"({"wait_for": {"text": " Saved ", "timeout": 3}, "steps": [{"click": {"target": "1",
        "target": "2"}}, "x"]})"));
    // Stops the test on failure, because the lines below read through args and need a decoded
    // record.
    ASSERT_TRUE(args.has_value()) << args.error();
    // Neither flag is in the JSON, so both checks pin a default of true.
    EXPECT_TRUE(args->stop_on_error);
    EXPECT_TRUE(args->observe);
    ASSERT_TRUE(args->wait_for.has_value());
    // The spaces around the text survive, so any trimming has to happen after decoding.
    EXPECT_EQ(args->wait_for->text, " Saved ");
    // The JSON holds the integer 3, which becomes the double 3.0.
    EXPECT_EQ(args->wait_for->timeout, 3.0);
    EXPECT_FALSE(args->wait_for->gone);
    // Steps stay raw, repeated keys and all, for the batch parser to judge.
    ASSERT_EQ(args->steps.size(), 2u);
    EXPECT_EQ(args->steps[0].dump(), R"({"click":{"target":"1","target":"2"}})");
}

// Containers are checked down to their elements: a label whose value is 5 gives the same message
// as a plain string field would. An empty map of labels is accepted, but an empty array is refused
// as a sequence. For save_recipe, null steps are allowed because the field is optional, whereas
// about has a default and refuses null.
TEST(Decode, LibraryRecords) {
    check({
        {"app_notes", "{}", ""},
        {"app_notes", R"({"app": 5})", "invalid type: integer `5`, expected a string"},
        {"save_app_notes", "{}", "missing field `text`"},
        {"save_app_notes", R"({"text": "n", "append": null})",
         "invalid type: null, expected a boolean"},
        {"label_icons", "{}", "missing field `labels`"},
        {"label_icons", R"({"labels": {}, "app": null})", ""},
        {"label_icons", R"({"labels": {"13.v4": 5}})",
         "invalid type: integer `5`, expected a string"},
        {"label_icons", R"({"labels": []})", "invalid type: sequence, expected a map"},
        {"label_icons", R"({"labels": null})", "invalid type: null, expected a map"},
        {"save_recipe", "{}", "missing field `name`"},
        {"save_recipe", R"({"name": "n", "steps": null})", ""},
        {"save_recipe", R"({"name": "n", "about": null})", "invalid type: null, expected a string"},
        {"save_recipe", R"({"name": "n", "steps": {}})", "invalid type: map, expected a sequence"},
        {"recipe", R"({"name": 5})", "invalid type: integer `5`, expected a string"},
        {"recipe", R"({"name": "n", "stop_on_error": 0})",
         "invalid type: integer `0`, expected a boolean"},
    });

    // Keys inside labels are data and not field names, so the second "b" is no duplicate field
    // error. The entries are b=1, a=2, b=3, and the last one overwrites the first.
    auto labels = app::macos::library::LabelIconsArgs::deserialize(
        parse(R"({"labels": {"b": "1", "a": "2", "b": "3"}})"));
    ASSERT_TRUE(labels.has_value());
    std::map<std::string, std::string> expected = {{"a", "2"}, {"b", "3"}};
    EXPECT_EQ(labels->labels, expected); // in ID order; a repeated ID keeps its last name

    // Only name is given, so the checks below pin the defaults. Absent steps stay empty as an
    // optional, which keeps them distinct from an empty list.
    auto recipe = app::macos::recipes::SaveRecipeArgs::deserialize(parse(R"({"name": " n "})"));
    ASSERT_TRUE(recipe.has_value());
    EXPECT_EQ(recipe->name, " n ");
    EXPECT_EQ(recipe->about, "");
    EXPECT_FALSE(recipe->steps.has_value());
    EXPECT_FALSE(recipe->draft);
    EXPECT_TRUE(
        app::macos::recipes::RecipeArgs::deserialize(parse(R"({"name": "n"})"))->stop_on_error);
}

// Strict records again. The wording depends on how many names are known: two are joined as
// "`message` or `kind`", while longer lists begin with "one of". The items of regions and images
// must be strings, and a single string is not taken as a list of one.
TEST(Decode, FeedbackRecords) {
    check({
        {"highlight", "{}", ""},
        {"highlight", R"({"regions": ["1,2,3,4"], "x": 1, "timeout": 1.5, "label": null})", ""},
        {"highlight", R"({"regions": [1]})", "invalid type: integer `1`, expected a string"},
        {"highlight", R"({"regions": "1,2,3,4"})",
         R"(invalid type: string "1,2,3,4", expected a sequence)"},
        {"highlight", R"({"all": null})", "invalid type: null, expected a boolean"},
        {"highlight", R"({"foo": 1})",
         "unknown field `foo`, expected one of `target`, `query`, `all`, `window`, `x`, `y`, "
         "`region`, `regions`, `label`, `move_mouse`, `timeout`, `wait`"},
        {"notify_user", "{}", "missing field `message`"},
        {"notify_user", R"({"message": "m", "kind": null})", ""},
        {"notify_user", R"({"message": "m", "extra": 1})",
         "unknown field `extra`, expected `message` or `kind`"},
        {"show_answer", "{}", ""},
        {"show_answer", R"({"images": null, "title": null})", ""},
        {"show_answer", R"({"text": null})", "invalid type: null, expected a string"},
        {"show_answer", R"({"images": [1]})", "invalid type: integer `1`, expected a string"},
        {"show_answer", R"({"foo": 1})",
         "unknown field `foo`, expected one of `text`, `images`, `title`"},
    });

    // Built in code to get the defaults of an empty record. Decoding accepts it even though the
    // highlight tool then refuses a call that names nothing to frame.
    auto highlight = app::macos::feedback::HighlightArgs::deserialize(Json::object());
    ASSERT_TRUE(highlight.has_value());
    EXPECT_FALSE(highlight->all);
    EXPECT_TRUE(highlight->move_mouse);
    EXPECT_EQ(app::macos::feedback::AnswerArgs::deserialize(Json::object())->text, "");
}

// Reads the decoded fields themselves, since the tables above show only whether a record was
// accepted.
TEST(Decode, ValuesAndDefaults) {
    auto click =
        app::macos::ClickArgs::deserialize(parse(R"({"x": 100, "count": 2, "button": " left"})"));
    ASSERT_TRUE(click.has_value());
    EXPECT_EQ(click->x, 100.0);
    // An absent coordinate stays empty and does not become 0, which would be a real position.
    EXPECT_FALSE(click->y.has_value());
    EXPECT_EQ(click->count, 2u);
    EXPECT_EQ(click->button, " left"); // texts are taken unchanged
    EXPECT_TRUE(click->observe);

    // Here too an omitted amount can be told from an amount of 0, while the two flags fall back to
    // fixed defaults.
    auto scroll = app::macos::ScrollArgs::deserialize(Json::object());
    ASSERT_TRUE(scroll.has_value());
    EXPECT_FALSE(scroll->horizontal);
    EXPECT_TRUE(scroll->observe);
    EXPECT_FALSE(scroll->amount.has_value());
    EXPECT_EQ(app::macos::ScrollArgs::deserialize(parse(R"({"amount": -2147483648})"))->amount,
              INT32_MIN);

    // show defaults to true while background and reveal default to false, so the three flags
    // cannot share one default.
    auto open = app::macos::OpenArgs::deserialize(parse(R"({"target": "~/a b"})"));
    ASSERT_TRUE(open.has_value());
    EXPECT_FALSE(open->background);
    EXPECT_FALSE(open->reveal);
    EXPECT_TRUE(open->show);

    auto screen = app::macos::ScreenArgs::deserialize(parse(R"({"since": 18446744073709551615})"));
    // This value shows that the number never passes through a double, which cannot hold 2^64 - 1
    // and would round it to 2^64.
    EXPECT_EQ(screen->since, UINT64_MAX);
    EXPECT_EQ(app::macos::ScreenshotArgs::deserialize(parse(R"({"quality": 255})"))->quality, 255);

    // A value built in code (a signed integer where a reader gives an unsigned one) reads
    // the same.
    Json built = Json::object({{"count", 3}, {"x", 1}});
    // The literal 3 is stored as a signed integer, and count is unsigned; the decoder must go by
    // the value and not by how the number is stored.
    EXPECT_EQ(app::macos::ClickArgs::deserialize(built)->count, 3u);
}

} // namespace
