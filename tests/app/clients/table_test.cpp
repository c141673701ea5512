/*
 * Checks the table of clients that the install and status code works from: the order of the rows,
 * the file and keys of each, the entry it builds for a URL, how it detects the program and the
 * hint it shows. Paths and detection are resolved from the environment and the disk, so tests set
 * variables or create folders under the fixture's home and then query the rows.
 */
#include "app/clients/table.h"
#include "client_env.h"
#include "platform/backend.h"
#include "platform/system.h"

#include <unistd.h>

namespace {

using namespace clients_test;

// Returns a reference into the caller's vector, so that vector must be kept in a variable while
// the row is in use; passing clients() directly would leave the reference dangling.
const app::clients::Client& row(const std::vector<app::clients::Client>& rows,
                                std::string_view key) {
    for (const auto& r : rows)
        if (r.key == key) return r;
    throw std::runtime_error("no row");
}

using TableTest = ClientEnv;

// Empty strings in the expected rows stand for no file or no headers key. Codex is the only TOML
// row and deepseek the only harness row, which is also the one without a path.
TEST_F(TableTest, RowsInOrderWithTheirFiles) {
    struct Row {
        const char* key;
        const char* name;
        const char* path; // under the client home; empty for none
        const char* servers_key;
        const char* headers_key; // empty for none
    } expected[] = {
        {"claude_desktop", "Claude Desktop",
         "Library/Application Support/Claude/claude_desktop_config.json", "mcpServers", ""},
        {"claude_code", "Claude Code", ".claude.json", "mcpServers", "headers"},
        {"codex", "Codex (ChatGPT)", ".codex/config.toml", "mcp_servers", "http_headers"},
        {"cursor", "Cursor", ".cursor/mcp.json", "mcpServers", "headers"},
        {"vscode", "VS Code (Copilot)", "Library/Application Support/Code/User/mcp.json", "servers",
         "headers"},
        {"windsurf", "Windsurf", ".codeium/windsurf/mcp_config.json", "mcpServers", "headers"},
        {"gemini", "Gemini CLI", ".gemini/settings.json", "mcpServers", "headers"},
        {"lmstudio", "LM Studio", ".lmstudio/mcp.json", "mcpServers", "headers"},
        {"deepseek", "DeepSeek Harness", "", "mcpServers", ""},
    };
    auto rows = app::clients::clients();
    // Has to stop the test on a mismatch, since the loop reads expected by the index of rows and
    // could run past its end.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.key);
        EXPECT_EQ(r.key, e.key);
        EXPECT_EQ(r.name, e.name);
        auto paths = r.paths();
        if (*e.path) {
            ASSERT_EQ(paths.size(), 1u);
            EXPECT_EQ(paths[0], home / e.path);
        } else {
            EXPECT_TRUE(paths.empty());
        }
        EXPECT_EQ(r.servers_key, e.servers_key);
        EXPECT_EQ(r.headers_key.value_or(""), e.headers_key);
        EXPECT_EQ(r.toml, r.key == "codex");
        EXPECT_EQ(r.harness, r.key == "deepseek");
    }
}

// The placeholder U shows which member takes the address. The entries hold no key: the
// Authorization header is added later by install, under the row's headers key. Comparing dumps
// also fixes the order of members, type before url.
TEST_F(TableTest, EntriesForTheUrl) {
    auto rows = app::clients::clients();
    struct Case {
        const char* key;
        const char* json;
    } cases[] = {
        {"claude_code", R"({"type":"http","url":"U"})"},
        {"codex", R"({"url":"U"})"},
        {"cursor", R"({"url":"U"})"},
        {"vscode", R"({"type":"http","url":"U"})"},
        {"windsurf", R"({"serverUrl":"U"})"},
        {"gemini", R"({"httpUrl":"U"})"},
        {"lmstudio", R"({"url":"U"})"},
        {"deepseek", R"({})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(row(rows, c.key).entry("U").dump(), c.json) << c.key;

    // The bridge entry ignores the URL and depends on the running program, so its expected text
    // cannot be a fixed string.
    auto exe = platform::backend().system().executable_path();
    ASSERT_TRUE(exe);
    app::clients::Json bridge = row(rows, "claude_desktop").entry("U");
    EXPECT_EQ(bridge.dump(),
              app::clients::Json({{"command", exe->string()}, {"args", {"bridge"}}}).dump());
}

// An unknown path gives an empty command instead of a failure here; install and status are the
// ones to reject it.
TEST_F(TableTest, BridgeEntryWithoutExecutablePath) {
    NoExecutable backend;
    base::Scoped<platform::Backend> scoped(backend);
    EXPECT_EQ(app::clients::bridge_entry("U").dump(), R"({"command":"","args":["bridge"]})");
}

// Each path alone must be enough to detect the client, so the home is emptied for every case. The
// same rows are asked before and after the path is made, which shows that installed() looks at the
// disk at each call.
TEST_F(TableTest, InstalledTests) {
    struct Case {
        const char* key;
        const char* create; // under the client home; a trailing "/" makes a folder
    } cases[] = {
        {"claude_desktop", "Library/Application Support/Claude/"},
        {"claude_desktop", "Applications/Claude.app/"},
        {"claude_code", ".claude.json"},
        {"claude_code", ".claude/"},
        {"codex", ".codex/"},
        {"cursor", ".cursor/"},
        {"cursor", "AppData/Local/Programs/cursor/"},
        {"cursor", "Applications/Cursor.app/"},
        {"vscode", "Library/Application Support/Code/User/"},
        {"windsurf", ".codeium/windsurf/"},
        {"gemini", ".gemini/"},
        {"lmstudio", ".lmstudio/"},
        {"deepseek", ".dsh/profiles/"},
        {"deepseek", "Applications/DeepSeek Harness.app/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.create);
        fs::remove_all(home);
        fs::create_directories(home);
        auto rows = app::clients::clients();
        EXPECT_FALSE(row(rows, c.key).installed());
        std::string made = c.create;
        if (made.ends_with('/'))
            fs::create_directories(home / made);
        else
            put(home / made, "{}");
        EXPECT_TRUE(row(rows, c.key).installed());
    }
}

// The Code folder without User inside it does not count.
TEST_F(TableTest, VsCodeNeedsItsUserFolder) {
    fs::create_directories(home / "Library/Application Support/Code");
    EXPECT_FALSE(app::clients::vscode_installed());
}

TEST_F(TableTest, CursorUnderLocalAppData) {
    fs::path local = base / "local";
    setenv("LOCALAPPDATA", local.c_str(), 1);
    // With LOCALAPPDATA set, the home's AppData is not looked at.
    fs::create_directories(home / "AppData/Local/Programs/cursor");
    EXPECT_FALSE(app::clients::cursor_installed());
    fs::create_directories(local / "Programs/cursor");
    EXPECT_TRUE(app::clients::cursor_installed());
}

// The check follows the link: the same link starts to count once its target exists.
TEST_F(TableTest, DanglingLinkIsNotAnInstallation) {
    fs::create_symlink(home / "nowhere", home / ".gemini");
    EXPECT_FALSE(app::clients::gemini_installed());
    fs::create_directories(home / "nowhere");
    EXPECT_TRUE(app::clients::gemini_installed());
}

// PAVONIX_CLIENT_HOME comes first, then HOME, then the working directory. The byte 0xFF cannot
// occur in UTF-8, so such a HOME is treated as unset, while the override is used with the same
// byte in it.
TEST_F(TableTest, HomeFallbacks) {
    unsetenv("PAVONIX_CLIENT_HOME");
    EXPECT_EQ(app::clients::claude_code_paths().at(0), base / "user" / ".claude.json");

    // Without a usable home the paths are relative to the working directory.
    unsetenv("HOME");
    EXPECT_EQ(app::clients::claude_code_paths().at(0), fs::path(".claude.json"));
    setenv("HOME", "/home/\xff", 1);
    EXPECT_EQ(app::clients::claude_code_paths().at(0), fs::path(".claude.json"));
    EXPECT_EQ(app::clients::app_support(), fs::path("Library/Application Support"));

    // The override is taken as it is, whatever its bytes.
    setenv("PAVONIX_CLIENT_HOME", "/tmp/\xff", 1);
    EXPECT_EQ(app::clients::claude_code_paths().at(0), fs::path("/tmp/\xff/.claude.json"));
}

// The bytes D0 and D1 begin the Russian letters in UTF-8, so finding neither in a note shows that
// no Russian text was left in place of a translation.
TEST_F(TableTest, NotesInEnglish) {
    auto rows = app::clients::clients();
    EXPECT_EQ(row(rows, "vscode").note,
              "In VS Code, open the Copilot chat in Agent mode and enable Pavonix in the tools "
              "list.");
    EXPECT_EQ(row(rows, "lmstudio").note,
              "LM Studio picks it up by itself; enable Pavonix in the chat (tools icon).");
    EXPECT_EQ(row(rows, "deepseek").note,
              "Restart DeepSeek Harness: the bundle is loaded at start.");
    for (const auto& r : rows)
        EXPECT_FALSE(r.note.empty()) << r.key;
    // Every hint has its English text.
    for (const auto& r : rows)
        EXPECT_EQ(r.note.find_first_of("\xD0\xD1"), std::string::npos) << r.key;
}

TEST_F(TableTest, NotesInRussian) {
    // The note is stored in the row, so the language has to be set before the table is built.
    setenv("PAVONIX_LANG", "ru", 1);
    auto rows = app::clients::clients();
    EXPECT_EQ(row(rows, "claude_code").note, "Начните новую сессию Claude Code.");
}

} // namespace
