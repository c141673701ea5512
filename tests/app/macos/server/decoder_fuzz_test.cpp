// Random argument objects, broken JSON texts, region texts and durations: nothing may
// crash, and every failure must be one of the decoder's message forms.
#include "app/macos/core/mcp.h"
#include "app/macos/core/parse.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/steps/do_tool.h"
#include "app/macos/steps/recipes.h"
#include "app/macos/tools/apps.h"
#include "app/macos/tools/feedback.h"
#include "app/macos/tools/keyboard.h"
#include "app/macos/tools/library.h"
#include "app/macos/tools/observe.h"
#include "app/macos/tools/pointer.h"
#include "app/macos/tools/ui_action.h"
#include "tool_calls.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using app::macos::Json;

// Makes JSON texts, keys and byte strings from one engine. With a fixed seed a failing round comes
// back on the next run of the same build. Each draw moves the engine on, so adding or removing one
// changes what follows in that test.
class Random {
  public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}

    // n must be at least 1: with 0, n - 1 wraps to the largest std::size_t and the result is no
    // usable index.
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_);
    }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    template <class T> const T& pick(const std::vector<T>& items) {
        return items[below(items.size())];
    }

    // Returns the raw text to put between the quotes of a key. object() does no escaping, so an
    // entry must be valid inside a JSON string as it stands: the last one is read as a quote
    // followed by q. The list also holds near misses, such as a capital letter or a trailing
    // space.
    std::string key() {
        static const std::vector<std::string> keys = {"target",
                                                      "query",
                                                      "wait",
                                                      "window",
                                                      "x",
                                                      "y",
                                                      "button",
                                                      "count",
                                                      "observe",
                                                      "amount",
                                                      "horizontal",
                                                      "text",
                                                      "clear",
                                                      "enter",
                                                      "keys",
                                                      "repeat",
                                                      "hold",
                                                      "app",
                                                      "background",
                                                      "reveal",
                                                      "show",
                                                      "path",
                                                      "gone",
                                                      "timeout",
                                                      "since",
                                                      "ocr",
                                                      "region",
                                                      "from_target",
                                                      "to_target",
                                                      "x1",
                                                      "y1",
                                                      "x2",
                                                      "y2",
                                                      "action",
                                                      "value",
                                                      "steps",
                                                      "stop_on_error",
                                                      "wait_for",
                                                      "labels",
                                                      "name",
                                                      "about",
                                                      "draft",
                                                      "append",
                                                      "all",
                                                      "regions",
                                                      "label",
                                                      "move_mouse",
                                                      "message",
                                                      "kind",
                                                      "images",
                                                      "title",
                                                      "scope",
                                                      "filter",
                                                      "limit",
                                                      "icons",
                                                      "full",
                                                      "threads",
                                                      "max_side",
                                                      "quality",
                                                      "annotate",
                                                      "Target",
                                                      "",
                                                      "observe ",
                                                      "\\u0000",
                                                      "\\\"q"};
        return keys[below(keys.size())];
    }

    // Each entry is a complete JSON value, strings with their quotes. The integers sit on both
    // sides of the 32-bit and 64-bit limits, such as 4294967295 and 4294967296, to catch a decoder
    // that narrows without a range check.
    std::string scalar() {
        static const std::vector<std::string> scalars = {"null",
                                                         "true",
                                                         "false",
                                                         "0",
                                                         "-0",
                                                         "1",
                                                         "-1",
                                                         "2",
                                                         "2.0",
                                                         "-3.5",
                                                         "255",
                                                         "256",
                                                         "2147483647",
                                                         "2147483648",
                                                         "-2147483648",
                                                         "-2147483649",
                                                         "4294967295",
                                                         "4294967296",
                                                         "18446744073709551615",
                                                         "18446744073709551616",
                                                         "-9223372036854775808",
                                                         "1e308",
                                                         "1e-320",
                                                         "5e2",
                                                         "\"\"",
                                                         "\"a\"",
                                                         "\"1,2,3,4\"",
                                                         "\"w12.5\"",
                                                         "\"\\u0000\\n\\\"\"",
                                                         "\"\xd0\x96\"",
                                                         "\"true\"",
                                                         "\"100\""};
        return scalars[below(scalars.size())];
    }

    // Rolls 0 to 5 give a scalar, 6 and 7 an array, 8 and 9 an object. The depth falls by one for
    // each array or object, and at 0 only scalars are left, which ends the recursion with
    // object().
    std::string value(int depth) {
        int roll = static_cast<int>(below(10));
        if (depth <= 0 || roll < 6) return scalar();
        if (roll < 8) {
            std::string out = "[";
            for (std::size_t i = 0, n = below(4); i < n; ++i)
                out += (i ? "," : "") + value(depth - 1);
            return out + "]";
        }
        return object(depth - 1);
    }

    // Writes 0 to 5 members, and the same key can come twice. The depth is passed on unchanged
    // because value() lowers it: object(3) can nest objects of depth 2, 1 and 0, and the members
    // of the last are scalars.
    std::string object(int depth) {
        std::string out = "{";
        for (std::size_t i = 0, n = below(6); i < n; ++i)
            out += (i ? "," : "") + ("\"" + key() + "\":") + value(depth);
        return out + "}";
    }

    // Gives 0 to max - 1 bytes, so max must be at least 1. The alphabet has what numbers, inf and
    // nan are written with, and the bytes of two non-ASCII spaces. Those are drawn one byte at a
    // time, so the text is often not valid UTF-8.
    std::string bytes(std::size_t max) {
        static const std::string alphabet = "0123456789+-.,eEinfaINFAx O;\t\n\xc2\xa0\xe2\x80\x83";
        std::string out;
        for (std::size_t i = 0, n = below(max); i < n; ++i)
            out += alphabet[below(alphabet.size())];
        return out;
    }

    std::mt19937_64& engine() { return engine_; }

  private:
    std::mt19937_64 engine_;
};

// Folds a decoder's result into one string, empty for success. The decoded record is dropped: the
// tests compare only acceptance and messages.
template <class R> std::string decode(const Json& value) {
    auto result = R::deserialize(value);
    return result ? std::string() : result.error();
}

// Each name must be a route of Pavonix::tool_router(), since RandomArgumentObjects looks up the
// schema and calls the tool by it. An argument record is fuzzed only if it has a line here.
const std::vector<std::pair<std::string, std::function<std::string(const Json&)>>>& decoders() {
    static const std::vector<std::pair<std::string, std::function<std::string(const Json&)>>> all =
        {
            {"screen", decode<app::macos::ScreenArgs>},
            {"read_text", decode<app::macos::TargetArgs>},
            {"status", decode<app::macos::StatusArgs>},
            {"screenshot", decode<app::macos::ScreenshotArgs>},
            {"click", decode<app::macos::ClickArgs>},
            {"scroll", decode<app::macos::ScrollArgs>},
            {"type_text", decode<app::macos::TypeArgs>},
            {"press", decode<app::macos::PressArgs>},
            {"open", decode<app::macos::OpenArgs>},
            {"activate_window", decode<app::macos::ActivateArgs>},
            {"menu", decode<app::macos::MenuArgs>},
            {"wait", decode<app::macos::WaitArgs>},
            {"drag", decode<app::macos::pointer::DragArgs>},
            {"move_mouse", decode<app::macos::pointer::MoveMouseArgs>},
            {"ui_action", decode<app::macos::UiActionArgs>},
            {"do", decode<app::macos::steps::DoArgs>},
            {"app_notes", decode<app::macos::library::AppNotesArgs>},
            {"save_app_notes", decode<app::macos::library::SaveNotesArgs>},
            {"label_icons", decode<app::macos::library::LabelIconsArgs>},
            {"save_recipe", decode<app::macos::recipes::SaveRecipeArgs>},
            {"recipe", decode<app::macos::recipes::RecipeArgs>},
            {"highlight", decode<app::macos::feedback::HighlightArgs>},
            {"notify_user", decode<app::macos::feedback::NotifyArgs>},
            {"show_answer", decode<app::macos::feedback::AnswerArgs>},
        };
    return all;
}

// Judges a message by its start, as the rest varies with the field or value. Only an integer may
// be called an invalid value: "invalid value: string" would not pass. An empty message is not
// known either, so callers test for success first.
bool known_message(const std::string& message) {
    for (auto prefix : {"invalid type: ", "invalid value: integer `", "missing field `",
                        "duplicate field `", "unknown field `"})
        if (message.starts_with(prefix)) return true;
    return false;
}

// Compares three views of each tool: its decoder, its published schema and its route. What the
// decoder accepts must fit the schema, and what it refuses must be refused by the route in the
// same words. That a decoder accepts whatever fits the schema is not checked.
TEST(DecoderFuzz, RandomArgumentObjects) {
    Random random(0x5eed'0001);
    auto router = app::macos::Pavonix::tool_router();
    app::macos::Pavonix server;
    for (int round = 0; round < 4000; ++round) {
        // One text in ten comes from value(), so the decoders also meet scalars and arrays where
        // they expect an object.
        std::string text = random.chance(90) ? random.object(3) : random.value(3);
        auto value = app::macos::mcp::read_json(text);
        // The generator writes only well-formed JSON, so read_json must take it, even with
        // repeated keys or numbers past 64 bits.
        ASSERT_TRUE(value.has_value()) << text << ": " << value.error();
        for (auto& [tool, decoder] : decoders()) {
            auto message = decoder(*value);
            if (message.empty()) {
                // What decodes must agree with the published schema: only objects, every
                // required key present, and no foreign key where the schema forbids them.
                ASSERT_TRUE(value->is_object()) << tool << " " << text;
                auto schema = router.find(tool)->tool.input_schema;
                for (auto& name : schema->value("required", Json::array()))
                    ASSERT_TRUE(value->contains(name)) << tool << " " << text;
                if (schema->contains("additionalProperties")) {
                    for (auto& [key, item] : value->items())
                        ASSERT_TRUE(schema->at("properties").contains(key)) << tool << " " << text;
                }
                // A value that decodes is not sent through the router, so no tool body acts on
                // random arguments.
                continue;
            }
            ASSERT_TRUE(known_message(message)) << tool << " " << text << ": " << message;
            ASSERT_EQ(decoder(*value), message); // nothing depends on earlier calls
            // Sent through the router, null could thus decode as {} and start a tool that has no
            // required keys.
            if (value->is_null()) continue;      // the route reads it as an empty object
            // The refusal must come back as a tool result marked as an error, not as a protocol
            // error: outcome holds a value, and its JSON is that of error() with the decoder's
            // message behind the prefix.
            auto outcome = testing_support::call_tool(router, server, tool, *value);
            ASSERT_TRUE(outcome.has_value()) << tool << " " << text;
            ASSERT_EQ(app::macos::mcp::to_json(*outcome),
                      app::macos::mcp::to_json(app::macos::mcp::CallToolResult::error(
                          "failed to deserialize parameters: " + message)))
                << tool << " " << text;
        }
    }
}

// Damages a well-formed text in up to three places. It can still be valid JSON, for example when
// one digit replaces another, so read_json may succeed or fail, and either way has its own checks.
TEST(DecoderFuzz, BrokenJsonTexts) {
    Random random(0x5eed'0002);
    for (int round = 0; round < 4000; ++round) {
        std::string text = random.object(3);
        // An erase can empty the text, and below(0) is not allowed, so the loop then ends early.
        for (std::size_t i = 0, n = 1 + random.below(3); i < n && !text.empty(); ++i) {
            auto at = random.below(text.size());
            switch (random.below(3)) {
            case 0:
                text[at] = static_cast<char>(random.below(256));
                break;
            case 1:
                text.erase(at, 1 + random.below(4));
                break;
            default:
                // The literal has seven characters, indexes 0 to 6, so its closing NUL is never
                // picked. One character is inserted 1 to 3 times.
                text.insert(at, std::string(1 + random.below(3), "{[\",:}]"[random.below(7)]));
            }
        }
        auto value = app::macos::mcp::read_json(text);
        if (!value) {
            ASSERT_FALSE(value.error().empty());
            continue;
        }
        for (auto& [tool, decoder] : decoders()) {
            auto message = decoder(*value);
            ASSERT_TRUE(message.empty() || known_message(message)) << tool << " " << message;
        }
        // Nothing is asserted, because googletest reports an exception that escapes from dump() as
        // a failure.
        value->dump(); // whatever was read can be written again
    }
}

// parse_region() can fail, or succeed with or without a region. Here only the one fixed error or a
// real region will do. An empty text, which bytes(24) can also give, must fail, as it lacks the
// commas asked for below.
TEST(DecoderFuzz, RegionTexts) {
    Random random(0x5eed'0003);
    for (int round = 0; round < 20000; ++round) {
        std::string text = random.bytes(24);
        auto region = app::macos::parse_region(text);
        if (!region) {
            ASSERT_EQ(region.error(), "Region must be l,t,r,b") << text;
            continue;
        }
        ASSERT_TRUE(region->has_value());
        // A parser that ignored a fifth field, as in 1,2,3,4,5, would be caught here.
        ASSERT_EQ(std::count(text.begin(), text.end(), ','), 3) << text;
    }
}

TEST(DecoderFuzz, Durations) {
    Random random(0x5eed'0004);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int round = 0; round < 20000; ++round) {
        // Any 64 bits form a double, so this gives NaN, infinities, negative and subnormal numbers
        // too.
        double seconds = std::bit_cast<double>(bits(random.engine()));
        // Few random bit patterns fall into the allowed range, so about half the rounds use an
        // even spread. The shift leaves 53 bits, which a double holds exactly; ldexp scales them
        // to below 1, and times 20 gives values below 20. Against a max of 10 about half of these
        // are too long, against 600 none.
        if (random.chance(50))
            seconds = std::ldexp(static_cast<double>(bits(random.engine()) >> 11), -53) * 20;
        double max = random.chance(50) ? 10.0 : 600.0;
        auto result = app::macos::duration(seconds, 3, max);
        // Above 0, a value must be at least one nanosecond once rounded.
        bool in_range = !std::isnan(seconds) && seconds >= 0 && seconds <= max &&
                        !(seconds > 0 && seconds * 1e9 <= 0.5);
        // 0.4e-9 rounds to 0 and must be refused, 0.6e-9 rounds to one nanosecond and passes, and
        // 0 itself passes. An exact half counts as rounding to 0.
        ASSERT_EQ(result.has_value(), in_range) << seconds;
        if (!result) continue;
        // Nanoseconds must carry into the seconds: 1.9999999999 becomes 2 seconds and 0, not 1
        // second and 1000000000.
        ASSERT_LT(result->nanos, 1'000'000'000u);
        long double back = result->secs + result->nanos / 1e9L;
        // Rounding to the nearest nanosecond misses by at most half of one. 1.0000000007 becomes 1
        // second and 1 nanosecond, off by 0.3; cutting off would be off by 0.7 and fail.
        ASSERT_LE(std::fabs(back - static_cast<long double>(seconds)), 0.5e-9L + 1e-18L) << seconds;
    }
}

} // namespace
