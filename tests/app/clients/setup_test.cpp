/*
 * Checks install, status and uninstall for clients that keep their servers in a single JSON file,
 * along with the cases where no home or program path can be found. A test picks a table row by
 * key, writes the client's file under the fixture's home, runs one of the calls and reads the file
 * back. Install merges an entry into what is there, saves the former text as .before-pavonix and
 * adds the key to .connected.json. Status compares the file with the entry install would write, so
 * on means that another install has nothing to change.
 */
#include "app/clients/config_json.h"
#include "app/clients/setup.h"
#include "client_env.h"
#include "platform/backend.h"
#include "platform/system.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace clients_test;
using app::clients::Json;

const fs::path GOLDEN = fs::path(PAVONIX_TESTS_DIR) / "app" / "clients" / "golden";

// Returns a copy, so the row stays valid after the table it was found in is gone.
app::clients::Client row(std::string_view key) {
    for (auto& r : app::clients::clients())
        if (r.key == key) return r;
    throw std::runtime_error("no row");
}

// Builds the entry expected for a client that sends the key in a header. The argument is raw JSON
// without braces or a final comma: "url": "U" becomes {"url": "U", "headers": {...}}. It must hold
// at least one member, or the comma that follows breaks the JSON.
std::string headers_entry(const char* first_members) {
    return std::string("{") + first_members + R"(, "headers": {"Authorization": "Bearer )" + KEY +
           "\"}}";
}

using Install = ClientEnv;

// Each case starts from name.in.json and must end as name.out.json, byte for byte. All cases share
// one home and root, so the record checked after the loop lists all four clients.
TEST_F(Install, GoldenFiles) {
    struct Case {
        const char* name;
        const char* key;
        const char* file;
    } cases[] = {
        {"empty", "claude_code", ".claude.json"},
        {"commented", "cursor", ".cursor/mcp.json"},
        {"trailing-comma", "vscode", "Library/Application Support/Code/User/mcp.json"},
        {"legacy", "windsurf", ".codeium/windsurf/mcp_config.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = row(c.key);
        fs::path file = home / c.file;
        fs::path input = GOLDEN / (std::string(c.name) + ".in.json");
        // A case without an input file stands for a client that has no config yet; install then
        // creates the file and has nothing to back up.
        bool had_file = fs::exists(input);
        if (had_file) put(file, slurp(input));

        EXPECT_EQ(app::clients::status(client, URL), c.name == std::string("legacy") ? "outdated"
                                                     : had_file                      ? "off"
                                                                                     : "missing");
        auto done = app::clients::install(client, URL);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(slurp(file), slurp(GOLDEN / (std::string(c.name) + ".out.json")));
        fs::path backup = file.string() + ".before-pavonix";
        if (had_file)
            EXPECT_EQ(slurp(backup), slurp(input)); // comments survive only here
        else
            EXPECT_FALSE(fs::exists(backup));
        EXPECT_EQ(app::clients::status(client, URL), "on");

        // A second install finds nothing to change.
        auto old_time = fs::last_write_time(file) - std::chrono::hours(1);
        fs::last_write_time(file, old_time);
        ASSERT_TRUE(app::clients::install(client, URL));
        EXPECT_EQ(fs::last_write_time(file), old_time);
    }
    EXPECT_EQ(slurp(root / ".connected.json"),
              R"(["claude_code", "cursor", "vscode", "windsurf"])");
}

// The old entry points at another port and sits between a and b. Json keeps members in the order
// they were added, so comparing the dumps also proves that the new entry took the old one's place.
TEST_F(Install, ReplacesOwnEntryInPlace) {
    fs::path file = home / ".gemini/settings.json";
    put(file,
        R"({"mcpServers": {"a": {}, "pavonix": {"httpUrl": "http://127.0.0.1:1/mcp"}, "b": {}}, "theme": 1})");
    ASSERT_TRUE(app::clients::install(row("gemini"), URL));
    Json config = Json::parse(slurp(file));
    EXPECT_EQ(config.dump(),
              Json::parse(R"({"mcpServers": {"a": {}, "pavonix": )" +
                          headers_entry(R"("httpUrl": "http://127.0.0.1:8765/mcp")") +
                          R"(, "b": {}}, "theme": 1})")
                  .dump());
}

// This client gets a command to start instead of a URL, so its entry carries neither the address
// nor the key.
TEST_F(Install, BridgeEntryRunsThisExecutable) {
    auto client = row("claude_desktop");
    ASSERT_TRUE(app::clients::install(client, URL));
    auto exe = platform::backend().system().executable_path();
    Json config =
        Json::parse(slurp(home / "Library/Application Support/Claude/claude_desktop_config.json"));
    EXPECT_EQ(
        config.dump(),
        Json({{"mcpServers", {{"pavonix", {{"command", exe->string()}, {"args", {"bridge"}}}}}}})
            .dump());
    EXPECT_EQ(app::clients::status(client, URL), "on");
}

// Install must refuse a file it cannot parse or whose shape it does not expect, and must do so
// before it makes a backup or a record. Status is milder: a wrong kind under mcpServers reads as
// off, and only a file that is not a JSON object as a whole is an error. A null there is not
// treated as absent.
TEST_F(Install, BadFilesAreLeftAlone) {
    fs::path file = home / ".cursor/mcp.json";
    std::string p = file.string();
    std::string unexpected = p + ": unexpected format, the file was left untouched";
    struct Case {
        // A std::string with an explicit length can hold the NUL case, where a plain literal would
        // be cut short: 18 characters, a newline, the NUL and 18 more make 38.
        std::string text;
        std::string error;
        const char* status;
    } cases[] = {
        {"{\"mcpServers\": {\n\"x\": 1 \"y\"}}",
         "Could not read " + p + " (line 2): the file was left untouched, fix it by hand", "error"},
        // What follows a NUL byte is part of the file too.
        {std::string("{\"mcpServers\": {}}\n\0{\"mcpServers\": {}}", 38),
         "Could not read " + p + " (line 2): the file was left untouched, fix it by hand", "error"},
        {"[]", unexpected, "error"},
        {R"({"mcpServers": ["x"]})", unexpected, "off"},
        {R"({"mcpServers": null})", unexpected, "off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        put(file, c.text);
        auto result = app::clients::install(row("cursor"), URL);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(slurp(file), c.text);
        EXPECT_FALSE(fs::exists(p + ".before-pavonix"));
        EXPECT_EQ(app::clients::status(row("cursor"), URL), c.status);
    }
    EXPECT_FALSE(fs::exists(root / ".connected.json"));
}

// The link is neither replaced by a file nor followed to create its missing target.
TEST_F(Install, DanglingLinkIsRefused) {
    fs::path file = home / ".lmstudio/mcp.json";
    fs::create_directories(file.parent_path());
    fs::create_symlink(home / "gone.json", file);
    auto result = app::clients::install(row("lmstudio"), URL);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_FALSE(fs::exists(home / "gone.json"));
}

// The existing backup stays even though this install does change the config.
TEST_F(Install, BackupIsNeverOverwritten) {
    fs::path file = home / ".cursor/mcp.json";
    put(file, R"({"mcpServers": {"mine": {}}})");
    put(file.string() + ".before-pavonix", "the user's own backup");
    ASSERT_TRUE(app::clients::install(row("cursor"), URL));
    EXPECT_EQ(slurp(file.string() + ".before-pavonix"), "the user's own backup");
}

// The record is a sorted JSON array of client keys. The new key is added only if it is not there
// yet, but duplicates already in the file stay, as a, b, b shows. Anything other than an array of
// strings is dropped whole, so in ["a", 1] even the valid a is lost.
TEST_F(Install, RemembersConnectedClients) {
    struct Case {
        const char* before; // nullptr: no file
        const char* after;
    } cases[] = {
        {nullptr, R"(["claude_code"])"},
        {R"(["lmstudio", "cursor"])", R"(["claude_code", "cursor", "lmstudio"])"},
        {" [\"claude_code\"]\r\n", R"(["claude_code"])"},
        {R"(["b", "a", "b"])", R"(["a", "b", "b", "claude_code"])"},
        {R"(["a", 1])", R"(["claude_code"])"},
        {R"({"a": 1})", R"(["claude_code"])"},
        {"not json", R"(["claude_code"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before ? c.before : "none");
        // From the second round on the client's config is already current, yet the record still
        // has to be written.
        fs::remove(root / ".connected.json");
        if (c.before) put(root / ".connected.json", c.before);
        ASSERT_TRUE(app::clients::install(row("claude_code"), URL));
        EXPECT_EQ(slurp(root / ".connected.json"), c.after);
    }

    // A data folder that cannot take the file does not fail the install.
    setenv("PAVONIX_ROOT", (base / "no-such-folder").c_str(), 1);
    EXPECT_TRUE(app::clients::install(row("cursor"), URL));
    EXPECT_FALSE(fs::exists(base / "no-such-folder"));
}

using Status = ClientEnv;

// An entry is current when the members install would write are equal, in whatever order; a further
// member such as disabled is the client's own business. Inside headers nothing extra is allowed,
// and the url must match to the last slash. An entry under the former name morvale makes the
// status outdated if its args or its address show it to be ours, and is otherwise ignored.
TEST_F(Status, EveryOutcome) {
    const std::string own = headers_entry(R"("url": "http://127.0.0.1:8765/mcp")");
    struct Case {
        const char* what;
        std::string file; // the Cursor file; empty: none
        bool installed;   // the .cursor folder exists
        const char* status;
    } cases[] = {
        {"nothing", "", false, "missing"},
        {"folder only", "", true, "off"},
        {"no servers", "{}", true, "off"},
        {"current", R"({"mcpServers": {"pavonix": )" + own + "}}", true, "on"},
        {"members reordered",
         R"({"mcpServers": {"pavonix": {"headers": {"Authorization": "Bearer )" + std::string(KEY) +
             R"("}, "url": "http://127.0.0.1:8765/mcp"}}})",
         true, "on"},
        {"client's own flag",
         R"({"mcpServers": {"pavonix": {"disabled": false, "url": "http://127.0.0.1:8765/mcp", "headers": {"Authorization": "Bearer )" +
             std::string(KEY) + R"("}}}})",
         true, "on"},
        {"extra header",
         R"({"mcpServers": {"pavonix": {"url": "http://127.0.0.1:8765/mcp", "headers": {"Authorization": "Bearer )" +
             std::string(KEY) + R"(", "X": "1"}}}})",
         true, "outdated"},
        {"trailing slash",
         R"({"mcpServers": {"pavonix": {"url": "http://127.0.0.1:8765/mcp/", "headers": {"Authorization": "Bearer )" +
             std::string(KEY) + R"("}}}})",
         true, "outdated"},
        {"old key",
         R"({"mcpServers": {"pavonix": {"url": "http://127.0.0.1:8765/mcp", "headers": {"Authorization": "Bearer old"}}}})",
         true, "outdated"},
        {"not an object", R"({"mcpServers": {"pavonix": "on"}})", true, "outdated"},
        {"own former entry",
         R"({"mcpServers": {"morvale": {"command": "m", "args": ["morvale"]}}})", true, "outdated"},
        {"former entry by URL",
         R"({"mcpServers": {"morvale": {"url": "http://127.0.0.1:8765/mcp//"}}})", true,
         "outdated"},
        {"former entry by serverUrl",
         R"({"mcpServers": {"morvale": {"serverUrl": "http://127.0.0.1:8765/mcp"}}})", true,
         "outdated"},
        {"former entry by httpUrl",
         R"({"mcpServers": {"morvale": {"httpUrl": "http://127.0.0.1:8765/mcp"}}})", true,
         "outdated"},
        {"another program's former entry",
         R"({"mcpServers": {"morvale": {"url": "http://127.0.0.1:9000/mcp", "args": ["other"]}}})",
         true, "off"},
        {"servers not an object", R"({"mcpServers": [{"pavonix": {}}]})", true, "off"},
        {"not JSON", "{,", true, "error"},
        {"not an object", "[]", true, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case without the folder, since its mere presence turns missing into off.
        fs::remove_all(home / ".cursor");
        if (c.installed) fs::create_directories(home / ".cursor");
        if (!c.file.empty()) put(home / ".cursor/mcp.json", c.file);
        EXPECT_EQ(app::clients::status(row("cursor"), URL), c.status);
    }
}

// A folder in the file's place exists but cannot be read as a file, which must not pass for a
// missing config.
TEST_F(Status, UnreadableFileIsAnError) {
    fs::create_directories(home / ".gemini/settings.json");
    EXPECT_EQ(app::clients::status(row("gemini"), URL), "error");
}

// Opening a FIFO for reading waits until someone writes to it, so the file type has to be checked
// first. Without that check this test would hang, in install and in status alike.
TEST_F(Install, SpecialFilesAreRefusedWithoutWaiting) {
    fs::path file = home / ".cursor/mcp.json";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto result = app::clients::install(row("cursor"), URL);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), file.string() + ": not a regular file");
    EXPECT_EQ(app::clients::status(row("cursor"), URL), "error");
    EXPECT_TRUE(fs::is_fifo(file));
}

// The former entry is ours if args is an array holding exactly morvale, or if one of the three
// address members equals the url. Slashes at the end are ignored on both sides: the url passed
// below has one, the entries have three, none or one. Values of another kind count as no match.
TEST(LegacyIsOurs, Tests) {
    struct Case {
        const char* json; // nullptr: none
        bool ours;
    } cases[] = {
        {nullptr, false},
        {R"("morvale")", false},
        {R"({"args": ["x", "morvale"]})", true},
        {R"({"args": ["Morvale"]})", false},
        {R"({"args": "morvale"})", false},
        {R"({"url": "http://127.0.0.1:8765/mcp///"})", true},
        {R"({"url": "http://127.0.0.1:8765/mcp/x"})", false},
        {R"({"serverUrl": "http://127.0.0.1:8765/mcp"})", true},
        {R"({"httpUrl": "http://127.0.0.1:8765/mcp/"})", true},
        {R"({"httpUrl": 8765})", false},
    };
    for (const auto& c : cases) {
        // Stays empty for the nullptr case, which means no entry at all rather than a JSON null.
        std::optional<Json> value;
        if (c.json) value = Json::parse(c.json);
        EXPECT_EQ(app::clients::legacy_is_ours(value, "http://127.0.0.1:8765/mcp/"), c.ours)
            << (c.json ? c.json : "none");
    }
}

using Uninstall = ClientEnv;

// Removing a member moves the last one into its place. From pavonix, x, morvale, y the first
// removal leaves y, x, morvale, and the second leaves y, x. The value of pavonix does not matter,
// here it is just 1.
TEST_F(Uninstall, RemovesOwnEntries) {
    fs::path file = home / ".cursor/mcp.json";
    put(file,
        R"({"mcpServers": {"pavonix": 1, "x": {}, "morvale": {"args": ["morvale"]}, "y": {}}, "z": 2})");
    ASSERT_TRUE(app::clients::uninstall(row("cursor")));
    EXPECT_EQ(slurp(file),
              "{\n  \"mcpServers\": {\n    \"y\": {},\n    \"x\": {}\n  },\n  \"z\": 2\n}\n");
    EXPECT_TRUE(fs::exists(file.string() + ".before-pavonix"));
    EXPECT_EQ(app::clients::status(row("cursor"), URL), "off");
}

// Uninstall is more careful than status: a matching address is enough to call the entry outdated,
// but only morvale in args lets uninstall delete it.
TEST_F(Uninstall, FormerEntryKnownOnlyByUrlStays) {
    fs::path file = home / ".cursor/mcp.json";
    std::string text = R"({"mcpServers": {"morvale": {"url": "http://127.0.0.1:8765/mcp/"}}})";
    put(file, text);
    ASSERT_TRUE(app::clients::uninstall(row("cursor")));
    EXPECT_EQ(slurp(file), text); // nothing to remove, nothing written
    EXPECT_FALSE(fs::exists(file.string() + ".before-pavonix"));
    EXPECT_EQ(app::clients::status(row("cursor"), URL), "outdated");
}

// With no file, no servers object or no entry there is nothing to remove, so uninstall succeeds
// and writes nothing, not even the folder. A file it cannot parse is an error instead; comments
// are accepted, but this one is never closed.
TEST_F(Uninstall, MissingFileAndBadFiles) {
    ASSERT_TRUE(app::clients::uninstall(row("gemini")));
    EXPECT_FALSE(fs::exists(home / ".gemini"));

    fs::path file = home / ".gemini/settings.json";
    for (const char* text : {"{\"mcpServers\": [1]}", "{\"other\": 1}"}) {
        put(file, text);
        ASSERT_TRUE(app::clients::uninstall(row("gemini")));
        EXPECT_EQ(slurp(file), text);
    }
    put(file, "{ /* open");
    auto broken = app::clients::uninstall(row("gemini"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Could not read " + file.string() +
                                  " (line 1): the file was left untouched, fix it by hand");
    EXPECT_EQ(slurp(file), "{ /* open");
}

// The record keeps the client's key after uninstall, and the config file that install created
// stays with an empty mcpServers.
TEST_F(Uninstall, KeepsConnectedRecord) {
    ASSERT_TRUE(app::clients::install(row("lmstudio"), URL));
    ASSERT_TRUE(app::clients::uninstall(row("lmstudio")));
    EXPECT_EQ(slurp(root / ".connected.json"), R"(["lmstudio"])");
    EXPECT_EQ(slurp(home / ".lmstudio/mcp.json"), "{\n  \"mcpServers\": {}\n}\n");
}

using Refusals = ClientEnv;

// Install and uninstall must refuse when neither variable gives a usable home. An empty override
// counts as unset, and a HOME that is relative or not valid UTF-8 is turned down. The three keys
// cover both the single-file clients and the harness.
TEST_F(Refusals, NoUsableHome) {
    fs::path work = base / "work";
    fs::create_directories(work);
    fs::path before = fs::current_path();
    // Without a home the table's paths are relative, so a stray write would land in the working
    // directory. An empty one makes it show.
    fs::current_path(work);
    struct Env {
        const char* client_home; // nullptr: unset
        const char* home;
    } envs[] = {{nullptr, nullptr}, {nullptr, "/home/\xff"}, {"", nullptr}, {nullptr, "rel"}};
    for (const auto& e : envs) {
        if (e.client_home)
            setenv("PAVONIX_CLIENT_HOME", e.client_home, 1);
        else
            unsetenv("PAVONIX_CLIENT_HOME");
        if (e.home)
            setenv("HOME", e.home, 1);
        else
            unsetenv("HOME");
        for (const char* key : {"claude_code", "cursor", "deepseek"}) {
            SCOPED_TRACE(key);
            auto installed = app::clients::install(row(key), URL);
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error(), "No home folder found: set HOME or PAVONIX_CLIENT_HOME");
            auto removed = app::clients::uninstall(row(key));
            ASSERT_FALSE(removed);
            EXPECT_EQ(removed.error(), installed.error());
        }
    }
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(work));
}

// Install needs the program's own path for the bridge command and must fail before it creates any
// folder.
TEST_F(Refusals, UnknownExecutablePath) {
    NoExecutable backend;
    // Declared after the backend it refers to, so it is destroyed first and does not outlive it.
    base::Scoped<platform::Backend> scoped(backend);
    auto client = row("claude_desktop");
    auto result = app::clients::install(client, URL);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Could not determine the path of the Pavonix program: the entry was not added");
    EXPECT_FALSE(fs::exists(home / "Library"));

    // An entry with an empty command, written by hand or by an older version, never reads as
    // connected.
    put(home / "Library/Application Support/Claude/claude_desktop_config.json",
        R"({"mcpServers": {"pavonix": {"command": "", "args": ["bridge"]}}})");
    // With this backend the wanted entry has an empty command as well, so the file matches it
    // exactly. Equality alone would give on; the empty command has to be ruled out separately.
    EXPECT_EQ(app::clients::status(client, URL), "outdated");
}

} // namespace
