#include "app/clients/config_json.h"
#include "client_env.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace clients_test;
using app::clients::Json;

using ReadJson = ClientEnv;

TEST_F(ReadJson, BlankFilesReadAsEmptyObject) {
    for (std::string text : {"", "  \n\t\n", "\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF \n"}) {
        put(home / "c.json", text);
        auto value = app::clients::read_json(home / "c.json");
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(value->dump(), "{}");
    }
    auto missing = app::clients::read_json(home / "missing" / "c.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->dump(), "{}");
}

TEST_F(ReadJson, CommentsAndTrailingCommas) {
    struct Case {
        const char* text;
        const char* compact;
    } cases[] = {
        {R"({"u": "http://a//b"})", R"({"u":"http://a//b"})"},
        {"{\"a\": 1, /* gone\n */ \"b\": 2}", R"({"a":1,"b":2})"},
        {R"({"a": [1, 2, ], "b": {"c": 3,},})", R"({"a":[1,2],"b":{"c":3}})"},
        {"{\"a\": 1 // to the end\n}", R"({"a":1})"},
        {"{\"a\": 1}\n// last line without a line feed", R"({"a":1})"},
        {R"({"a": "q\",}", "b": "/* kept */"})", R"({"a":"q\",}","b":"/* kept */"})"},
        {R"({"a": "back\\", "b": 1,})", R"({"a":"back\\","b":1})"},
        {"\xEF\xBB\xBF{\"a\": \"\xD0\xAF\"}", "{\"a\":\"\xD0\xAF\"}"},
        {R"({"a": 1, "b": 2, "a": 3})", R"({"a":3,"b":2})"},
        {R"({"f": 1e400})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        put(home / "c.json", c.text);
        auto value = app::clients::read_json(home / "c.json");
        if (!c.compact) {
            EXPECT_FALSE(value);
            continue;
        }
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(value->dump(), c.compact);
    }
}

TEST_F(ReadJson, Errors) {
    fs::path file = home / "c.json";
    std::string p = file.string();
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"{\n  \"a\": 1\n  \"b\": 2\n}", "Could not read " + p +
                                             " (line 3): the file was left untouched, fix it "
                                             "by hand"},
        // The text ends where an unterminated comment starts.
        {"{\"a\": 1,\n\"b\": 2 /* open\n\n", "Could not read " + p +
                                                 " (line 2): the file was left untouched, fix "
                                                 "it by hand"},
        // A block comment over lines shifts the line count.
        {"/* one\ntwo\nthree */ {\"a\": x}", "Could not read " + p +
                                                 " (line 1): the file was left untouched, fix "
                                                 "it by hand"},
        {"{} {}", "Could not read " + p +
                      " (line 1): the file was left untouched, fix it by "
                      "hand"},
        // Too deep to write back out: refused where the nesting passes the limit.
        {"{\"a\": 1,\n\"b\": " + std::string(128, '[') + std::string(128, ']') + "}",
         "Could not read " + p + " (line 2): the file was left untouched, fix it by hand"},
        {"[1, 2]", p + ": unexpected format, the file was left untouched"},
        {"\"text\"", p + ": unexpected format, the file was left untouched"},
        {"{\"a\": \"\xff\"}", p + ": stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        put(file, c.text);
        auto value = app::clients::read_json(file);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error(), c.error);
    }
    fs::create_directories(home / "folder.json");
    auto folder = app::clients::read_json(home / "folder.json");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), (home / "folder.json").string() + ": Is a directory (os error 21)");
}

TEST_F(ReadJson, ErrorInRussian) {
    setenv("PAVONIX_LANG", "ru", 1);
    put(home / "c.json", "[]");
    auto value = app::clients::read_json(home / "c.json");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), (home / "c.json").string() + ": неожиданный формат, файл не тронут");
}

TEST(Dumps, PrettyText) {
    struct Case {
        const char* json;
        const char* pretty;
    } cases[] = {
        {"{}", "{}\n"},
        {"[]", "[]\n"},
        {R"({"a": {}, "b": [], "c": [1, {"d": null}]})",
         "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  "
         "]\n}\n"},
        {R"({"s": "q\" b\\ \/ \b\f\n\r\t \u0001 \u001f \u007f Я ✓"})",
         "{\n  \"s\": \"q\\\" b\\\\ / \\b\\f\\n\\r\\t \\u0001 \\u001f \x7f Я ✓\"\n}\n"},
        {R"([true, false, -5, 18446744073709551615, 1e3, 0.5, -0.0, 1e16, 1e15, 123456789.125])",
         "[\n  true,\n  false,\n  -5,\n  18446744073709551615,\n  1000.0,\n  0.5,\n  -0.0,\n  "
         "1e16,\n  1000000000000000.0,\n  123456789.125\n]\n"},
        {R"([1e-7, 0.0001, 1.5e300, 2.5e-10, 0.1])",
         "[\n  1e-7,\n  0.0001,\n  1.5e300,\n  2.5e-10,\n  0.1\n]\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::clients::dumps(Json::parse(c.json)), c.pretty) << c.json;
}

TEST(PyJson, SpacedSeparatorsAtEveryLevel) {
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {"[1, 2]", "[1, 2]"},
        {R"({"k": null})", R"({"k": null})"},
        {"[]", "[]"},
        {"{}", "{}"},
        {R"(["s", true])", R"(["s", true])"},
        {R"({"a": [1, {"b": [2.0, "x\ny"]}], "c": {}})",
         R"({"a": [1, {"b": [2.0, "x\ny"]}], "c": {}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::clients::py_json(Json::parse(c.json)), c.text) << c.json;
}

TEST(RemoveMember, LastMemberTakesThePlace) {
    struct Case {
        const char* before;
        const char* key;
        const char* after;
    } cases[] = {
        {R"({"m":1,"a":2,"b":3})", "m", R"({"b":3,"a":2})"},
        {R"({"a":1,"m":2,"b":3,"c":4})", "m", R"({"a":1,"c":4,"b":3})"},
        {R"({"a":1,"m":2})", "m", R"({"a":1})"},
        {R"({"m":1})", "m", R"({})"},
        {R"({"a":1})", "m", R"({"a":1})"},
    };
    for (const auto& c : cases) {
        Json value = Json::parse(c.before);
        app::clients::remove_member(value, c.key);
        EXPECT_EQ(value.dump(), c.after) << c.before;
    }
}

TEST(SameJson, OrderFreeObjectsAndStrictNumbers) {
    EXPECT_TRUE(app::clients::same_json(Json::parse(R"({"a":1,"b":[{"x":1,"y":2}]})"),
                                        Json::parse(R"({"b":[{"y":2,"x":1}],"a":1})")));
    EXPECT_FALSE(app::clients::same_json(Json::parse("[1,2]"), Json::parse("[2,1]")));
    EXPECT_FALSE(app::clients::same_json(Json::parse("1"), Json::parse("1.0")));
    EXPECT_TRUE(app::clients::same_json(Json::parse("1"), Json(1)));
    EXPECT_FALSE(
        app::clients::same_json(Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":2})")));
}

using Write = ClientEnv;

TEST_F(Write, FirstChangeLeavesTheOnlyBackup) {
    fs::path file = home / "dir" / "mcp.json";
    fs::path backup = home / "dir" / "mcp.json.before-pavonix";

    // A new file in new folders: no backup.
    ASSERT_TRUE(app::clients::write(file, "one\n"));
    EXPECT_EQ(slurp(file), "one\n");
    EXPECT_FALSE(fs::exists(backup));

    ASSERT_TRUE(app::clients::write(file, "two\n"));
    EXPECT_EQ(slurp(file), "two\n");
    EXPECT_EQ(slurp(backup), "one\n");

    ASSERT_TRUE(app::clients::write(file, "three\n"));
    EXPECT_EQ(slurp(file), "three\n");
    EXPECT_EQ(slurp(backup), "one\n");

    // No temporary files stay behind.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home / "dir"))
        ++count;
    EXPECT_EQ(count, 2u);
}

TEST_F(Write, SameTextWritesNothing) {
    fs::path file = home / "mcp.json";
    put(file, "same\n");
    auto old_time = fs::last_write_time(file) - std::chrono::hours(1);
    fs::last_write_time(file, old_time);
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    ASSERT_TRUE(app::clients::write(file, "same\n"));
    struct stat after;
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(fs::last_write_time(file), old_time);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_FALSE(fs::exists(home / "mcp.json.before-pavonix"));
}

TEST_F(Write, ThroughASymbolicLink) {
    fs::path target = home / "real" / "config.json";
    fs::path link = home / "links" / "mcp.json";
    put(target, "old\n");
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);

    ASSERT_TRUE(app::clients::write(link, "new\n"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(target), "new\n");
    EXPECT_EQ(slurp(home / "links" / "mcp.json.before-pavonix"), "old\n");
    EXPECT_FALSE(fs::exists(home / "real" / "config.json.before-pavonix"));
}

TEST_F(Write, FailuresLeaveTheFileAlone) {
    // A dangling link: nothing to back up, and no target to write.
    fs::path link = home / "mcp.json";
    fs::create_symlink(home / "nowhere.json", link);
    auto dangling = app::clients::write(link, "new\n");
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(home / "nowhere.json"));

    // A folder where the file should be.
    fs::create_directories(home / "folder.json");
    auto folder = app::clients::write(home / "folder.json", "new\n");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST_F(Write, FailedBackupStopsTheChange) {
    // The longest allowed file name leaves no room for the backup's suffix.
    fs::path file = home / (std::string(250, 'c') + ".json");
    put(file, "old\n");
    auto result = app::clients::write(file, "new\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "File name too long (os error 36)");
    EXPECT_EQ(slurp(file), "old\n");
}

TEST_F(Write, UnwritableFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::path file = home / "locked" / "mcp.json";
    put(file, "old\n");
    fs::permissions(home / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto result = app::clients::write(file, "new\n");
    fs::permissions(home / "locked", fs::perms::owner_all);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Permission denied (os error 13)");
    EXPECT_EQ(slurp(file), "old\n");
}

} // namespace
