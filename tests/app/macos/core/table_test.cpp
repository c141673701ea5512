// The tool table is the one list of tools: every tool the server offers has exactly one row,
// and every row is a tool it offers, with words the translation table knows; the README counts
// the rows. (That every step row has its kind of step, and every gate_of names a gated row, the
// compiler checks.)
#include "app/macos/core/pavonix.h"
#include "app/macos/core/router.h"
#include "app/macos/core/table.h"
#include "engine/i18n.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <string_view>

namespace {

using app::macos::StepUse;
using app::macos::ToolRow;
using app::macos::TOOLS;

TEST(ToolTable, OneRowPerServedTool) {
    std::set<std::string_view> rows;
    for (const ToolRow& row : TOOLS)
        EXPECT_TRUE(rows.insert(row.name).second) << row.name << " has two rows";
    std::set<std::string_view> served;
    for (const auto& tool : app::macos::Pavonix::catalogue()->router().list_all())
        served.insert(tool.name);
    EXPECT_EQ(rows, served);
}

// The README's figure is the table's, so that neither is changed without the other.
TEST(ToolTable, TheReadmeCountsTheRows) {
    std::ifstream file(std::filesystem::path(PAVONIX_TESTS_DIR).parent_path() / "README.md");
    ASSERT_TRUE(file) << "README.md not found";
    const std::string readme{std::istreambuf_iterator<char>(file), {}};
    std::smatch figure;
    ASSERT_TRUE(std::regex_search(readme, figure, std::regex(R"(The (\d+) tools )")));
    EXPECT_EQ(figure[1], std::to_string(TOOLS.size()));
}

TEST(ToolTable, WordingsAreInTheTranslationTable) {
    const auto& table = engine::i18n::table();
    for (const ToolRow& row : TOOLS) {
        if (row.wording.empty()) {
            EXPECT_FALSE(row.pill) << row.name << " has no words for the pill";
            continue;
        }
        EXPECT_TRUE(table.contains(std::string(row.wording))) << row.name;
    }
}

// Each reader of the table, with a tool of each sort of row.
TEST(ToolTable, ReadersAgreeWithTheRows) {
    ::setenv("PAVONIX_LANG", "en", 1);
    engine::i18n::reset_for_tests();
    struct Case {
        std::string_view tool;
        std::string_view activity; // the window's words
        std::string_view pill;     // the pill's words
        std::string_view alias;    // a name a step may give it instead
    };
    const Case cases[] = {
        {"click", "Click", "Click", ""},
        {"move_mouse", "Moves the pointer", "move_mouse", "hover"},
        {"press", "Presses a key", "Presses a key", "keys"},
        {"status", "status", "status", ""},
        {"voice_listening", "voice_listening", "voice_listening", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        EXPECT_EQ(app::macos::tool_wording(c.tool), c.activity);
        EXPECT_EQ(app::macos::pill_wording(c.tool), c.pill);
        if (!c.alias.empty()) {
            EXPECT_EQ(app::macos::find_step_tool(c.alias)->name, c.tool);
        }
    }
    EXPECT_EQ(app::macos::find_step_tool("screen"), nullptr) << "not a step";
    ::unsetenv("PAVONIX_LANG");
    engine::i18n::reset_for_tests();

    // The do tool lists the step rows, in the table's order.
    const auto described = app::macos::Pavonix::do_steps_tool_attr().description;
    std::size_t from = 0;
    for (const ToolRow& row : TOOLS) {
        if (row.step == StepUse::no) continue;
        const std::size_t at = described.find(row.name, from);
        EXPECT_NE(at, std::string_view::npos) << row.name;
        from = at;
    }
}

} // namespace
