/*
 * Runs the client command line in-process and checks its exit status, stdout and stderr together
 * with the config files it leaves behind. Tests seed files under the fixture's home or root, call
 * run(), then compare the output with exact JSON lines. Status 0 goes with success, 1 with a
 * failed operation reported as JSON on stdout, and 2 with an unknown client reported as plain text
 * on stderr.
 */
#include "app/clients/cli.h"
#include "client_env.h"

namespace {

using namespace clients_test;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Both captures must start before cli() and be collected after it. The braced return evaluates its
// parts left to right, so stdout is collected before stderr.
Outcome run(std::vector<std::string> args) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = app::clients::cli(args);
    return {status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

using Cli = ClientEnv;

// Matches only the state ListsEveryClient sets up: cursor is on because it was installed, and
// gemini is off because its folder exists without an entry. Row order is part of the expectation.
const char* const LIST = R"x({"key":"claude_desktop","name":"Claude Desktop","status":"missing"})x"
                         "\n"
                         R"x({"key":"claude_code","name":"Claude Code","status":"missing"})x"
                         "\n"
                         R"x({"key":"codex","name":"Codex (ChatGPT)","status":"missing"})x"
                         "\n"
                         R"x({"key":"cursor","name":"Cursor","status":"on"})x"
                         "\n"
                         R"x({"key":"vscode","name":"VS Code (Copilot)","status":"missing"})x"
                         "\n"
                         R"x({"key":"windsurf","name":"Windsurf","status":"missing"})x"
                         "\n"
                         R"x({"key":"gemini","name":"Gemini CLI","status":"off"})x"
                         "\n"
                         R"x({"key":"lmstudio","name":"LM Studio","status":"missing"})x"
                         "\n"
                         R"x({"key":"deepseek","name":"DeepSeek Harness","status":"missing"})x"
                         "\n";

TEST_F(Cli, ListsEveryClient) {
    fs::create_directories(home / ".gemini");
    Outcome installed = run({"install", "cursor"});
    ASSERT_EQ(installed.status, 0) << installed.out;
    // No command, a command in the wrong case and an unrecognized one all fall back to listing
    // with status 0, even with extra arguments.
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"list"}, {"Install", "cursor"}, {"status", "x", "y"}}) {
        Outcome listed = run(args);
        EXPECT_EQ(listed.status, 0);
        EXPECT_EQ(listed.out, LIST);
        EXPECT_EQ(listed.err, "");
    }
}

TEST_F(Cli, InstallAndUninstall) {
    Outcome installed = run({"install", "cursor"});
    EXPECT_EQ(installed.status, 0);
    EXPECT_EQ(installed.out, "{\"key\":\"cursor\",\"status\":\"on\"}\n");
    EXPECT_EQ(installed.err, "");
    EXPECT_TRUE(fs::exists(home / ".cursor/mcp.json"));

    Outcome removed = run({"uninstall", "cursor", "ignored"});
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.out, "{\"key\":\"cursor\",\"status\":\"off\"}\n");
    EXPECT_EQ(removed.err, "");
}

TEST_F(Cli, CodexAndHarness) {
    // The deepseek install needs an existing profile; without one it fails, as
    // FailuresPrintTheError shows. Codex gets no preparation.
    put(home / ".dsh/profiles/main/package.json", "{}");
    for (const char* key : {"codex", "deepseek"}) {
        SCOPED_TRACE(key);
        Outcome installed = run({"install", key});
        EXPECT_EQ(installed.status, 0);
        EXPECT_EQ(installed.out, fmt::format("{{\"key\":\"{}\",\"status\":\"on\"}}\n", key));
        Outcome removed = run({"uninstall", key});
        EXPECT_EQ(removed.status, 0);
        EXPECT_EQ(removed.out, fmt::format("{{\"key\":\"{}\",\"status\":\"off\"}}\n", key));
    }
    // Uninstalling drops the entry but keeps the file and its now empty table header.
    EXPECT_EQ(slurp(home / ".codex/config.toml"), "[mcp_servers]\n");
}

TEST_F(Cli, UnknownClient) {
    // Covers a missing key as well as a wrong one. Keys are case-sensitive, so "Cursor" is unknown
    // although "cursor" is valid.
    for (std::vector<std::string> args : {std::vector<std::string>{"install"},
                                          {"install", "Cursor"},
                                          {"uninstall", "nobody"},
                                          {"uninstall"}}) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "unknown client\n");
    }
    EXPECT_FALSE(fs::exists(home / ".cursor"));
}

TEST_F(Cli, FailuresPrintTheError) {
    fs::path file = home / ".lmstudio/mcp.json";
    put(file, "{\"mcpServers\": {\"a\" 1}}");
    Outcome installed = run({"install", "lmstudio"});
    EXPECT_EQ(installed.status, 1);
    EXPECT_EQ(installed.out, R"({"key":"lmstudio","error":"Could not read )" + file.string() +
                                 R"( (line 1): the file was left untouched, fix it by hand"})"
                                 "\n");
    EXPECT_EQ(installed.err, "");
    EXPECT_EQ(slurp(file), "{\"mcpServers\": {\"a\" 1}}");

    Outcome removed = run({"uninstall", "lmstudio"});
    EXPECT_EQ(removed.status, 1);
    // Uninstall has to read the same broken file, so it reports the identical error.
    EXPECT_EQ(removed.out, installed.out);

    Outcome harness = run({"install", "deepseek"});
    EXPECT_EQ(harness.status, 1);
    EXPECT_EQ(
        harness.out,
        R"({"key":"deepseek","error":"No DeepSeek Harness profile found: nothing was installed"})"
        "\n");
}

TEST_F(Cli, ErrorsInTheUiLanguage) {
    setenv("PAVONIX_LANG", "ru", 1);
    fs::path file = home / ".lmstudio/mcp.json";
    // This is valid JSON, but its root is an array rather than an object, which gives the
    // unexpected format error instead of the parse error.
    put(file, "[\"Пример\"]");
    Outcome r = run({"install", "lmstudio"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, R"({"key":"lmstudio","error":")" + file.string() +
                         R"(: неожиданный формат, файл не тронут"})"
                         "\n");
}

TEST_F(Cli, PortZeroIsRefusedForInstall) {
    setenv("PAVONIX_PORT", "0", 1);
    Outcome r = run({"install", "cursor"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.out,
        R"({"key":"cursor","error":"A fixed port is needed: the port is 0, set a port in the settings"})"
        "\n");
    // The refusal comes before anything is written, so not even the client's folder appears.
    EXPECT_FALSE(fs::exists(home / ".cursor"));

    // Removing needs no port.
    put(home / ".cursor/mcp.json", R"({"mcpServers": {"pavonix": {}}})");
    EXPECT_EQ(run({"uninstall", "cursor"}).status, 0);
}

TEST_F(Cli, PortFromTheSettings) {
    // With the variable unset, the port is taken from settings.json, and 9001 must end up in the
    // installed URL.
    unsetenv("PAVONIX_PORT");
    put(root / "settings.json", R"({"port": 9001})");
    ASSERT_EQ(run({"install", "windsurf"}).status, 0);
    EXPECT_NE(slurp(home / ".codeium/windsurf/mcp_config.json")
                  .find(R"("serverUrl": "http://127.0.0.1:9001/mcp")"),
              std::string::npos);
}

} // namespace
