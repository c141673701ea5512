#include "app/macos/core/flags.h"
#include "app/macos/core/notes.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/steps/recipes.h"
#include "engine/macos/emergency.h"
#include "library_fixture.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace library = app::macos::library;
namespace notes = app::macos::notes;
namespace emergency = engine::macos::emergency;
using app::macos::Json;
using testing_support::LibraryTools;
using testing_support::read_file;
using testing_support::TODAY;
using testing_support::write_file;
namespace recipes = app::macos::recipes;

TEST(Library, TransientIds) {
    for (std::string_view id : {"w3", "e12", "t1", "v4", "12.5", "w12.v3", " w3 "})
        EXPECT_TRUE(recipes::is_transient(id)) << id;
    for (std::string_view text : {"u3", "w", "word", "12", "Save", "", "w3x"})
        EXPECT_FALSE(recipes::is_transient(text)) << text;
}

TEST(Library, PortableStepsAndFixedCoordinates) {
    auto steps = [](std::string_view text) { return Json::parse(text).get<std::vector<Json>>(); };
    EXPECT_EQ(*recipes::portable(steps(R"([{"click":"Save"},
        {"click":{"query":"Save","window":"Untitled"}}])")),
              std::vector<std::size_t>{});
    EXPECT_EQ(*recipes::portable(steps(R"([{"click":"Save"},{"click":{"x":10,"y":20}}])")),
              std::vector<std::size_t>{2});
    EXPECT_EQ(*recipes::portable(steps(R"([{"type_text":"a"},{"drag":{"x1":1,"y1":2,"x2":3,
        "y2":4}},{"wait":null},{"highlight":{"region":"0,0,5,5","x":null}},
        {"click":{"x":null,"y":null}}])")),
              (std::vector<std::size_t>{2, 4}));
    // Steps that would not run are not stored.
    EXPECT_EQ(recipes::portable(steps(R"([{"click":"Save"},{"screen":{}}])")).error(),
              "step 2: screen: unsupported tool in do");

    struct Refused {
        std::string_view steps;
        std::string_view message;
    };
    const Refused refused[] = {
        {R"([{"click":"12.5"}])", "Step 1 (click) uses a session-specific ID."},
        {R"([{"click":"Save"},{"activate":"w3"}])",
         "Step 2 (activate) uses a session-specific ID."},
        {R"([{"activate_window":" 3 "}])", "Step 1 (activate_window) uses a session-specific ID."},
        {R"([{"highlight":"Save, 4.v2"}])", "Step 1 (highlight) uses a session-specific ID."},
        {R"([{"type_text":{"text":"a","window":"12"}}])",
         "Step 1 (type_text) uses a session-specific ID."},
        {R"([{"show_answer":{"text":"a","images":["x.png","12.5"]}}])",
         "Step 1 (show_answer) uses a session-specific ID."},
        {R"([{"drag":{"from_target":"Save","to_target":"e7"}}])",
         "Step 1 (drag) uses a session-specific ID."},
        {R"([{"hover":"w3.7"}])", "Step 1 (hover) uses a session-specific ID."},
    };
    for (const auto& [text, message] : refused) {
        auto got = recipes::portable(steps(text));
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error(),
                  std::string(message) + " Use a unique query, window title or menu path.");
    }
    // Shorthands of tools that take no ID are not looked at.
    EXPECT_TRUE(recipes::portable(steps(R"([{"type_text":"12.5"},{"open":"w3"}])")));

    // The batch's own form comes first.
    EXPECT_EQ(recipes::portable({}).error(), "Pass 1 to 40 steps");
    EXPECT_EQ(recipes::portable(std::vector<Json>(41, Json::parse(R"({"wait":null})"))).error(),
              "Pass 1 to 40 steps");
    EXPECT_EQ(recipes::portable(steps(R"([{"wait":null},"click"])")).error(),
              "step 2: Write a step as {tool: arguments}");
    EXPECT_EQ(recipes::portable(steps(R"([{"click":"a","wait":null}])")).error(),
              "step 1: Each step must have one tool name");
    EXPECT_EQ(recipes::portable(steps(R"([{}])")).error(),
              "step 1: Each step must have one tool name");
}

TEST_F(LibraryTools, SaveRecipeNamesStepsAndLimits) {
    const std::string path = notes::recipes_path("Notes").string();
    EXPECT_EQ(*save_recipe({" Dark \t  Theme ", steps(R"([{"press":"cmd+d"}])"), "", {}, false}),
              fmt::format(R"(saved recipe "Dark Theme" for Notes: 1 steps ({}))", path));
    for (const std::string& bad : {std::string(" \t "), std::string(121, 'n')})
        EXPECT_EQ(save_recipe({bad, steps(R"([{"wait":null}])"), "", {}, false}).error(),
                  "Pass a recipe name up to 120 characters");
    EXPECT_TRUE(save_recipe({std::string(120, 'n'), steps(R"([{"wait":null}])"), "", {}, false}));

    // Coordinates are allowed and named; session IDs are not.
    EXPECT_EQ(*save_recipe({"clicks", steps(R"([{"wait":null},{"click":{"x":1,"y":2}},{"wait":null},
                                 {"wait":null},{"move_mouse":{"x":5,"y":6}}])"),
                            "", "Mail", false}),
              fmt::format(R"(saved recipe "clicks" for Mail: 5 steps ({}); steps 2, 5 use )"
                          "fixed screen coordinates",
                          notes::recipes_path("Mail").string()));
    EXPECT_EQ(save_recipe({"ids", steps(R"([{"click":"12.5"}])"), "", {}, false}).error(),
              "Step 1 (click) uses a session-specific ID. Use a unique query, window title or "
              "menu path.");

    // 128 KB of compact steps are kept, one byte more is refused.
    const std::size_t frame = Json(steps(R"([{"type_text":""}])")).dump().size();
    std::vector<Json> largest = steps(R"([{"type_text":""}])");
    largest[0]["type_text"] = std::string(131072 - frame, 'k');
    EXPECT_TRUE(save_recipe({"large", largest, "", {}, false}));
    largest[0]["type_text"] = std::string(131073 - frame, 'k');
    EXPECT_EQ(save_recipe({"large", largest, "", {}, false}).error(),
              "The recipe's steps exceed 128 KB");

    // The description is collapsed, then cut to 300 characters.
    std::string about = "  " + std::string(200, 'a') + "  \n " + std::string(200, 'b');
    ASSERT_TRUE(save_recipe({"about", steps(R"([{"wait":null}])"), about, {}, false}));
    EXPECT_EQ(notes::recipes("Notes").back().record["about"],
              std::string(200, 'a') + " " + std::string(99, 'b'));

    generation_ = 6;
    EXPECT_EQ(save_recipe({"late", steps(R"([{"wait":null}])"), "", {}, false}).error(),
              emergency::CHANGED_TEXT);
    EXPECT_EQ(names("Notes"),
              (std::vector<std::string>{"Dark Theme", std::string(120, 'n'), "large", "about"}));
}

TEST_F(LibraryTools, SaveRecipeWithoutStepsDeletes) {
    for (std::string_view name : {"One", "Two", "Three"})
        ASSERT_TRUE(save_recipe({std::string(name), steps(R"([{"wait":null}])"), "", {}, false}));
    EXPECT_EQ(*save_recipe({" one ", std::nullopt, "", {}, false}),
              R"(recipe "one" for Notes deleted)");
    EXPECT_EQ(names("Notes"), (std::vector<std::string>{"Three", "Two"}));
    EXPECT_EQ(*save_recipe({"one", std::vector<Json>{}, "", "Notes", false}),
              R"(no recipe "one" for Notes)");
    // A draft is not looked at without draft=true.
    EXPECT_EQ(*save_recipe({"two", std::nullopt, "", {}, false},
                           library::Draft{"Notes", steps(R"([{"wait":null}])")}),
              R"(recipe "two" for Notes deleted)");
}

TEST_F(LibraryTools, SaveRecipeFromTheDraft) {
    const library::Draft kept{"Mail", steps(R"([{"menu":"File > New"},{"type_text":"hi"},
                                             {"press":"cmd+s"}])")};
    EXPECT_EQ(save_recipe({"d", std::nullopt, "", {}, true}).error(),
              "No portable batch draft. Run a successful do with at least three steps, or pass "
              "steps explicitly.");
    EXPECT_EQ(save_recipe({"d", std::nullopt, "", "Notes", true}, kept).error(),
              R"(The current draft belongs to "Mail")");
    // Saved under the draft's app as the do tool kept it, also when named in other letters.
    EXPECT_EQ(*save_recipe({"d", std::vector<Json>{}, "", " MAIL ", true}, kept),
              fmt::format(R"(saved recipe "d" for Mail: 3 steps ({}))",
                          notes::recipes_path("Mail").string()));
    ASSERT_TRUE(save_recipe({"e", std::nullopt, "", {}, true}, kept));
    EXPECT_EQ(names("Mail"), (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(notes::recipes("Mail")[1].record["steps"], Json(kept.steps));
    // Given steps win over the draft, and the app is the front window's.
    ASSERT_TRUE(save_recipe({"f", steps(R"([{"wait":null}])"), "", {}, true}, kept));
    EXPECT_EQ(names("Notes"), std::vector<std::string>{"f"});
}

TEST_F(LibraryTools, LoadingARecipe) {
    write_file(notes::recipes_path("Notes"),
               R"({"dark theme":{"steps":[{"press":"cmd+d"}]},"Dark Theme":{"steps":[]},)"
               R"("a  b":{"steps":[{"press":"cmd+b"}]},"none":{"about":"x"},)"
               R"("flat":{"steps":"press"},"list":[],"ids":{"steps":[{"click":"w3.4"}]}})");
    auto replay = load("  DARK Theme\t", std::nullopt);
    ASSERT_TRUE(replay) << replay.error();
    EXPECT_EQ(replay->app, "Notes");
    EXPECT_EQ(replay->name, "dark theme"); // the first of two that match
    EXPECT_EQ(replay->steps, Json::parse(R"([{"press":"cmd+d"}])"));
    // White space inside a name is one blank, as a save stores it, in the name asked for and in
    // the names of the file.
    for (std::string_view name : {"A\tB", "a\n\r b", "a b"}) {
        replay = load(std::string(name), std::nullopt);
        ASSERT_TRUE(replay) << replay.error();
        EXPECT_EQ(replay->name, "a  b");
    }

    struct Refused {
        std::string name;
        std::string message;
    };
    const Refused refused[] = {
        {"a c", R"(no recipe "a c" for Notes; saved: dark theme, Dark Theme, a  b, none, flat, )"
                "list, ids"},
        {"none", "Recipe does not contain steps"},
        {"list", "Recipe does not contain steps"},
        {"flat", "Invalid recipe steps"},
        {"ids", "Step 1 (click) uses a session-specific ID. Use a unique query, window title or "
                "menu path."},
    };
    for (const auto& [name, message] : refused)
        EXPECT_EQ(load(name, std::nullopt).error(), message) << name;
    EXPECT_EQ(load(" x\t", "Mail").error(), "no recipe \" x\\t\" for Mail; saved: ");

    // More recipes than a save lets an app have (a synced or generated file): the refusal names
    // as many as that, those closest to the name asked for, closest first, then how many.
    Json many = Json::object();
    std::vector<std::string> far;
    for (int i = 0; i < 55; ++i)
        many[far.emplace_back(fmt::format("far away {:02}", i))] = Json::object();
    for (std::string_view near : {"dark", "theme", "dork theme", "dark themes", "dark theme"})
        many[std::string(near)] = Json::object();
    write_file(notes::recipes_path("Mail"), many.dump());
    far.resize(45);
    EXPECT_EQ(load("Dark Them", "Mail").error(),
              fmt::format("no recipe \"Dark Them\" for Mail; saved: dark theme, dork theme, dark "
                          "themes, dark, theme, {} (the 50 closest of 60)",
                          fmt::join(far, ", ")));
}

TEST_F(LibraryTools, ARecipeRunsOnlyInItsOwnApp) {
    const recipes::Replay notes_recipe{"notes.exe", "r", {}, Json::array()};
    const recipes::Replay mail_recipe{"Mail", "r", {}, Json::array()};
    EXPECT_TRUE(notes_recipe.require_front_app());
    EXPECT_EQ(mail_recipe.require_front_app().error(),
              R"(Focus "Mail" before running its recipe. The current app is "Notes".)");
}

std::string text_of(const app::macos::mcp::CallOutcome& outcome) {
    return std::get<app::macos::mcp::TextContent>(outcome->content.at(0)).text;
}

// A replay runs the stored batch in its app and counts each successful run.
TEST_F(LibraryTools, ReplayingARecipeCountsItsSuccessfulRuns) {
    app::macos::Pavonix server;
    write_file(
        notes::recipes_path("Notes"),
        R"({"wait":{"about":"x","steps":[{"wait":{"window":"Shopping","text":"x","gone":true,"timeout":0}}]},)"
        R"("Full":{"steps":[{"notify_user":"hi"}],"runs":18446744073709551615},)"
        R"("odd":{"steps":[{"wait":{"window":"Shopping","text":"x","gone":true,"timeout":0}}],"runs":-3},)"
        R"("bad":{"steps":[{"wait":{"window":"Nowhere","timeout":0}}],"runs":2}})");
    auto counted = [](std::string_view name) {
        for (const auto& r : notes::recipes("Notes"))
            if (r.name == name) return r.record;
        return Json();
    };

    auto first = server.recipe({" WAIT ", std::nullopt, true});
    EXPECT_FALSE(first->is_error) << text_of(first);
    EXPECT_TRUE(text_of(first).starts_with("recipe \"wait\" (Notes)\nran 1 step(s)\n1. wait: "))
        << text_of(first);
    EXPECT_EQ(counted("wait"),
              Json::parse(
                  fmt::format(R"({{"about":"x","steps":[{{"wait":{{"window":"Shopping","text":"x",)"
                              R"("gone":true,"timeout":0}}}}],"runs":1,"last_run":"{}"}})",
                              TODAY)));
    ASSERT_FALSE(server.recipe({"wait", "Notes", true})->is_error);
    EXPECT_EQ(counted("wait")["runs"], 2);
    ASSERT_FALSE(server.recipe({"odd", std::nullopt, true})->is_error);
    EXPECT_EQ(counted("odd")["runs"], 1);

    // A failed batch is an error and is not counted.
    auto failed = server.recipe({"bad", std::nullopt, false});
    EXPECT_TRUE(failed->is_error);
    EXPECT_TRUE(
        text_of(failed).starts_with("recipe \"bad\" (Notes) FAILED\nran 1 step(s), 1 failed\n"))
        << text_of(failed);
    EXPECT_EQ(counted("bad")["runs"], 2);

    // Refused while another app is in front: nothing runs and nothing is counted.
    mac_.user_activate(mac_.pid_of("Mail"));
    auto elsewhere = server.recipe({"wait", "Notes", true});
    EXPECT_TRUE(elsewhere->is_error);
    EXPECT_EQ(text_of(elsewhere),
              R"(Focus "Notes" before running its recipe. The current app is "Mail".)");
    EXPECT_EQ(counted("wait")["runs"], 2);
}

// A batch without input runs in read-only mode; a count that cannot be written is said after
// a successful run.
TEST_F(LibraryTools, ReplayWithoutInputAndAnUnwritableCount) {
    app::macos::Pavonix server;
    mac_.user_move_pointer({300, 300});
    write_file(
        notes::recipes_path("Notes"),
        R"({"quiet":{"steps":[{"wait":{"window":"Shopping","text":"x","gone":true,"timeout":0}}]},)"
        R"("loud":{"steps":[{"move_mouse":{"x":320,"y":300}}]}})");
    app::macos::READ_ONLY = true;
    EXPECT_FALSE(server.recipe({"quiet", std::nullopt, true})->is_error);
    auto loud = server.recipe({"loud", std::nullopt, true});
    EXPECT_EQ(text_of(loud), app::macos::READ_ONLY_TEXT);
    app::macos::READ_ONLY = false;

    // The file is damaged between the load and the count: the run still succeeds.
    mac_.on_posted_event(
        [&](const sim::LoggedEvent&) { write_file(notes::recipes_path("Notes"), "{broken"); });
    auto ran = server.recipe({"loud", std::nullopt, true});
    mac_.on_posted_event({});
    EXPECT_FALSE(ran->is_error) << text_of(ran);
    EXPECT_NE(text_of(ran).find("\nCould not update the run counter: "), std::string::npos)
        << text_of(ran);
    EXPECT_EQ(read_file(notes::recipes_path("Notes")), "{broken");
}

} // namespace
