#include "app/fileio.h"
#include "app/macos/core/activity.h"
#include "app/macos/core/feedback.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/notes.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/tools/library.h"
#include "app/macos/tools/observe.h"
#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"
#include "library_fixture.h"
#include "sim/mac.h"
#include "temp_home.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

namespace library = app::macos::library;
namespace notes = app::macos::notes;
namespace emergency = engine::macos::emergency;
using testing_support::LibraryTools;
using testing_support::read_file;
using testing_support::TODAY;
using testing_support::write_file;

// The labels are checked first, then the app name, then whether an icon scan is there to label.
TEST_F(LibraryTools, LabelIconsRefusesBadArgumentsInOrder) {
    std::map<std::string, std::string> many;
    for (int i = 0; i < 65; ++i)
        many.emplace("13.v" + std::to_string(i), "x");
    struct Case {
        std::map<std::string, std::string> labels;
        std::optional<std::string> app;
        std::string sentence;
    };
    const std::string pass_ids = "Pass one to 64 pixel IDs from the current screen map";
    for (const Case& c : {
             Case{{}, std::nullopt, pass_ids},
             Case{many, std::nullopt, pass_ids},
             Case{{{std::string(33, '1'), "Save"}}, " ", pass_ids},
             Case{{{std::string(32, '1'), "Save"}}, " ", std::string(library::APP_NAME_TEXT)},
             Case{{{"13.v4", "Save"}}, "Notes", "Run screen with icons=true first"},
         }) {
        SCOPED_TRACE(c.sentence);
        engine::macos::Desktop desktop;
        auto answer = library::LabelIconsArgs{c.labels, c.app}.save(desktop, permit_);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.sentence);
    }
    many.erase(many.begin());
    engine::macos::Desktop desktop;
    auto at_most = library::LabelIconsArgs{many, std::nullopt}.save(desktop, permit_);
    EXPECT_EQ(at_most.error(), "Run screen with icons=true first");
}

TEST_F(LibraryTools, AppNotesListsNotesAndRecipes) {
    EXPECT_EQ(*library::AppNotesArgs{" Notes "}.read(),
              "No notes saved for Notes. Use save_app_notes to remember controls and workflows.");
    EXPECT_EQ(library::AppNotesArgs{" "}.read().error(), library::APP_NAME_TEXT);

    ASSERT_TRUE(save_notes("Cmd+N new note", std::nullopt, false));
    const std::string file = *read_file(notes::path("Notes"));
    EXPECT_EQ(*library::AppNotesArgs{}.read(), file); // the front window's app
    EXPECT_EQ(file, fmt::format("<!-- notes.exe \u00B7 updated {} -->\nCmd+N new note\n", TODAY));

    write_file(notes::recipes_path("Notes"),
               R"({"Dark Theme":{"about":"dims it","steps":[{"wait":null},{"press":"cmd+d"}]},)"
               R"("bare":{"about":"","steps":{}},"odd":7})");
    EXPECT_EQ(*library::AppNotesArgs{"notes"}.read(),
              file + "\n\nSaved recipes for notes.exe (run one with recipe(name=...), 3 total):\n"
                     "- Dark Theme: dims it (2 steps)\n- bare (0 steps)\n- odd (0 steps)");
    // Recipes that are there but cannot be read are not "no recipes": a file cut short after a
    // recipe (which is not listed then), and a FIFO.
    write_file(notes::recipes_path("Notes"), R"({"a":{"steps":[]},"b":)");
    const std::string cut_short = "syntax error while parsing value - unexpected end of input; "
                                  "expected '[', '{', or a literal at line 1 column 23";
    std::filesystem::path fifo = notes::recipes_path("Notes");
    for (std::string_view why :
         {std::string_view(cut_short), std::string_view("not a regular file")}) {
        EXPECT_EQ(*library::AppNotesArgs{"notes"}.read(),
                  fmt::format("{}\n\nThe recipes saved for notes cannot be read: {} ({}). They "
                              "are kept as they are: save_recipe will not replace them until the "
                              "file is fixed or removed.",
                              file, why, notes::recipes_path("Notes").string()));
        std::filesystem::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    std::filesystem::remove(notes::recipes_path("Notes"));

    // Notes that are there but cannot be read are not "no notes": the agent hears why.
    write_file(notes::path("Notes"), "# Caf\xe9\n");
    EXPECT_EQ(*library::AppNotesArgs{"Notes"}.read(),
              fmt::format("The notes saved for Notes cannot be read: {} ({}). They are kept as "
                          "they are: save_app_notes will not replace them until the file is fixed "
                          "or removed.",
                          app::fileio::NOT_UTF8, notes::path("Notes").string()));
}

TEST_F(LibraryTools, AppNotesAreSizedWithTheirRecipesForTheAppTheyWillRead) {
    library::AppNotesArgs front;
    EXPECT_EQ(front.answer_bytes(), 0u); // nothing saved yet
    EXPECT_EQ(front.app, "Notes");       // the front window's, named once

    write_file(notes::path("Notes"), std::string(1000, 'n'));
    write_file(notes::recipes_path("Notes"), std::string(300, 'r'));
    // The recipes count twice: their file's text, and the records parsed from it.
    EXPECT_EQ(library::AppNotesArgs{" notes "}.answer_bytes(), 1000u + 2 * 300u);

    library::AppNotesArgs blank{" "};
    EXPECT_EQ(blank.answer_bytes(), 0u);
    EXPECT_EQ(blank.read().error(), library::APP_NAME_TEXT);
}

TEST_F(LibraryTools, SaveAppNotesChecksTheStopGenerationFirst) {
    EXPECT_EQ(*save_notes("a", "Mail", false),
              fmt::format("saved notes for Mail ({})", notes::path("Mail").string()));
    generation_ = 5;
    EXPECT_EQ(save_notes("b", "Mail", true).error(), emergency::STOPPED_TEXT);
    generation_ = 6;
    EXPECT_EQ(save_notes("b", "Mail", true).error(), emergency::CHANGED_TEXT);
    EXPECT_EQ(*read_file(notes::path("Mail")),
              fmt::format("<!-- mail.exe \u00B7 updated {} -->\na\n", TODAY));
}

std::string text_of(const app::macos::mcp::CallOutcome& outcome) {
    return std::get<app::macos::mcp::TextContent>(outcome->content.at(0)).text;
}

TEST_F(LibraryTools, ThroughTheToolMethods) {
    namespace activity = app::macos::activity;
    app::macos::Pavonix server;
    server.draft->draft =
        library::Draft{"Mail", steps(R"([{"wait":null},{"press":"cmd+n"},{"type_text":"hi"}])")};
    auto saved = server.save_recipe({"from draft", std::nullopt, "", {}, true});
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->is_error) << text_of(saved);
    EXPECT_EQ(text_of(saved), fmt::format(R"(saved recipe "from draft" for Mail: 3 steps ({}))",
                                          notes::recipes_path("Mail").string()));
    EXPECT_TRUE(server.draft->draft); // kept for another save

    auto listed = server.app_notes({"mail"});
    EXPECT_EQ(text_of(listed),
              "No notes saved for mail. Use save_app_notes to remember controls and workflows.\n\n"
              "Saved recipes for mail.exe (run one with recipe(name=...), 1 total):\n"
              "- from draft (3 steps)");

    // A recipe that does not load is refused before the call is registered.
    const std::uint64_t calls = [] {
        std::lock_guard lock(activity::ACTIVITY_STATE.mutex);
        return activity::ACTIVITY_STATE.state.calls;
    }();
    auto missing = server.recipe({"nope", "Mail", true});
    EXPECT_TRUE(missing->is_error);
    EXPECT_EQ(text_of(missing), R"(no recipe "nope" for Mail; saved: from draft)");
    {
        std::lock_guard lock(activity::ACTIVITY_STATE.mutex);
        EXPECT_EQ(activity::ACTIVITY_STATE.state.calls, calls);
    }

    // Read-only mode refuses none of them; a stopped agent all.
    app::macos::READ_ONLY = true;
    EXPECT_FALSE(server.save_app_notes({"x", "Mail", false})->is_error);
    app::macos::READ_ONLY = false;
    activity::stop();
    auto refused = server.save_app_notes({"y", "Mail", false});
    EXPECT_TRUE(refused->is_error);
    EXPECT_EQ(text_of(refused), activity::STOPPED_TEXT);
    EXPECT_EQ(*notes::read_text(notes::path("Mail")),
              fmt::format("<!-- mail.exe \u00B7 updated {} -->\nx\n", TODAY));
}

} // namespace

namespace {

using app::macos::Json;
using testing_support::TempHome;

// A drawing app with a gear icon that only its pixels show and a small mark beside it that the
// app moves: the detected box takes the mark in, so it shifts with it.
sim::Scene painter() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1440, 900}, 1}};
    s.pointer = {900, 700};
    auto& w = s.app("Painter", "com.example.Painter").window("Canvas", {100, 100, 600, 400});
    w.number = 12;
    auto painted = [&](const char* what, base::Rect frame, const char* name, bool hidden) {
        sim::ElementSpec e = sim::element("AXImage").at(frame).named(name);
        e.description = what;
        e.painted_only = true;
        e.hidden = hidden;
        w.add(std::move(e));
    };
    painted("settings", {20, 36, 24, 24}, "gear", false);
    painted("mark", {46, 38, 6, 6}, "high", false);
    painted("mark", {46, 52, 6, 6}, "low", true);
    return s;
}

// A session on the painter's desktop with its data folder, and what a person reads of it.
struct Painter : ::testing::Test {
    TempHome home;
    bool rooted = (::setenv("PAVONIX_ROOT", (home.dir() / "data").c_str(), 1), true);
    sim::Mac mac{painter()};
    base::Scoped<platform::Backend> backend{mac};
    app::macos::Pavonix server{
        app::macos::feedback::Feedback::channel(true).first,
        std::make_shared<app::macos::SessionDesktop>(
            std::make_shared<engine::macos::RecentLocators>(), home.dir() / "data" / "apps")};
    const std::filesystem::path file = home.dir() / "data" / "apps" / "painter.exe.icons.json";

    // The gear's row of a new icon scan (the icon at the gear's left edge): its ID, its label
    // and its width in points.
    struct Row {
        std::string id, name;
        int width = 0;
    };
    Row gear() {
        // Without text recognition: the canvas has no text, and reading it as well made the
        // scan overrun the capture deadline under a sanitizer on a busy machine.
        auto args =
            app::macos::ScreenArgs::deserialize(Json::parse(R"({"icons":true,"ocr":false})"));
        std::istringstream rows(text_of(server.screen(*args)));
        const std::regex icon(R"re(  (12\.v\d+) icon "([^"]*)" \[123,\d+,(\d+),.*)re");
        for (std::string row; std::getline(rows, row);)
            if (std::smatch m; std::regex_match(row, m, icon))
                return {m[1], m[2], std::stoi(m[3]) - 123};
        return {"no gear", "", 0};
    }
    std::string label(const std::string& id, const char* name) {
        return text_of(server.label_icons({{{id, name}}, std::nullopt}));
    }
    void move_mark(bool high) {
        mac.app_set_hidden("high", !high);
        mac.app_set_hidden("low", high);
    }
    Json stored() { return Json::parse(read_file(file).value_or("")); }
};

// The gear is labelled with the mark high, then renamed and forgotten with the mark low and
// high again: each call finds the one stored picture, and the next map shows the new name.
TEST_F(Painter, TheStoredPictureIsFoundWhereANearbyMarkShiftedTheBox) {
    auto first = gear();
    EXPECT_EQ(first.name, "");
    EXPECT_EQ(label(first.id, "Settings"), "Painter: 1 icon label(s) saved, 0 forgotten (1 known)");

    move_mark(false);
    auto moved = gear();
    ASSERT_NE(moved.id, first.id);
    EXPECT_EQ(moved.name, "Settings");
    EXPECT_EQ(label(moved.id, "Gear"), "Painter: 1 icon label(s) saved, 0 forgotten (1 known)");
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0]["label"], "Gear");
    // The session reads the file again for its next map.
    EXPECT_FALSE(server.desktop->desktop.label_templates().path);
    EXPECT_EQ(gear().name, "Gear");

    move_mark(true);
    auto back = gear();
    EXPECT_EQ(back.name, "Gear");
    EXPECT_EQ(label(back.id, ""), "Painter: 0 icon label(s) saved, 1 forgotten (0 known)");
    EXPECT_EQ(stored(), Json::array());
    EXPECT_EQ(gear().name, "");
}

// The mark comes and goes beside the gear, so the box widens and narrows again. Whatever
// picture the map names the gear with is what forgetting and renaming take away, also one that
// only the map's looser likeness finds.
TEST_F(Painter, ForgettingAndRenamingTakeTheNameTheMapShows) {
    mac.app_set_hidden("high", true);
    const auto narrow = gear();
    ASSERT_EQ(label(narrow.id, "Settings"),
              "Painter: 1 icon label(s) saved, 0 forgotten (1 known)");

    struct Step {
        bool mark;
        const char* name; // what the call gives the gear
        const char* said;
        const char* shown; // the gear's name in the next map
    };
    for (const Step& step : {
             Step{true, "", "Painter: 0 icon label(s) saved, 1 forgotten (0 known)", ""},
             Step{true, "Settings", "Painter: 1 icon label(s) saved, 0 forgotten (1 known)",
                  "Settings"},
             Step{false, "Gear", "Painter: 1 icon label(s) saved, 0 forgotten (1 known)", "Gear"},
             Step{true, "Cog", "Painter: 1 icon label(s) saved, 0 forgotten (1 known)", "Cog"},
             Step{false, "", "Painter: 0 icon label(s) saved, 1 forgotten (0 known)", ""},
         }) {
        SCOPED_TRACE(step.said);
        mac.app_set_hidden("high", !step.mark);
        const auto before = gear();
        ASSERT_EQ(before.width > narrow.width, step.mark);
        EXPECT_EQ(label(before.id, step.name), step.said);
        EXPECT_EQ(gear().name, step.shown);
    }
    EXPECT_EQ(stored(), Json::array());
}

} // namespace
