#include "app/fileio.h"
#include "app/macos/core/notes.h"
#include "base/clock.h"
#include "engine/app_data.h"
#include "syscall_spy.h"
#include "temp_home.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace notes = app::macos::notes;
using app::macos::Json;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::TempHome;
using testing_support::write_file;

constexpr std::string_view TODAY = "2024-10-04"; // the manual clock's wall time in UTC

// A data folder of its own and a known date.
class NotesTest : public testing::Test {
  protected:
    NotesTest() : clock_scope_(clock_) {
        ::setenv("PAVONIX_ROOT", data_.c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~NotesTest() override {
        ::unsetenv("TZ");
        ::tzset();
    }

    fs::path apps() const { return data_ / "apps"; }

    static std::vector<Json> steps(std::string_view text) {
        return Json::parse(text).get<std::vector<Json>>();
    }
    static std::vector<std::string> names(const notes::Recipes& recipes) {
        std::vector<std::string> out;
        for (const auto& r : recipes)
            out.push_back(r.name);
        return out;
    }
    static Json stored(std::string_view app) {
        return Json::parse(*read_file(notes::recipes_path(app)));
    }

    TempHome home_;
    fs::path data_ = home_.dir() / "data";
    base::ManualClock clock_;
    base::Scoped<base::Clock> clock_scope_;
};

TEST_F(NotesTest, EveryNameStaysOneFileOfItsOwnInTheAppsFolder) {
    std::string long_unicode, dotted_capitals;
    for (int i = 0; i < 160; ++i) {
        long_unicode += "ж";
        dotted_capitals += "İ"; // lower-cases to two characters, "i" and a combining dot
    }
    const std::string hostile[] = {
        "..",    "..\\..\\x",  "/",        "../../outside",        "a/../../b",
        "a/b",   ".exe",       ".",        std::string("x\0y", 3), "~",
        "$HOME", long_unicode, "\xff\xfe", dotted_capitals,        std::string(300, 'n')};
    write_file(data_ / "settings.json", "{}");
    for (const std::string& name : hostile) {
        for (const fs::path& file : {notes::path(name), notes::recipes_path(name)}) {
            EXPECT_EQ(file.parent_path(), apps()) << name;
            std::string leaf = file.filename();
            EXPECT_EQ(leaf.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_.-"),
                      std::string::npos)
                << leaf;
            EXPECT_LE(leaf.size(), 255u) << name;
        }
        ASSERT_TRUE(notes::save_notes(name, "notes of " + name, false)) << name;
        ASSERT_TRUE(notes::save_recipe(name, "r", steps(R"([{"wait":null}])"), "")) << name;
    }
    // Nothing landed beside the apps folder or outside the data folder.
    EXPECT_EQ(names_in(data_), (std::vector<std::string>{"apps", "settings.json"}));
    EXPECT_EQ(names_in(home_.dir()), (std::vector<std::string>{"data", "home"}));
    for (const auto& entry : fs::recursive_directory_iterator(apps()))
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();

    // One key, one app: names that fold to the same key share its files, and no other app's.
    ASSERT_TRUE(notes::save_notes("Mail", "mail", false));
    ASSERT_TRUE(notes::save_notes(" SAFARI ", "one", false));
    EXPECT_EQ(notes::path("safari.exe"), notes::path("Safari"));
    EXPECT_EQ(*notes::read_text(notes::path("Safari")),
              fmt::format("<!-- safari.exe \u00B7 updated {} -->\none\n", TODAY));
    EXPECT_EQ(*notes::read_text(notes::path("mail")),
              fmt::format("<!-- mail.exe \u00B7 updated {} -->\nmail\n", TODAY));

    // Names whose keys would be too long for a file name keep files of their own.
    EXPECT_NE(notes::path(std::string(300, 'n')), notes::path(std::string(301, 'n')));
    EXPECT_EQ(*notes::read_text(notes::path(dotted_capitals)),
              fmt::format("<!-- {} \u00B7 updated {} -->\nnotes of {}\n",
                          engine::app_data::app_key(dotted_capitals), TODAY, dotted_capitals));
}

TEST_F(NotesTest, RecipesFileFormat) {
    ASSERT_TRUE(notes::save_recipe("Notes", "  Dark \t Theme ",
                                   steps(R"([{"menu":"View > Dark"},{"wait":{}}])"), "  dims it "));
    ASSERT_TRUE(notes::save_recipe("Notes", "empty", steps(R"([{"press":[]}])"), ""));
    EXPECT_EQ(*read_file(notes::recipes_path("Notes")), fmt::format(R"({{
 "Dark Theme": {{
  "about": "dims it",
  "steps": [
   {{
    "menu": "View > Dark"
   }},
   {{
    "wait": {{}}
   }}
  ],
  "saved": "{0}",
  "runs": 0
 }},
 "empty": {{
  "about": "",
  "steps": [
   {{
    "press": []
   }}
  ],
  "saved": "{0}",
  "runs": 0
 }}
}})",
                                                                    TODAY));
    EXPECT_EQ(testing_support::mode_of(notes::recipes_path("Notes")), 0600u);
    EXPECT_EQ(names(notes::recipes("notes")), (std::vector<std::string>{"Dark Theme", "empty"}));
}

TEST_F(NotesTest, ReplacingKeepsTheRunCountAndMovesTheLastRecipe) {
    for (std::string_view name : {"Dark  Theme ", "B", "C"})
        ASSERT_TRUE(notes::save_recipe("Notes", name, steps(R"([{"wait":null}])"), ""));
    // Runs reached by replays, and a hand-edited record that is no object.
    Json file = stored("Notes");
    file["Dark Theme"]["runs"] = 7;
    file["Dark Theme"]["last_run"] = "2024-01-01";
    write_file(notes::recipes_path("Notes"), file.dump());

    ASSERT_TRUE(notes::save_recipe("Notes", "dark theme", steps(R"([{"click":"Go"}])"), "new"));
    auto recipes = notes::recipes("Notes");
    EXPECT_EQ(names(recipes), (std::vector<std::string>{"C", "B", "dark theme"}));
    EXPECT_EQ(recipes[2].record, Json::parse(fmt::format(
                                     R"({{"about":"new","steps":[{{"click":"Go"}}],"saved":"{}",
                                         "runs":7}})",
                                     TODAY)));

    // A replaced record's runs are kept whatever they hold; a record without them starts at 0.
    file = stored("Notes");
    file["B"] = "not a record";
    file["C"]["runs"] = "many";
    write_file(notes::recipes_path("Notes"), file.dump());
    ASSERT_TRUE(notes::save_recipe("Notes", "b", steps(R"([{"wait":null}])"), ""));
    ASSERT_TRUE(notes::save_recipe("Notes", "c", steps(R"([{"wait":null}])"), ""));
    file = stored("Notes");
    EXPECT_EQ(file["b"]["runs"], 0);
    EXPECT_EQ(file["c"]["runs"], "many");
}

TEST_F(NotesTest, FiftyRecipesPerApp) {
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(
            notes::save_recipe("Notes", fmt::format("r{}", i), steps(R"([{"wait":null}])"), ""));
    auto before = read_file(notes::recipes_path("Notes"));
    EXPECT_EQ(notes::save_recipe("Notes", "one more", steps(R"([{"wait":null}])"), "").error(),
              "ValueError: Notes has 50 recipes already; delete some (save one with no steps)");
    EXPECT_EQ(read_file(notes::recipes_path("Notes")), before);
    ASSERT_TRUE(notes::save_recipe("Notes", "R7", steps(R"([{"click":"x"}])"), ""));
    EXPECT_EQ(notes::recipes("Notes").size(), 50u);

    // A hand-edited file with more is read whole; a save can only replace.
    Json file = stored("Notes");
    file["r50"] = Json::object();
    write_file(notes::recipes_path("Notes"), file.dump());
    EXPECT_EQ(notes::recipes("Notes").size(), 51u);
    EXPECT_EQ(notes::save_recipe("Notes", "new", steps(R"([{"wait":null}])"), "").error(),
              "ValueError: Notes has 51 recipes already; delete some (save one with no steps)");
    EXPECT_TRUE(notes::save_recipe("Notes", "r50", steps(R"([{"wait":null}])"), ""));

    EXPECT_EQ(notes::save_recipe("Notes", " \t\n", steps(R"([{"wait":null}])"), "").error(),
              "ValueError: give the recipe a name, e.g. 'dark theme'");
}

// Every reader says of a recipes file that is there but no recipes file what an agent is told:
// that it cannot be read, why and which file; no writer writes over it.
TEST_F(NotesTest, ARecipesFileThatCannotBeReadIsSaidSoAndNeverOverwritten) {
    ASSERT_TRUE(notes::save_recipe("Notes", "keep", steps(R"([{"wait":null}])"), ""));
    const fs::path file = notes::recipes_path("Notes");
    fs::create_directories(apps());
    write_file(home_.dir() / "huge", std::string(base::MAX_FILE_BYTES + 1, ' '));

    struct Bad {
        std::string_view what;
        std::function<void()> make;
        std::string why;
    };
    const Bad bad[] = {
        {"an array", [&] { write_file(file, "[]"); },
         "invalid type: array, expected a JSON object at line 1 column 1"},
        {"a text after blanks", [&] { write_file(file, "\n  \"keep\""); },
         "invalid type: string, expected a JSON object at line 2 column 3"},
        {"cut short", [&] { write_file(file, "{\n \"a\": {"); },
         "syntax error while parsing object key - unexpected end of input; expected string "
         "literal at line 2 column 8"},
        {"empty", [&] { write_file(file, ""); },
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
         "literal at line 1 column 1"},
        {"a NUL after the object", [&] { write_file(file, std::string("{}\0{}", 5)); },
         "syntax error while parsing value - invalid literal; last read: '{}<U+0000>'; expected "
         "end of input at line 1 column 3"},
        {"nested too deep",
         [&] {
             write_file(file, "{\"a\":" + std::string(base::json::MAX_DEPTH, '[') +
                                  std::string(base::json::MAX_DEPTH, ']') + "}");
         },
         fmt::format("recursion limit exceeded at line 1 column {}", base::json::MAX_DEPTH + 5)},
        {"not UTF-8", [&] { write_file(file, "{\"\xff\": 1}"); },
         "stream did not contain valid UTF-8"},
        {"huge", [&] { fs::create_symlink(home_.dir() / "huge", file); },
         fmt::format("the file is larger than {} bytes", base::MAX_FILE_BYTES)},
        {"a FIFO", [&] { ::mkfifo(file.c_str(), 0600); }, "not a regular file"},
        {"a folder", [&] { fs::create_directory(file); }, "Is a directory (os error 21)"},
    };
    for (const auto& [what, make, why] : bad) {
        SCOPED_TRACE(what);
        fs::remove_all(file);
        make();
        auto kind = fs::symlink_status(file).type();
        // Reading a FIFO here would wait for a writer.
        auto bytes = kind == fs::file_type::regular ? read_file(file) : std::nullopt;
        const std::string said = fmt::format(
            "The recipes saved for Notes cannot be read: {} ({}). They are kept as they "
            "are: save_recipe will not replace them until the file is fixed or removed.",
            why, file.string());
        EXPECT_TRUE(notes::recipes("Notes").empty());
        EXPECT_EQ(notes::list_recipes("Notes", [](const notes::RecipeLine&) {}).error(), said);
        EXPECT_EQ(notes::find_recipe("Notes", [](std::string_view) { return true; }).error(), said);
        EXPECT_EQ(notes::recipes_for_write("Notes").error(), said);
        EXPECT_EQ(notes::save_recipe("Notes", "new", steps(R"([{"wait":null}])"), "").error(),
                  said);
        EXPECT_EQ(notes::delete_recipe("Notes", "keep").error(), said);
        EXPECT_EQ(notes::record_run("Notes", "keep", Json::array()).error(), said);
        EXPECT_EQ(fs::symlink_status(file).type(), kind);
        if (kind == fs::file_type::regular) {
            EXPECT_EQ(read_file(file), bytes);
        }
    }
}

// The list and the lookup read each recipe from the file's text as the parsed records would
// show it, and refuse what the writers refuse in the same words.
TEST_F(NotesTest, TheListAndTheLookupShowWhatTheParsedRecordsHold) {
    struct Line {
        std::string name, about;
        std::size_t steps;
        bool operator==(const Line&) const = default;
    };
    auto listed = [](std::string_view app) -> base::Result<std::vector<Line>> {
        std::vector<Line> lines;
        std::size_t count = TRY(notes::list_recipes(app, [&](const notes::RecipeLine& r) {
            lines.push_back({std::string(r.name), std::string(r.about), r.steps});
        }));
        EXPECT_EQ(count, lines.size());
        return lines;
    };
    auto parsed = [](std::string_view app) -> base::Result<std::vector<Line>> {
        std::vector<Line> lines;
        for (const notes::Recipe& r : TRY(notes::recipes_for_write(app))) {
            Line line{r.name, "", 0};
            if (auto about = r.record.find("about"); about != r.record.end() && about->is_string())
                line.about = about->get<std::string>();
            if (auto steps = r.record.find("steps"); steps != r.record.end() && steps->is_array())
                line.steps = steps->size();
            lines.push_back(std::move(line));
        }
        return lines;
    };
    const std::string deep = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
    const std::string_view texts[] = {
        R"({"a":{"about":"x","steps":[1,[2,3],{"k":[4]},"s",null]},"b":{"about":"","steps":[]}})",
        // Only the first of a member given twice counts, whatever the second holds.
        R"({"a":{"about":5,"about":"late","steps":{},"steps":[1]}})",
        R"({"a":{"about":"first","about":"second","steps":[1],"steps":[1,2]}})",
        // Members of the same names further in are not the record's.
        R"({"a":{"about":{"about":"inner"},"steps":{"steps":[1]},"x":[{"about":"y"}]}})",
        // Records that are no objects, after one whose last member was its steps.
        R"({"a":{"x":1,"steps":[[1]]},"b":[[1],[2]],"c":"about","d":null,"e":{},"f":[]})",
        R"({"a":{"about":{}},"b":["s"],"c":7.5,"d":true})",
        R"({"dup":1,"dup":{"about":"second","steps":[0]}})",
        "{\"\\u00e9\\n\":{\"about\":\"\\\"q\\\" \\u00e9\"}}",
        "\xEF\xBB\xBF{\"marked\":{}}",
        "\xEF\xBB\xBF\xEF\xBB\xBF{\"marked twice\":{}}",
        "{}",
        // Records that end in a number, with blanks and line feeds between the tokens.
        "{ \"a\" :\n { \"steps\" : [ 1 , -2.5e3 ] , \"runs\" : 12 } ,\n\"b\":[ 0 ] , \"c\" : 4 }",
        // No recipes file: damaged after a recipe, no object at the top, nested too deep.
        R"({"a":{"about":"x"},"b":)",
        R"([{"a":1}])",
        R"("a")",
        "7",
        deep,
    };
    // Each name looked up finds the first recipe of that name with its whole record.
    auto looked_up = [](std::string_view app) -> base::Result<notes::Recipes> {
        notes::Recipes found;
        std::vector<std::string> shown;
        std::size_t count = 0;
        for (std::size_t i = 0;; ++i) {
            std::size_t seen = 0;
            auto lookup = TRY(notes::find_recipe(app, [&](std::string_view name) {
                if (i == 0) shown.emplace_back(name);
                return seen++ == i;
            }));
            count = lookup.count;
            if (!lookup.recipe) break;
            found.push_back(std::move(*lookup.recipe));
        }
        EXPECT_EQ(count, found.size());
        EXPECT_EQ(shown, names(found));
        return found;
    };
    fs::create_directories(apps());
    for (std::string_view text : texts) {
        SCOPED_TRACE(text);
        write_file(notes::recipes_path("Notes"), std::string(text));
        EXPECT_EQ(listed("Notes"), parsed("Notes"));
        auto found = looked_up("Notes");
        auto all = notes::recipes_for_write("Notes");
        ASSERT_EQ(found.has_value(), all.has_value());
        if (!all) {
            EXPECT_EQ(found.error(), all.error());
            continue;
        }
        ASSERT_EQ(found->size(), all->size());
        for (std::size_t i = 0; i < all->size(); ++i) {
            EXPECT_EQ((*found)[i].name, (*all)[i].name);
            EXPECT_EQ((*found)[i].record, (*all)[i].record) << (*all)[i].name;
        }
    }
    EXPECT_FALSE(listed("Notes"));
    write_file(notes::recipes_path("Notes"), std::string(texts[0]));
    EXPECT_EQ(listed("Notes"), (std::vector<Line>{{"a", "x", 5}, {"b", "", 0}}));
    fs::remove(notes::recipes_path("Notes"));
    EXPECT_EQ(listed("Notes"), std::vector<Line>{});
}

TEST_F(NotesTest, ByteOrderMarksAndSymlinks) {
    ASSERT_TRUE(notes::save_recipe("Notes", "a", steps(R"([{"wait":null}])"), ""));
    const fs::path file = notes::recipes_path("Notes");
    const std::string text = *read_file(file);
    write_file(file, "\xEF\xBB\xBF" + text);
    EXPECT_EQ(names(notes::recipes("Notes")), std::vector<std::string>{"a"});
    EXPECT_EQ(names(*notes::recipes_for_write("Notes")), std::vector<std::string>{"a"});
    // The writer skips any number of them.
    write_file(file, "\xEF\xBB\xBF\xEF\xBB\xBF" + text);
    EXPECT_EQ(names(*notes::recipes_for_write("Notes")), std::vector<std::string>{"a"});

    // A recipes file that links elsewhere (into a synced folder, say) is read and written
    // through the link, which stays.
    const fs::path outside = home_.dir() / "outside.json";
    write_file(outside, text);
    fs::remove(file);
    fs::create_symlink(outside, file);
    EXPECT_EQ(names(notes::recipes("Notes")), std::vector<std::string>{"a"});
    ASSERT_TRUE(notes::save_recipe("Notes", "b", steps(R"([{"wait":null}])"), ""));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(names(notes::recipes("Notes")), (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(read_file(outside), text);
}

TEST_F(NotesTest, NotesAndRecipesFilesThatAreLinksStayLinks) {
    const fs::path synced = home_.dir() / "Synced";
    fs::create_directories(synced);
    fs::create_directories(apps());
    const std::string header = fmt::format("<!-- notes.exe \u00B7 updated {} -->", TODAY);

    struct Link {
        std::string what;
        // The links from the notes file on, each relative to its own folder or absolute.
        std::vector<fs::path> chain;
        // Where the notes end up, and what was there before (none: nothing).
        fs::path file;
        std::optional<std::string> before;
    };
    const Link links[] = {
        {"relative", {"../../Synced/notes.md"}, synced / "notes.md", "A\n"},
        {"absolute, to nothing yet", {synced / "new.md"}, synced / "new.md", std::nullopt},
        {"a chain", {"../../Synced/next.md", "notes.md"}, synced / "notes.md", "A\n"},
    };
    for (const Link& link : links) {
        SCOPED_TRACE(link.what);
        fs::remove_all(synced);
        fs::create_directories(synced);
        fs::remove(notes::path("Notes"));
        fs::create_symlink(link.chain[0], notes::path("Notes"));
        if (link.chain.size() > 1) fs::create_symlink(link.chain[1], synced / "next.md");
        if (link.before) write_file(link.file, *link.before);

        ASSERT_TRUE(notes::save_notes("Notes", "B", true));
        EXPECT_EQ(fs::read_symlink(notes::path("Notes")), link.chain[0]);
        if (link.chain.size() > 1) {
            EXPECT_EQ(fs::read_symlink(synced / "next.md"), link.chain[1]);
        }
        EXPECT_EQ(read_file(link.file), header + (link.before ? "\nA\n\nB\n" : "\nB\n"));
        ASSERT_TRUE(notes::save_notes("Notes", "C", false));
        EXPECT_EQ(read_file(link.file), header + "\nC\n");
        EXPECT_TRUE(fs::is_symlink(notes::path("Notes")));
        EXPECT_EQ(names_in(apps()), std::vector<std::string>{"notes.exe.md"});
    }

    // Links that cannot be written through are refused and left as they are, with no folder
    // made where one leads, and what they lead to as it was. A file that may not be changed
    // (immutable) refuses its replacement, as a folder that may not be changed refuses a new
    // file.
    const fs::path away = home_.dir() / "Unmounted" / "notes.md";
    const fs::path fixed = synced / "fixed.md";
    const std::string notes_file = notes::path("Notes").string();
    const std::string not_permitted = app::fileio::os_text(EPERM);
    write_file(fixed, "A\n");
    const auto untouched = names_in(synced);
    struct Refused {
        std::string what;
        fs::path to;
        std::string why;
        std::function<void()> before = [] {};
    };
    for (const Refused& r : {
             Refused{"into a missing folder", away,
                     fmt::format("OSError: {} links to {}, whose folder does not exist", notes_file,
                                 away.string())},
             Refused{"to a folder", synced,
                     fmt::format("Cannot replace the existing notes file: Is a directory (os "
                                 "error 21) ({})",
                                 notes_file)},
             Refused{"to itself", notes::path("Notes"),
                     fmt::format("Cannot replace the existing notes file: Too many levels of "
                                 "symbolic links (os error 40) ({})",
                                 notes_file)},
             Refused{"to a file that may not be changed", fixed,
                     fmt::format("Cannot replace the existing notes file: {} ({})", not_permitted,
                                 notes_file),
                     [] { spy::fail_next_rename(EPERM); }},
             Refused{"to no file yet, in a folder that may not be changed", synced / "none.md",
                     "OSError: " + not_permitted, [] { spy::fail_next_rename(EPERM); }},
         }) {
        SCOPED_TRACE(r.what);
        fs::remove(notes::path("Notes"));
        fs::create_symlink(r.to, notes::path("Notes"));
        r.before();
        EXPECT_EQ(notes::save_notes("Notes", "B", false).error(), r.why);
        EXPECT_EQ(fs::read_symlink(notes::path("Notes")), r.to);
    }
    EXPECT_FALSE(fs::exists(away.parent_path()));
    EXPECT_EQ(read_file(fixed), "A\n");
    EXPECT_EQ(names_in(synced), untouched);

    // Deleting the last recipe removes the file the link leads to and keeps the link; the next
    // save writes through it again.
    const fs::path file = notes::recipes_path("Notes");
    fs::create_symlink(synced / "recipes.json", file);
    ASSERT_TRUE(notes::save_recipe("Notes", "a", steps(R"([{"wait":null}])"), ""));
    EXPECT_EQ(names(notes::recipes("Notes")), std::vector<std::string>{"a"});
    EXPECT_EQ(*notes::delete_recipe("Notes", "a"), true);
    EXPECT_FALSE(fs::exists(synced / "recipes.json"));
    EXPECT_TRUE(fs::is_symlink(file));
    ASSERT_TRUE(notes::save_recipe("Notes", "b", steps(R"([{"wait":null}])"), ""));
    EXPECT_EQ(names(notes::recipes("Notes")), std::vector<std::string>{"b"});
    // One whose folder is gone counts as removed.
    fs::remove(file);
    fs::create_symlink(away, file);
    EXPECT_EQ(*notes::write_recipes("Notes", {}), file.string());
    EXPECT_EQ(fs::read_symlink(file), away);
}

// A save through a link writes into a folder of the person's: the file there keeps its mode,
// and what a killed save left beside it goes with the next start or save, and nothing else.
TEST_F(NotesTest, ThroughALinkThePersonsFileKeepsItsModeAndLeftoversGo) {
    const fs::path synced = home_.dir() / "Synced";
    fs::create_directories(synced);
    fs::create_directories(apps());
    const fs::path file = synced / "Notes.md";
    write_file(file, "A\n");
    ::chmod(file.c_str(), 0664);
    fs::create_symlink(file, notes::path("Notes"));
    ASSERT_TRUE(notes::save_notes("Notes", "B", true));
    EXPECT_EQ(testing_support::mode_of(file), 0664u);

    // The person's own files, and a leftover of a file no link leads to.
    write_file(synced / "mine.txt", "mine");
    write_file(synced / ".pavonix-0000000000000000.tmp", "mine too");
    const auto before = names_in(synced);
    // A save killed just before its file took the place of the old one.
    auto killed_save = [&] {
        pid_t child = ::fork();
        if (child == 0) {
            spy::crash_before_rename_or_link();
            // The child ends in the rename: the save never gives a result.
            base::ignore_error(notes::save_notes("Notes", "C", false));
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77);
        EXPECT_EQ(names_in(synced).size(), before.size() + 1);
    };
    killed_save();
    notes::remove_leftovers(); // as the next start does
    EXPECT_EQ(names_in(synced), before);
    killed_save();
    ASSERT_TRUE(notes::save_notes("Notes", "D", false));
    EXPECT_EQ(names_in(synced), before);
    EXPECT_EQ(testing_support::mode_of(file), 0664u);
    EXPECT_TRUE(fs::is_symlink(notes::path("Notes")));
}

TEST_F(NotesTest, WritingNoRecipesRemovesTheFile) {
    EXPECT_EQ(*notes::write_recipes("Notes", {}), notes::recipes_path("Notes").string());
    EXPECT_FALSE(fs::exists(apps()));
    ASSERT_TRUE(notes::save_recipe("Notes", "a", steps(R"([{"wait":null}])"), ""));
    ASSERT_TRUE(notes::write_recipes("Notes", {}));
    EXPECT_FALSE(fs::exists(notes::recipes_path("Notes")));
    EXPECT_TRUE(names_in(apps()).empty());
}

TEST_F(NotesTest, DeletingMovesTheLastRecipeIntoThePlace) {
    for (std::string_view name : {"One", "Two", "Three"})
        ASSERT_TRUE(notes::save_recipe("Notes", name, steps(R"([{"wait":null}])"), ""));
    EXPECT_EQ(*notes::delete_recipe("Notes", " one "), true);
    EXPECT_EQ(names(notes::recipes("Notes")), (std::vector<std::string>{"Three", "Two"}));
    EXPECT_EQ(*notes::delete_recipe("Notes", "four"), false);
    EXPECT_EQ(*notes::delete_recipe("Notes", "TWO"), true);
    EXPECT_EQ(*notes::delete_recipe("Notes", "three"), true);
    EXPECT_FALSE(fs::exists(notes::recipes_path("Notes")));
    EXPECT_EQ(*notes::delete_recipe("Notes", "three"), false);
}

TEST_F(NotesTest, CountingRuns) {
    const Json replayed = Json::parse(R"([{"click":{"x":1,"y":2.5}}])");
    auto with_runs = [&](std::string_view runs) {
        write_file(
            notes::recipes_path("Notes"),
            fmt::format(R"({{"a":{{"steps":[{{"click":{{"y":2.5,"x":1}}}}],{}"z":1}}}})", runs));
        EXPECT_TRUE(notes::record_run("Notes", "a", replayed));
        return stored("Notes")["a"];
    };
    // Replaced where it stands, or appended after the last member.
    EXPECT_EQ(with_runs(R"("runs":4,)").dump(),
              fmt::format(R"({{"steps":[{{"click":{{"y":2.5,"x":1}}}}],"runs":5,"z":1,)"
                          R"("last_run":"{}"}})",
                          TODAY));
    EXPECT_EQ(with_runs("").dump(),
              fmt::format(R"({{"steps":[{{"click":{{"y":2.5,"x":1}}}}],"z":1,"runs":1,)"
                          R"("last_run":"{}"}})",
                          TODAY));
    EXPECT_EQ(with_runs(R"("runs":18446744073709551615,)")["runs"],
              std::numeric_limits<std::uint64_t>::max());
    for (std::string_view invalid :
         {R"("runs":-3,)", R"("runs":2.5,)", R"("runs":"7",)", R"("runs":null,)"})
        EXPECT_EQ(with_runs(invalid)["runs"], 1) << invalid;

    // Counted only while a recipe of exactly that name still holds the replayed steps.
    const std::string other_steps = R"({"a":{"steps":[{"click":{"x":1,"y":2}}],"runs":3}})";
    for (const std::string& text : {other_steps, std::string(R"({"A":{"steps":[]}})"),
                                    std::string(R"({"a":[1]})"), std::string(R"({"a":{}})")}) {
        write_file(notes::recipes_path("Notes"), text);
        EXPECT_TRUE(notes::record_run("Notes", "a", replayed));
        EXPECT_EQ(*read_file(notes::recipes_path("Notes")), text);
    }
    EXPECT_TRUE(notes::record_run("Mail", "a", replayed));
    EXPECT_FALSE(fs::exists(notes::recipes_path("Mail")));
}

// A run counted in a file written by hand is written back, one recipe at a time, as the whole
// parsed file would be, in the file's layout: on one line where it was, else pretty.
TEST_F(NotesTest, ACountedRunWritesTheFileAsAWholeWriteWould) {
    const Json replayed = Json::parse(R"([{"press":"cmd+s"}])");
    // Records of every kind around it, and names given twice: the first of them counts.
    const std::string mixed =
        "\xEF\xBB\xBF\xEF\xBB\xBF{ \"x\": 1.50, \"y\":[ ], \"z\" : {\"k\":[{}, [], "
        "\"\\u00e9\\n\\\"\"]},"
        R"("a":{"steps":[{"press":"cmd+s"}],"about":"\u00e9","steps":[]},"a":{"runs":9},)"
        R"("\u00e9 b":null,"c":"text","d":true})";
    const struct {
        std::string text;
        bool one_line;
    } files[] = {
        {R"({"a":{"steps":[{"press":"cmd+s"}],"runs":1}})", true},
        {R"({"a":{"steps":[{"press":"cmd+s"}],"runs":1}})"
         "\n",
         true},
        {mixed, true},
        {std::string(mixed).insert(mixed.find("\"a\""), "\n"), false},
    };
    fs::create_directories(apps());
    for (const auto& [text, one_line] : files) {
        SCOPED_TRACE(text);
        write_file(notes::recipes_path("Notes"), text);
        // What the file read whole, counted and written whole gives.
        Json document = Json::object();
        bool counted = false;
        auto stored = notes::recipes_for_write("Notes");
        ASSERT_TRUE(stored) << stored.error();
        for (notes::Recipe& recipe : *stored) {
            if (recipe.name == "a" && !std::exchange(counted, true)) {
                recipe.record["runs"] = recipe.record.value("runs", 0) + 1;
                recipe.record["last_run"] = TODAY;
            }
            document.get_ref<Json::object_t&>().emplace_back(recipe.name, recipe.record);
        }
        ASSERT_TRUE(notes::record_run("Notes", "a", replayed));
        EXPECT_EQ(*read_file(notes::recipes_path("Notes")),
                  document.dump(one_line ? -1 : 1, ' ', false, Json::error_handler_t::replace));
    }
}

// A recipes file on one line, as most programs other than this one write JSON, stays on one line
// whatever changes it; a pretty one stays pretty.
TEST_F(NotesTest, EveryWriterKeepsTheFilesLayout) {
    const fs::path file = notes::recipes_path("Notes");
    fs::create_directories(apps());
    for (bool one_line : {true, false}) {
        SCOPED_TRACE(one_line);
        Json expected =
            Json::parse(R"({"a":{"steps":[{"wait":null}],"runs":0},"b":{"about":"x"}})");
        auto dumped = [&] { return expected.dump(one_line ? -1 : 1); };
        write_file(file, dumped() + "\n");

        ASSERT_TRUE(notes::save_recipe("Notes", "c", steps(R"([{"wait":null}])"), ""));
        expected["c"] = Json::parse(fmt::format(
            R"({{"about":"","steps":[{{"wait":null}}],"saved":"{}","runs":0}})", TODAY));
        EXPECT_EQ(read_file(file), dumped());
        ASSERT_TRUE(notes::record_run("Notes", "a", Json::parse(R"([{"wait":null}])")));
        expected["a"]["runs"] = 1;
        expected["a"]["last_run"] = TODAY;
        EXPECT_EQ(read_file(file), dumped());
        ASSERT_TRUE(notes::delete_recipe("Notes", "b"));
        // The last recipe takes the deleted one's place.
        expected.erase("b");
        EXPECT_EQ(read_file(file), dumped());
    }
}

// No writer publishes a recipes file that its readers would refuse: where pretty JSON would be
// more than they read, the file is written on one line; where even one line would be, the change
// is refused with why, and the file stays as it is.
TEST_F(NotesTest, AFileItsReadersWouldRefuseIsNeverWritten) {
    const fs::path file = notes::recipes_path("Notes");
    fs::create_directories(apps());

    // Steps nested deep: 340 KB on one line; written pretty, each of the zeros would be on a line
    // of its own after 103 blanks, 18 MB in all.
    constexpr std::size_t nesting = 100, zeros = 170'000;
    std::string nested = std::string(nesting, '[');
    for (std::size_t i = 0; i < zeros; ++i)
        nested += i == 0 ? "0" : ",0";
    nested += std::string(nesting, ']');
    write_file(file, "{\n\"deep\":{\"steps\":[" + nested + "]}}");
    ASSERT_TRUE(notes::save_recipe("Notes", "small", steps(R"([{"wait":null}])"), ""));
    EXPECT_EQ(read_file(file)->find('\n'), std::string::npos);
    EXPECT_EQ(names(notes::recipes("Notes")), (std::vector<std::string>{"deep", "small"}));

    // On one line, 8 bytes under the limit.
    const std::string head = R"({"a":{"steps":[{"wait":null}]},"pad":{"about":")", tail = R"("}})";
    const std::string text =
        head + std::string(base::MAX_FILE_BYTES - 8 - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(text.size(), base::MAX_FILE_BYTES - 8);
    write_file(file, text);
    auto too_large = [&](std::size_t bytes) {
        return fmt::format("The recipes saved for Notes are kept as they are: with this change "
                           "their file ({}) would take {} bytes, more than the {} bytes that can "
                           "be read back. Delete some recipes to make room.",
                           file.string(), bytes, base::MAX_FILE_BYTES);
    };
    const std::string added = fmt::format(
        R"(,"new":{{"about":"","steps":[{{"wait":null}}],"saved":"{}","runs":0}})", TODAY);
    EXPECT_EQ(notes::save_recipe("Notes", "new", steps(R"([{"wait":null}])"), "").error(),
              too_large(text.size() + added.size()));
    const std::string counted = fmt::format(R"(,"runs":1,"last_run":"{}")", TODAY);
    EXPECT_EQ(notes::record_run("Notes", "a", Json::parse(R"([{"wait":null}])")).error(),
              too_large(text.size() + counted.size()));
    EXPECT_EQ(read_file(file), text);
    // A deletion makes room.
    EXPECT_TRUE(notes::delete_recipe("Notes", "pad"));
    EXPECT_TRUE(notes::record_run("Notes", "a", Json::parse(R"([{"wait":null}])")));
    EXPECT_EQ(read_file(file), fmt::format(R"({{"a":{{"steps":[{{"wait":null}}],"runs":1,)"
                                           R"("last_run":"{}"}}}})",
                                           TODAY));
}

// A save, a deletion and a lookup match names alike: white space runs as one blank, without
// regard to case, also for names a person wrote into the file.
TEST_F(NotesTest, NamesMatchWithWhiteSpaceAsOneBlankAndWithoutRegardToCase) {
    EXPECT_EQ(notes::recipe_key(" Tab\tHERE\r\n now "), "tab here now");
    ASSERT_TRUE(notes::save_recipe("Notes", "Dark\tTheme", steps(R"([{"wait":null}])"), ""));
    ASSERT_TRUE(notes::save_recipe("Notes", "dark\n  theme", steps(R"([{"click":"Go"}])"), ""));
    EXPECT_EQ(names(notes::recipes("Notes")), std::vector<std::string>{"dark theme"});
    EXPECT_TRUE(*notes::delete_recipe("Notes", "DARK \r\n THEME"));
    EXPECT_FALSE(fs::exists(notes::recipes_path("Notes")));

    write_file(notes::recipes_path("Notes"), R"({"a\tb":{"runs":4},"c":{}})");
    ASSERT_TRUE(notes::save_recipe("Notes", "A B", steps(R"([{"wait":null}])"), ""));
    EXPECT_EQ(names(notes::recipes("Notes")), (std::vector<std::string>{"c", "A B"}));
    EXPECT_EQ(stored("Notes")["A B"]["runs"], 4);
    EXPECT_TRUE(*notes::delete_recipe("Notes", "a  b"));
    EXPECT_EQ(names(notes::recipes("Notes")), std::vector<std::string>{"c"});
}

TEST_F(NotesTest, NotesHeaderAndLimit) {
    const std::string header = fmt::format("<!-- notes.exe \u00B7 updated {} -->", TODAY);
    auto saved = [] { return *read_file(notes::path("Notes")); };

    EXPECT_EQ(*notes::save_notes("Notes", "  \n A \n", false), notes::path("Notes").string());
    EXPECT_EQ(saved(), header + "\nA\n");
    ASSERT_TRUE(notes::save_notes("Notes", "B", true));
    EXPECT_EQ(saved(), header + "\nA\n\nB\n");

    struct Case {
        std::string_view text;
        std::string stored;
    };
    const Case cases[] = {
        {"<!-- mine --> rest\nmore", header + " rest\nmore\n"},
        {"<!-- opens\nand closes -->\nbody", "<!-- opens\nand closes -->\nbody\n"},
        {"<!--x-->", header + "\n"},
        {"text <!-- not first -->", header + "\ntext <!-- not first -->\n"},
    };
    for (const auto& [text, stored] : cases) {
        ASSERT_TRUE(notes::save_notes("Notes", text, false)) << text;
        EXPECT_EQ(saved(), stored) << text;
    }

    for (bool append : {false, true})
        EXPECT_EQ(notes::save_notes("Notes", " \n\t ", append).error(), "ValueError: empty notes");

    // 6000 characters are kept, one more is refused; the new header line is never counted.
    const std::string limit = "ж" + std::string(5999, 'a');
    ASSERT_TRUE(notes::save_notes("Notes", limit, false));
    EXPECT_EQ(saved(), header + "\n" + limit + "\n");
    EXPECT_EQ(notes::save_notes("Notes", limit + "b", false).error(),
              "ValueError: notes would be 6001 chars; keep them under 6000 (a short cheat sheet: "
              "key -> action, how to open menus)");
    EXPECT_EQ(saved(), header + "\n" + limit + "\n");

    // An append counts the old file's whole text, its header line too.
    ASSERT_TRUE(notes::save_notes("Notes", "x", false));
    const std::size_t old = header.size() - 1 + 2; // the middle dot is two bytes, one character
    const std::string fits(6000 - old - 2, 'y');
    EXPECT_EQ(notes::save_notes("Notes", fits + "y", true).error(),
              "ValueError: notes would be 6001 chars; keep them under 6000 (a short cheat sheet: "
              "key -> action, how to open menus)");
    ASSERT_TRUE(notes::save_notes("Notes", fits, true));
    EXPECT_EQ(saved(), header + "\nx\n\n" + fits + "\n");
}

TEST_F(NotesTest, AppendingToMissingDamagedAndMarkedNotes) {
    const std::string header = fmt::format("<!-- notes.exe \u00B7 updated {} -->", TODAY);
    ASSERT_TRUE(notes::save_notes("Notes", "new", true));
    EXPECT_EQ(*read_file(notes::path("Notes")), header + "\nnew\n");

    write_file(notes::path("Notes"), "\xEF\xBB\xBF\xEF\xBB\xBF<!-- old -->\nA  \n\n");
    ASSERT_TRUE(notes::save_notes("Notes", "B", true));
    EXPECT_EQ(*read_file(notes::path("Notes")), header + "\nA\n\nB\n");

    // Notes that are there but cannot be read are neither appended to nor replaced: they are
    // the person's, whatever another editor or a hand made of them.
    struct Unreadable {
        std::string what;
        std::function<void()> make;
        std::string why;
    };
    for (const Unreadable& u : {
             Unreadable{"Latin-1", [] { write_file(notes::path("Notes"), "# Caf\xe9\n"); },
                        std::string(app::fileio::NOT_UTF8)},
             Unreadable{"over the read limit",
                        [] {
                            write_file(notes::path("Notes"),
                                       std::string(base::MAX_FILE_BYTES + 1, 'n'));
                        },
                        fmt::format("the file is larger than {} bytes", base::MAX_FILE_BYTES)},
             Unreadable{"a FIFO", [] { ::mkfifo(notes::path("Notes").c_str(), 0600); },
                        "not a regular file"},
         }) {
        SCOPED_TRACE(u.what);
        fs::remove(notes::path("Notes"));
        u.make();
        const auto before = fs::status(notes::path("Notes")).type();
        const auto size = fs::is_regular_file(notes::path("Notes"))
                              ? fs::file_size(notes::path("Notes"))
                              : std::uintmax_t{0};
        const std::string file = notes::path("Notes").string();
        EXPECT_EQ(notes::save_notes("Notes", "B", true).error(),
                  "Cannot add to the existing notes file: " + u.why + " (" + file + ")");
        EXPECT_EQ(notes::save_notes("Notes", "B", false).error(),
                  "Cannot replace the existing notes file: " + u.why + " (" + file + ")");
        EXPECT_EQ(notes::read_notes("Notes").error(), u.why);
        EXPECT_FALSE(notes::read_text(notes::path("Notes")));
        EXPECT_EQ(fs::status(notes::path("Notes")).type(), before);
        if (size) {
            EXPECT_EQ(fs::file_size(notes::path("Notes")), size);
        }
    }
    fs::remove(notes::path("Notes"));
    EXPECT_EQ(notes::read_notes("Notes"), std::optional<std::string>());
    ASSERT_TRUE(notes::save_notes("Notes", "B", false));
    EXPECT_EQ(*read_file(notes::path("Notes")), header + "\nB\n");
    EXPECT_EQ(notes::read_notes("Notes"), header + "\nB\n");
}

} // namespace

namespace {

TEST_F(NotesTest, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([i] {
            ASSERT_TRUE(notes::save_notes("Notes", fmt::format("line {}", i), true));
            ASSERT_TRUE(notes::save_recipe("Notes", fmt::format("r{}", i),
                                           {Json::parse(R"({"wait":null})")}, ""));
        });
    for (auto& writer : writers)
        writer.join();
    const std::string text = *notes::read_text(notes::path("Notes"));
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(text.find(fmt::format("line {}", i)), std::string::npos) << text;
    EXPECT_EQ(notes::recipes("Notes").size(), 8u);
}

} // namespace
