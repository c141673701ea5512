#include "alloc_fault.h"
#include "base/json_reader.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

using namespace std::string_literals;

TEST(JsonReader, NothingMayFollowTheValueNotEvenANul) {
    const std::string prefix = "[json.exception.parse_error.101] parse error at line 1, column ";
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"{}x", prefix + "3: syntax error while parsing value - invalid literal; last read: "
                         "'{}x'; expected end of input"},
        {"{}\0garbage"s, prefix + "3: syntax error while parsing value - invalid literal; last "
                                  "read: '{}<U+0000>'; expected end of input"},
        {"[1] \0"s, prefix + "5: syntax error while parsing value - invalid literal; last read: "
                             "'1] <U+0000>'; expected end of input"},
        // Inside a string the reader's own error stands.
        {"[\"a\0\"]"s, prefix + "4: syntax error while parsing value - invalid string: control "
                                "character U+0000 (NUL) must be escaped to \\u0000; last read: "
                                "'\"a<U+0000>'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = base::json::parse(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().refusal, base::json::Refusal::invalid);
        EXPECT_EQ(read.error().text, c.error);
    }
    // An escaped quote does not end the string; the NUL after it still follows the value.
    auto escaped = base::json::read("[\"a\\\"\"]\0"s);
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error(), prefix + "8: syntax error while parsing value - invalid literal; "
                                        "last read: '\"a\\\"\"]<U+0000>'; expected end of input");
}

TEST(JsonReader, NestingBeyondTheLimitIsItsOwnRefusal) {
    auto at_limit = base::json::parse(std::string(128, '[') + std::string(128, ']'));
    ASSERT_TRUE(at_limit);
    auto deeper = base::json::parse(std::string(129, '[') + std::string(129, ']'));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().refusal, base::json::Refusal::too_deep);
    EXPECT_EQ(deeper.error().text, "recursion limit exceeded");
}

// Freeing what was read must not need memory: it is what runs when memory has run out.
TEST(JsonReader, ReleaseFreesEveryShapeWithoutAllocating) {
    const std::size_t arrays = base::json::MAX_DEPTH - 1;
    std::string deepest(arrays, '[');
    deepest += R"({"a":"a string long enough for the heap"})";
    deepest.append(arrays, ']');
    std::string wide = "[";
    for (int i = 0; i < 10000; ++i)
        wide += R"({"k":[{},[],"a long enough string to live on the heap"]},)";
    wide += "{}]";
    for (const std::string& text :
         {std::string("{}"), std::string(R"({"a":{"b":[1,2,{"c":null}]},"a":3})"), wide, deepest}) {
        auto value = base::json::parse(text);
        ASSERT_TRUE(value) << text;
        {
            alloc_fault::Failing nothing(1);
            base::json::release(*value);
        }
        EXPECT_TRUE(value->is_null());
    }
}

// Memory that runs out while a text is read refuses the text and frees what was read without
// allocating; reading goes on once memory is back.
TEST(JsonReader, MemoryRunningOutRefusesTheTextAlone) {
    std::string many = R"({"a":[)";
    for (int i = 0; i < 200000; ++i)
        many += R"({"k":[]},)";
    many += "{}]}";
    {
        alloc_fault::Failing failing(256 * 1024);
        auto read = base::json::parse(many);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().refusal, base::json::Refusal::no_memory);
    }
    EXPECT_TRUE(base::json::parse(many));
}

// A strict handler of the shape the settings and icon readers use: arrays nest up to the
// limit, and an object's key may not come twice.
class Keys final : public base::json::StrictSax<nlohmann::json> {
  public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t& name) override {
        if (!seen_.insert(name).second) return fail(base::json::duplicate_field(name));
        return true;
    }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }

  private:
    std::set<std::string> seen_;
};

// Every fault ends with where the reader was; the library's syntax errors lose their own
// kind and position in front.
TEST(JsonReader, StrictReadersSayWhereTheyStopped) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"[1,]", "syntax error while parsing value - unexpected ']'; expected '[', '{', or a "
                 "literal at line 1 column 4"},
        {"{\n\"a\": 1,\n\"a\": 2}", "duplicate field `a` at line 3 column 3"},
        {std::string(129, '[') + std::string(129, ']'),
         "recursion limit exceeded at line 1 column 129"},
        {std::string(128, '[') + std::string(128, ']'), ""},
    };
    for (const Case& c : cases) {
        Keys keys;
        auto read = base::json::read_strict<nlohmann::json>(c.text, keys);
        EXPECT_EQ(read ? "" : read.error(), c.error) << c.text;
    }
    for (std::string_view plain : {"no position here", "parse error without a colon"}) {
        EXPECT_EQ(base::json::syntax_message(plain), plain);
        EXPECT_EQ(base::json::untagged_message(plain), plain);
    }
    EXPECT_EQ(base::json::untagged_message(
                  "[json.exception.parse_error.101] parse error at line 1, column 2: x"),
              "parse error at line 1, column 2: x");
}

// The end of the input counts as one more byte: it lies past the last line's end.
TEST(JsonReader, OffsetsLieOnALineAndColumn) {
    struct Case {
        std::string_view text;
        std::size_t offset, line, column;
    } cases[] = {
        {"", 0, 1, 0},       {"ab\ncd", 2, 1, 2}, {"ab\ncd", 3, 2, 0},
        {"ab\ncd", 5, 2, 2}, {"ab\ncd", 6, 2, 3}, {"ab\n", 4, 2, 1},
    };
    for (const Case& c : cases) {
        auto point = base::json::point_of(c.text, c.offset);
        EXPECT_EQ(point.line, c.line) << c.text << " " << c.offset;
        EXPECT_EQ(point.column, c.column) << c.text << " " << c.offset;
    }
}

} // namespace
